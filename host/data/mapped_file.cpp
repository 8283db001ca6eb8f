// Mapping a data-set file, guarding the mapping, and releasing the pages
// behind the reader.
#include "host/data/mapped_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace kav::data {

namespace {

size_t page_size() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// The mappings the SIGBUS handler may repair.  Slots are claimed and freed
// by the readers and only read by the handler, so all it touches is atomic.
struct Guard {
  std::atomic<char *> begin{nullptr};
  std::atomic<size_t> size{0};
  std::atomic<bool> cut{false};
};
constexpr int kGuards = 256;  // mappings open at once; a step opens a few data sets
Guard g_guards[kGuards];
struct sigaction g_previous {};
size_t g_page = 0;            // page_size(), read by the handler

// A fault inside a guarded mapping is a page past the end of a file that was
// cut short: zero pages from there to the mapping's end stand in for the
// missing bytes and the file is marked.  Any other fault is passed on.
extern "C" void on_bus_error(int signal, siginfo_t *info, void *context) {
  char *address = static_cast<char *>(info->si_addr);
  for (Guard &guard : g_guards) {
    char *begin = guard.begin.load();
    size_t size = guard.size.load();
    if (begin == nullptr || address < begin || address >= begin + size) continue;
    char *page = reinterpret_cast<char *>(reinterpret_cast<uintptr_t>(address) & ~(uintptr_t{g_page} - 1));
    size_t rest = static_cast<size_t>(begin + size - page);
    if (mmap(page, rest, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
      guard.cut.store(true);
      return;
    }
    break;
  }
  if (g_previous.sa_flags & SA_SIGINFO) {
    g_previous.sa_sigaction(signal, info, context);
  } else if (g_previous.sa_handler != SIG_IGN && g_previous.sa_handler != SIG_DFL) {
    g_previous.sa_handler(signal);
  } else {
    ::signal(SIGBUS, SIG_DFL);  // the fault repeats on return, with the default action
  }
}

void install_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_page = page_size();
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &g_previous);
  });
}

int claim_guard(char *begin, size_t size) {
  install_handler();
  for (int i = 0; i < kGuards; ++i) {
    char *expected = nullptr;
    if (!g_guards[i].begin.compare_exchange_strong(expected, begin)) continue;
    g_guards[i].cut.store(false);
    g_guards[i].size.store(size);
    return i;
  }
  return -1;
}

void free_guard(int slot) {
  g_guards[slot].size.store(0);
  g_guards[slot].begin.store(nullptr);
}

// Why a path that is no regular file cannot be a data set.
std::string not_regular(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a directory, not a file";
  if (S_ISFIFO(mode)) return "it is a FIFO (named pipe), not a regular file; data sets are read from regular files";
  if (S_ISSOCK(mode)) return "it is a socket, not a regular file; data sets are read from regular files";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a regular file; data sets are read from regular files";
  return "it is not a regular file";
}

bool same_time(const timespec &a, const timespec &b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

MappedFile::~MappedFile() {
  if (guard_ >= 0) free_guard(guard_);
  if (mapped_) munmap(data_, size_);
  if (fd_ >= 0) close(fd_);
}

void MappedFile::view(const char *data, size_t size) {
  data_ = const_cast<char *>(data);  // only ever read
  size_ = size;
}

bool MappedFile::open_descriptor(int fd, dev_t device, ino_t inode, std::string &error) {
  fd_ = fd;
  struct stat st {};
  if (fstat(fd_, &st) != 0) {
    error = std::string("it cannot be read: ") + std::strerror(errno);
    return false;
  }
  device_ = device;
  inode_ = inode;
  modified_ = st.st_mtim;
  size_ = static_cast<size_t>(st.st_size);
  return map_descriptor(error);
}

bool MappedFile::open(const std::string &path, std::string &error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = errno == ENOENT ? "the file does not exist" : std::string("it cannot be opened: ") + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = not_regular(st.st_mode);
    return false;
  }
  // Non-blocking, so that a FIFO put in the file's place since is no wait.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) {
    error = std::string("it cannot be opened: ") + std::strerror(errno);
    return false;
  }
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = not_regular(st.st_mode);
    return false;
  }
  device_ = st.st_dev;
  inode_ = st.st_ino;
  modified_ = st.st_mtim;
  size_ = static_cast<size_t>(st.st_size);
  return map_descriptor(error);
}

bool MappedFile::map_descriptor(std::string &error) {
  if (size_ > 0) {
    void *p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (p == MAP_FAILED) {
      error = std::string("it cannot be read: ") + std::strerror(errno);
      size_ = 0;
      return false;
    }
    data_ = static_cast<char *>(p);
    mapped_ = true;
    guard_ = claim_guard(data_, size_);
    if (guard_ < 0) {
      error = "too many data sets are open at once";
      return false;
    }
    madvise(data_, size_, MADV_SEQUENTIAL);
    // A file read back from disk sits in the page cache in 2 MB folios, which
    // the kernel would otherwise map with one page-table entry each; mapped
    // that way the reader's resident window was about 1 MB larger.
    madvise(data_, size_, MADV_NOHUGEPAGE);
  }
  return true;
}

bool MappedFile::cut_short() const { return guard_ >= 0 && g_guards[guard_].cut.load(std::memory_order_relaxed); }

bool MappedFile::unchanged(std::string &how) const {
  if (fd_ < 0) return true;  // viewed bytes
  struct stat st {};
  if (fstat(fd_, &st) != 0) {
    how = std::string("it can no longer be examined: ") + std::strerror(errno);
    return false;
  }
  const size_t now = static_cast<size_t>(st.st_size);
  if (now < size_ || cut_short()) {
    how = "it was cut short from " + std::to_string(size_) + " to " + std::to_string(now) + " bytes";
  } else if (now > size_) {
    how = "it grew from " + std::to_string(size_) + " to " + std::to_string(now) + " bytes";
  } else if (!same_time(st.st_mtim, modified_)) {
    how = "it was written to";
  } else {
    return true;
  }
  return false;
}

void MappedFile::release_range(size_t from, size_t to) const {
  if (!mapped_) return;
  const size_t page = page_size();
  const size_t first = (from + page - 1) / page * page, last = std::min(to, size_) / page * page;
  if (first < last) madvise(data_ + first, last - first, MADV_DONTNEED);
}

bool MappedFile::release_pages_before(size_t offset) {
  if (!mapped_) return false;
  if (offset < released_) {
    // The reader started over.  What it had passed, and what the kernel
    // mapped ahead of it (up to a whole folio past the last byte read), would
    // otherwise stay resident until it came that far again.
    madvise(data_ + released_, size_ - released_, MADV_DONTNEED);
    released_ = offset / page_size() * page_size();
    return true;
  }
  if (offset < released_ + kReleaseStep) return false;
  size_t upto = offset / page_size() * page_size();
  if (upto <= released_) return false;
  madvise(data_ + released_, upto - released_, MADV_DONTNEED);
  released_ = upto;
  return true;
}

}  // namespace kav::data
