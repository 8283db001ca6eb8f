// Data sets that cannot be mapped as they are: gzip-compressed files and
// standard input.
//
// Each is written once into a temporary file (in TMPDIR, removed from the
// directory at once, so nothing is left behind) and that file is mapped like
// any other, so memory stays bounded by the largest BY group here too; the
// data set keeps the identity of the file it came from.  Standard input can
// be read only once, so its copy is kept for the run: every step that names
// it reads the same data set.  When the program itself came from standard
// input, nothing is left there for a data set, and naming it is an error.
#pragma once

#include <sys/types.h>

#include <string>

namespace kav::data {

// The path that stands for standard input: data='-', or --stdin NAME.
inline constexpr const char *kStandardInputPath = "-";

// An open temporary file holding a data set's bytes (the caller owns fd),
// and the identity of the file the bytes came from.
struct SpooledInput {
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
};

// True for a path that names a gzip-compressed file (it ends in ".gz").
bool is_compressed_path(const std::string &path);

// Decompresses the gzip file at path (several members are read one after
// another, as gzip -d does).  False with error set when the file cannot be
// read, is not gzip data, is damaged or cut short, or the copy cannot be
// written.
bool spool_compressed(const std::string &path, SpooledInput &input, std::string &error);

// Standard input, copied on first use and kept; input.fd is a descriptor of
// the copy of the caller's own.  False with error set when the program was
// read from standard input or it cannot be read.
bool spool_standard_input(SpooledInput &input, std::string &error);

// Tells the data layer that the program text was read from standard input.
void program_read_from_standard_input();

// --stdin NAME: the one-level data-set name that stands for standard input
// ("" for none).
void set_standard_input_name(std::string name);
const std::string &standard_input_name();


}  // namespace kav::data
