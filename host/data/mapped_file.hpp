// A read-only view of a whole file, mapped into memory, that gives back
// the pages behind the reader.
//
// Data sets are read front to back, once to type the columns and then group
// by group; a reader never goes back further than the start of the current BY
// group.  release_before() tells the kernel that pages before an offset are
// no longer needed, so the resident size stays near the largest BY group
// however long the file is.  Releasing is done in steps of kReleaseStep bytes
// because each madvise call costs a system call and a TLB flush.
//
// Only regular files are mapped: a FIFO, device or socket is refused at
// once, without waiting for a writer.  A mapped file that is cut short while
// it is read would raise SIGBUS where the reader touches a page past its new
// end; a handler puts zero pages in their place and marks the file cut
// short, and the reader asks unchanged() before it trusts what it read.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>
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
  // Maps the open file fd (which this object then owns and closes), a
  // file written for the data set such as a decompressed copy; device and
  // inode tell which file the data set came from.
  bool open_descriptor(int fd, dev_t device, ino_t inode, std::string &error);
  // Views bytes the caller keeps alive instead of a file (nothing is released).
  void view(const char *data, size_t size);

  const char *begin() const { return data_; }
  const char *end() const { return data_ + size_; }
  size_t size() const { return size_; }
  dev_t device() const { return device_; }   // with inode(): which file this is
  ino_t inode() const { return inode_; }

  // True while the file is as it was mapped: not cut short under the
  // reader, and of the size and modification time it had.  Otherwise false
  // with how set to what happened ("it was cut short from 300 to 120 bytes").
  bool unchanged(std::string &how) const;
  // A page past the file's end was read since it was mapped: what the
  // reader saw there were zeros, not the file.  Cheap: no system call.
  bool cut_short() const;

  // Drops the resident pages wholly before offset (once kReleaseStep bytes
  // have gathered); a later read of them faults them in again from the page
  // cache.  An offset before the released part means the reader started
  // over: every page from the released part on is dropped, and releasing
  // begins again from offset.  True when pages were dropped.
  bool release_before(size_t offset) {
    if (offset >= released_ && offset - released_ < kReleaseStep) return false;  // most rows: not yet a step
    return release_pages_before(offset);
  }

  // Drops the resident pages wholly inside [from, to), for a reader of its
  // own part of the file (a typing thread); the release state is left alone.
  void release_range(size_t from, size_t to) const;

  static constexpr size_t kReleaseStep = size_t{1} << 18;  // bytes released at a time

 private:
  char *data_ = nullptr;   // the mapping (or viewed bytes), null for an empty file
  bool mapped_ = false;    // data_ is a mapping of ours
  size_t size_ = 0;        // file size in bytes
  size_t released_ = 0;    // pages before this offset have been released
  int fd_ = -1;            // kept open to see changes
  int guard_ = -1;         // this mapping's slot in the SIGBUS handler's table
  bool map_descriptor(std::string &error);  // maps fd_, whose size_ and modified_ are set
  bool release_pages_before(size_t offset);  // release_before once a step has gathered
  dev_t device_ = 0;
  ino_t inode_ = 0;
  timespec modified_{};    // modification time when mapped
};

}  // namespace kav::data
