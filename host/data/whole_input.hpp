// Data sets that cannot be mapped: gzip-compressed files and standard input.
//
// Both are read whole into memory once, and the data set then views those
// bytes as it views a mapped file.  Standard input can be read only once, so
// its bytes are kept for the run: every step that names it reads the same
// data set.  When the program itself came from standard input, nothing is
// left there for a data set, and naming it is an error.
#pragma once

#include <sys/types.h>

#include <string>

namespace kav::data {

// The path that stands for standard input: data='-', or --stdin NAME.
inline constexpr const char *kStandardInputPath = "-";

// The bytes of a data set read whole, with the identity of what they came
// from (so that two data sets can still be told apart).
struct WholeInput {
  std::string bytes;
  dev_t device = 0;
  ino_t inode = 0;
};

// True for a path that names a gzip-compressed file (it ends in ".gz").
bool is_compressed_path(const std::string &path);

// Decompresses the gzip file at path (several members are read one after
// another, as gzip -d does).  False with error set when the file cannot be
// read or is not gzip data, or is damaged or cut short.
bool read_compressed(const std::string &path, WholeInput &input, std::string &error);

// Standard input, read on first use and kept.  False with error set when the
// program was read from it or it cannot be read.
bool read_standard_input(const WholeInput *&input, std::string &error);

// Tells the data layer that the program text was read from standard input.
void program_read_from_standard_input();

// --stdin NAME: the one-level data-set name that stands for standard input
// ("" for none).
void set_standard_input_name(std::string name);
const std::string &standard_input_name();

// True for a valid one-level data-set name (letter or underscore, then
// letters, digits, underscores; at most 32).
bool valid_dataset_name(const std::string &name);

}  // namespace kav::data
