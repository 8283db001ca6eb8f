// Which file a path or a descriptor is, and the files the run reads.
//
// Outputs must never replace what the run reads (its program files and data
// sets) or each other.  Paths are compared as files, not as spellings: two
// existing files are the same when device and inode agree (hard links, "./",
// symbolic links); a path that does not exist yet is compared by its
// absolute form with the links of its existing part resolved.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>

namespace kav::host {

struct FileIdentity {
  bool exists = false;
  bool regular = false;          // an existing regular file
  dev_t device = 0;
  ino_t inode = 0;
  std::filesystem::path path;    // absolute, links resolved; empty for a descriptor
};

FileIdentity identify(const std::filesystem::path &path);
FileIdentity identify_descriptor(int fd);
bool same_file(const FileIdentity &a, const FileIdentity &b);

// The run's inputs, as they are opened.  description names the input for
// messages ("the program file x.kav", "data set WORK.A (./a.csv)").
void record_input(const FileIdentity &file, const std::string &description);
// The description of the recorded input that is file, or null.
const std::string *recorded_input(const FileIdentity &file);
// Called with every input recorded from now on (the output destinations,
// which refuse to replace it); replaces any earlier watcher.
void watch_inputs(std::function<void(const FileIdentity &, const std::string &)> watcher);
// Forgets the inputs (a new run in the same process: tests, fuzzing).
void forget_inputs();

}  // namespace kav::host
