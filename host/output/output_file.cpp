// Opening, writing and completing output files: see output_file.hpp.
#include "host/output/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "host/core/interruptions.hpp"
#include "host/core/step.hpp"

namespace kav::output {

namespace {

// Bytes gathered before they go to the system: a page cache that takes
// larger writes in larger pieces spends less on each byte.
constexpr size_t kDrainAt = size_t{1} << 18;

// Permissions of a file made new: what open() would give it under the umask.
mode_t new_file_mode() {
  static const mode_t mode = [] {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

// Puts the new file in the target's place.  A regular file there is swapped
// out and then removed rather than renamed over: ext4 writes the whole new
// file back before a rename that replaces a file (its guard for programs
// that do not sync), which costs more than the rest of a large run's
// output.  The target holds the old file or the whole new one either way.
bool replace_with(const std::string &fresh, const std::string &target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      ::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    ::unlink(fresh.c_str());  // now the earlier output
    return true;
  }
  return ::rename(fresh.c_str(), target.c_str()) == 0;
}

std::string reason(int error) { return std::strerror(error); }

}  // namespace

OutputFile::OutputFile(std::filesystem::path target, std::string what)
    : target_(std::move(target)), what_(std::move(what)), report_([](const std::string &text) {
        host::log_message(host::Severity::Error, std::nullopt, 0, text);
      }) {}

std::unique_ptr<OutputFile> OutputFile::open(const std::filesystem::path &path, std::string what) {
  std::unique_ptr<OutputFile> file(new OutputFile(path, std::move(what)));
  if (path == "-") {
    file->fd_ = STDOUT_FILENO;
    file->identity_ = host::identify_descriptor(STDOUT_FILENO);
    file->note_stream_kind();
    return file;
  }
  file->identity_ = host::identify(path);
  const host::FileIdentity &id = file->identity_;
  // A standard stream named by a path (/dev/stdout, /dev/fd/2, the file
  // standard output was redirected to) is written where the stream stands.
  for (int stream : {STDOUT_FILENO, STDERR_FILENO}) {
    if (id.exists && host::same_file(id, host::identify_descriptor(stream))) {
      file->fd_ = stream;
      file->note_stream_kind();
      return file;
    }
  }
  std::string problem;
  if (id.exists && !id.regular) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      problem = "it is a directory";
    } else {
      file->fd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (file->fd_ < 0) problem = reason(errno);
      file->owns_fd_ = file->fd_ >= 0;
    }
  } else {
    file->open_beside(problem);
  }
  if (!problem.empty()) {
    file->done_ = true;
    host::log_message(host::Severity::Error, std::nullopt, 0,
                      fmt::format("The {} {} cannot be opened for writing: {}.", file->what_, file->shown(), problem));
    return nullptr;
  }
  return file;
}

// A new file beside the target, with the target's permissions (or those a
// new file gets), named so that no table or data-set name can be it.
bool OutputFile::open_beside(std::string &problem) {
  const std::filesystem::path &target = identity_.path;
  std::string name = (target.parent_path() / ("." + target.filename().string() + ".new-XXXXXX")).string();
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) {
    problem = "no new file can be made in " + target.parent_path().string() + ": " + reason(errno);
    return false;
  }
  owns_fd_ = true;
  written_ = name;
  host::register_scratch_file(written_.c_str());
  struct stat st {};
  mode_t mode = identity_.exists && ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : new_file_mode();
  ::fchmod(fd_, mode);
  return true;
}

OutputFile::~OutputFile() {
  if (!done_) discard();
}

std::string OutputFile::shown() const { return target_ == "-" ? "(standard output)" : target_.string(); }

void OutputFile::fail(const std::string &problem) {
  if (failed_) return;
  failed_ = true;
  pending_.clear();
  std::string consequence;
  if (replacing()) consequence = identity_.exists ? "; the file is left as it was" : "; it is not written";
  report_(fmt::format("Writing the {} {} failed: {}{}.", what_, shown(), problem, consequence));
}

// A large new file beside the target gets its blocks ahead of the text,
// kPreallocateAhead at a time once it has kPreallocateFrom: ext4 then writes
// each page into a block the file has instead of reserving a delayed one,
// which costs more than the copy itself.  The blocks past the end are given
// back at commit.  A file system that gives none, or a full one, just takes
// the text as before.
void OutputFile::preallocate(off_t bytes) {
  constexpr off_t kPreallocateFrom = off_t{1} << 20, kPreallocateAhead = off_t{16} << 20;
  const off_t end = written_end_ + bytes;
  if (!replacing() || preallocation_refused_ || end < kPreallocateFrom || end <= preallocated_) return;
  const off_t from = std::max(preallocated_, written_end_), length = end - from + kPreallocateAhead;
  if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, from, length) == 0) {
    preallocated_ = from + length;
  } else {
    preallocation_refused_ = true;  // what it gave before refusing is given back at commit too
  }
}

bool OutputFile::drain() {
  preallocate(static_cast<off_t>(pending_.size()));
  size_t done = 0;
  while (!failed_ && done < pending_.size()) {
    ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fail(n < 0 ? reason(errno) : "nothing more could be written");
      return false;
    }
    done += static_cast<size_t>(n);
    written_end_ += n;
  }
  pending_.clear();
  return !failed_;
}

bool OutputFile::write(std::string_view text) {
  if (failed_ || done_) return false;
  pending_.append(text);
  return pending_.size() < kDrainAt || drain();
}

bool OutputFile::wrote_to_buffer() {
  if (failed_ || done_) {
    pending_.clear();
    return false;
  }
  return pending_.size() < kDrainAt || drain();
}

bool OutputFile::fills_buffer_with(uint64_t bytes) const { return pending_.size() + bytes >= kDrainAt; }

bool OutputFile::flush() { return !done_ && !failed_ && drain(); }

// Bytes that leave the buffer short of kDrainAt stay in it, as written
// text would, so that a failing destination fails where it would have with
// the same text written; else the buffer and they go at once.
bool OutputFile::append_file(int fd, off_t from, off_t to) {
  if (failed_ || done_) return false;
  const off_t size = to < 0 ? ::lseek(fd, 0, SEEK_END) : to;
  if (from < size && pending_.size() + static_cast<size_t>(size - from) >= kDrainAt) {
    if (!drain()) return false;
    preallocate(size - from);
    for (ssize_t n; from < size && (n = ::copy_file_range(fd, &from, fd_, nullptr, static_cast<size_t>(size - from), 0)) > 0;)
      written_end_ += n;
  }
  // Pipes and file systems that cannot copy take the rest through a buffer.
  char buffer[1 << 16];
  while (from < size) {
    ssize_t n = ::pread(fd, buffer, std::min<size_t>(sizeof buffer, static_cast<size_t>(size - from)), from);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fail(n < 0 ? reason(errno) : "its scratch file ended early");
      return false;
    }
    from += n;
    if (!write(std::string_view(buffer, static_cast<size_t>(n)))) return false;
  }
  return true;
}

bool OutputFile::close_descriptor() {
  bool ok = true;
  if (owns_fd_ && ::close(fd_) != 0) ok = false;
  owns_fd_ = false;
  fd_ = -1;
  return ok;
}

bool OutputFile::commit() {
  if (done_) return !failed_;
  // No fsync: the swap alone makes the target hold either the old file or
  // the whole new one; surviving a power cut is left to the file system (a
  // sync per table file would slow every run, and the fuzzers most).
  bool ok = !failed_ && drain();
  if (ok && (preallocated_ > written_end_ || preallocation_refused_)) ::ftruncate(fd_, written_end_);  // the blocks past the end too
  int close_error = 0;
  if (!close_descriptor()) close_error = errno;
  if (ok && !failed_ && close_error != 0) fail(reason(close_error));
  if (replacing()) {
    if (!failed_ && !replace_with(written_, identity_.path)) fail(reason(errno));
    if (failed_) ::unlink(written_.c_str());
    host::forget_scratch_file(written_.c_str());  // only now: a signal before this removes what is there
  }
  done_ = true;
  return !failed_;
}

void OutputFile::discard() {
  if (done_) return;
  done_ = true;
  pending_.clear();
  close_descriptor();
  if (replacing()) {
    ::unlink(written_.c_str());
    host::forget_scratch_file(written_.c_str());
  }
}

OutputFile::Buffer::int_type OutputFile::Buffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  char ch = traits_type::to_char_type(c);
  return file_.write(std::string_view(&ch, 1)) ? c : traits_type::eof();
}

std::streamsize OutputFile::Buffer::xsputn(const char *s, std::streamsize n) {
  return file_.write(std::string_view(s, static_cast<size_t>(n))) ? n : 0;
}

// A standard stream that is a regular file the other standard stream does
// not share: no one reads it as it grows, and no message of the other
// stream has to come after the text written before it.
void OutputFile::note_stream_kind() {
  const int other = fd_ == STDOUT_FILENO ? STDERR_FILENO : STDOUT_FILENO;
  unshared_file_ = identity_.regular && !host::same_file(identity_, host::identify_descriptor(other));
}

// A new file beside its target is seen by no one before commit(), nor is a
// standard stream that is a file of its own before the run ends, so a
// stream's flush (the listing's after every table, the log's after every
// message) hands nothing on there; a terminal, a pipe or a file that both
// standard streams write gets it at once.
int OutputFile::Buffer::sync() {
  if (file_.replacing() || file_.unshared_file_) return file_.failed_ || file_.done_ ? -1 : 0;
  return file_.flush() ? 0 : -1;
}

}  // namespace kav::output
