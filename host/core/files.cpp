// File identities and the record of the run's inputs: see files.hpp.
#include "host/core/files.hpp"

#include <sys/stat.h>

#include <utility>
#include <vector>

namespace kav::host {

namespace {

// Reduces paths and descriptors to device and inode identities and keeps a process-wide list of
// the files recorded as inputs. record_input appends to the list first and then calls the watcher,
// so the watcher already finds the new input through recorded_input. Inputs recorded before
// watch_inputs is called are not replayed to the watcher.
struct Input {
  FileIdentity file;
  std::string description;
};

std::vector<Input> g_inputs;
std::function<void(const FileIdentity &, const std::string &)> g_watcher;

FileIdentity from_stat(const struct stat &st) {
  FileIdentity id;
  id.exists = true;
  id.regular = S_ISREG(st.st_mode);
  id.device = st.st_dev;
  id.inode = st.st_ino;
  return id;
}

}  // namespace

FileIdentity identify(const std::filesystem::path &path) {
  struct stat st {};
  FileIdentity id = ::stat(path.c_str(), &st) == 0 ? from_stat(st) : FileIdentity{};
  std::error_code ec;
  id.path = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  if (ec) id.path = path;
  return id;
}

FileIdentity identify_descriptor(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? from_stat(st) : FileIdentity{};
}

bool same_file(const FileIdentity &a, const FileIdentity &b) {
  if (a.exists && b.exists) return a.device == b.device && a.inode == b.inode;
  return !a.path.empty() && a.path == b.path;
}

void record_input(const FileIdentity &file, const std::string &description) {
  g_inputs.push_back({file, description});
  if (g_watcher) g_watcher(file, description);
}

// The result points into g_inputs, so it is valid only until the next record_input, which may move
// the elements, or forget_inputs.
const std::string *recorded_input(const FileIdentity &file) {
  for (const Input &input : g_inputs)
    if (same_file(input.file, file)) return &input.description;
  return nullptr;
}

void watch_inputs(std::function<void(const FileIdentity &, const std::string &)> watcher) {
  g_watcher = std::move(watcher);
}

// Leaves g_watcher installed, so it also hears the inputs of the next run.
void forget_inputs() { g_inputs.clear(); }

}  // namespace kav::host
