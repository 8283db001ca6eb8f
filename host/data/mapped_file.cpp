// Mapping a data-set file and releasing the pages behind the reader.
#include "host/data/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kav::data {

namespace {
size_t page_size() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}
}  // namespace

MappedFile::~MappedFile() {
  if (mapped_) munmap(data_, size_);
}

void MappedFile::view(const char *data, size_t size) {
  data_ = const_cast<char *>(data);  // only ever read
  size_ = size;
}

bool MappedFile::open(const std::string &path, std::string &error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno == ENOENT ? "the file does not exist" : std::string("it cannot be opened: ") + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? "it is a directory, not a file" : "it is not a regular file";
    close(fd);
    return false;
  }
  device_ = st.st_dev;
  inode_ = st.st_ino;
  size_ = static_cast<size_t>(st.st_size);
  if (size_ > 0) {
    void *p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      error = std::string("it cannot be read: ") + std::strerror(errno);
      close(fd);
      size_ = 0;
      return false;
    }
    data_ = static_cast<char *>(p);
    mapped_ = true;
    madvise(data_, size_, MADV_SEQUENTIAL);
    // A file read back from disk sits in the page cache in 2 MB folios, which
    // the kernel would otherwise map with one page-table entry each; mapped
    // that way the reader's resident window was about 1 MB larger.
    madvise(data_, size_, MADV_NOHUGEPAGE);
  }
  close(fd);
  return true;
}

void MappedFile::release_before(size_t offset) {
  if (!mapped_) return;
  if (offset < released_) {
    // The reader started over.  What it had passed, and what the kernel
    // mapped ahead of it (up to a whole folio past the last byte read), would
    // otherwise stay resident until it came that far again.
    madvise(data_ + released_, size_ - released_, MADV_DONTNEED);
    released_ = offset / page_size() * page_size();
    return;
  }
  if (offset < released_ + kReleaseStep) return;
  size_t upto = offset / page_size() * page_size();
  if (upto <= released_) return;
  madvise(data_ + released_, upto - released_, MADV_DONTNEED);
  released_ = upto;
}

}  // namespace kav::data
