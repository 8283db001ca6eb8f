// A read-only view of a whole file, mapped into memory, that gives back
// the pages behind the reader.
//
// Data sets are read front to back, once to type the columns and then group
// by group; a reader never goes back further than the start of the current BY
// group.  release_before() tells the kernel that pages before an offset are
// no longer needed, so the resident size stays near the largest BY group
// however long the file is.  Releasing is done in steps of kReleaseStep bytes
// because each madvise call costs a system call and a TLB flush.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace kav::data {

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile &) = delete;
  MappedFile &operator=(const MappedFile &) = delete;

  // Maps path.  On failure returns false and sets error to a sentence that
  // says why (no such file, not a regular file, permission, ...).
  bool open(const std::string &path, std::string &error);
  // Views bytes the caller keeps alive instead of a file (nothing is released).
  void view(const char *data, size_t size);

  const char *begin() const { return data_; }
  const char *end() const { return data_ + size_; }
  size_t size() const { return size_; }
  dev_t device() const { return device_; }   // with inode(): which file this is
  ino_t inode() const { return inode_; }

  // Drops the resident pages wholly before offset (once kReleaseStep bytes
  // have gathered); a later read of them faults them in again from the page
  // cache.  An offset before the released part means the reader started
  // over: every page from the released part on is dropped, and releasing
  // begins again from offset.
  void release_before(size_t offset);

  static constexpr size_t kReleaseStep = size_t{1} << 18;  // bytes released at a time

 private:
  char *data_ = nullptr;   // the mapping (or viewed bytes), null for an empty file
  bool mapped_ = false;    // data_ is a mapping of ours
  size_t size_ = 0;        // file size in bytes
  size_t released_ = 0;    // pages before this offset have been released
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace kav::data
