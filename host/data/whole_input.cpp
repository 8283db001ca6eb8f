// Copying gzip files and standard input into temporary files (see
// whole_input.hpp).
#include "host/data/whole_input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kav::data {
namespace {

// Turns input that cannot be mapped directly into a temporary copy, returned as a descriptor with
// the device and inode of the source. Gzip files are decompressed again on each call, while
// standard input is drained once into state shared by the whole process, and later calls get
// duplicates of that descriptor. The same state holds the flag that the program used up standard
// input, tested before the copy is looked at. On failure the caller's input stays untouched.
struct StandardInput {
  bool taken_by_program = false;
  SpooledInput copy;  // fd -1 until standard input has been read
  std::string name;
};

StandardInput &standard_input() {
  static StandardInput state;
  return state;
}

constexpr size_t kChunk = size_t{1} << 16;

// An unnamed temporary file: created in TMPDIR (or /tmp) and unlinked at
// once, so it disappears with its last descriptor.
int temporary_file(std::string &error) {
  const char *dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/kavpools-XXXXXX";
  // mkostemp replaces the X's in place, so it needs a writable, null-terminated buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    error = "no temporary file for its copy can be made in " + pattern.substr(0, pattern.rfind('/')) + ": " +
            std::strerror(errno);
    return -1;
  }
  unlink(name.data());
  return fd;
}

// A write may take only part of the data: if 40000 of 65536 bytes go out, the loop retries with
// the remaining 25536. An interrupted call is simply repeated.
bool write_all(int fd, const char *data, size_t size, std::string &error) {
  while (size > 0) {
    const ssize_t wrote = ::write(fd, data, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      error = std::string("its copy in a temporary file cannot be written: ") + std::strerror(errno);
      return false;
    }
    data += wrote;
    size -= static_cast<size_t>(wrote);
  }
  return true;
}

// Callers build the text from errno before this runs, so close cannot change the reason reported.
bool fail_spool(int fd, std::string &error, std::string what) {
  close(fd);
  error = std::move(what);
  return false;
}

}  // namespace

bool is_compressed_path(const std::string &path) { return path.size() > 3 && path.ends_with(".gz"); }

bool spool_compressed(const std::string &path, SpooledInput &input, std::string &error) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    error = errno == ENOENT ? "the file does not exist" : std::string("it cannot be opened: ") + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? "it is a directory, not a file" : "it is not a regular file";
    return false;
  }
  gzFile gz = gzopen(path.c_str(), "rb");
  if (gz == nullptr) {
    error = std::string("it cannot be opened: ") + std::strerror(errno);
    return false;
  }
  // zlib hands through data without a gzip header unchanged, so a misnamed plain file would
  // otherwise be copied as if decompressed.
  if (gzdirect(gz) != 0) {
    gzclose(gz);
    error = "its name ends in .gz but it does not hold gzip-compressed data";
    return false;
  }
  const int fd = temporary_file(error);
  if (fd < 0) {
    gzclose(gz);
    return false;
  }
  char chunk[kChunk];
  for (;;) {
    const int got = gzread(gz, chunk, static_cast<unsigned>(sizeof chunk));
    if (got > 0 && !write_all(fd, chunk, static_cast<size_t>(got), error)) {
      gzclose(gz);
      close(fd);
      return false;
    }
    // A short count means either the end of the data or an error (-1); gzerror and gzclose below
    // tell them apart.
    if (got < static_cast<int>(sizeof chunk)) break;
  }
  int code = Z_OK;
  const char *message = gzerror(gz, &code);
  // Copied now because gzclose frees the string that gzerror returned.
  const std::string what = code != Z_OK && message != nullptr ? message : "";
  if (gzclose(gz) != Z_OK || code != Z_OK)
    return fail_spool(fd, error,
                      "the compressed data is damaged or cut short" + (what.empty() ? std::string() : " (" + what + ")"));
  input = SpooledInput{fd, st.st_dev, st.st_ino};
  return true;
}

bool spool_standard_input(SpooledInput &input, std::string &error) {
  StandardInput &in = standard_input();
  if (in.taken_by_program) {
    error = "the program was read from standard input, so no data set can be; give the program as a file or with -e";
    return false;
  }
  if (in.copy.fd < 0) {
    const int fd = temporary_file(error);
    if (fd < 0) return false;
    char chunk[kChunk];
    for (;;) {
      const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (got == 0) break;
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return fail_spool(fd, error, std::string("standard input cannot be read: ") + std::strerror(errno));
      if (!write_all(fd, chunk, static_cast<size_t>(got), error)) {
        close(fd);
        return false;
      }
    }
    struct stat st {};
    fstat(STDIN_FILENO, &st);
    // Stored only after end of input, so a partly read copy is never kept for later calls.
    in.copy = SpooledInput{fd, st.st_dev, st.st_ino};
  }
  // The caller may close its duplicate while the kept descriptor stays open. Duplicates share one
  // file offset, which the copying left at the end.
  const int mine = fcntl(in.copy.fd, F_DUPFD_CLOEXEC, 0);
  if (mine < 0) {
    error = std::string("its copy cannot be opened again: ") + std::strerror(errno);
    return false;
  }
  input = SpooledInput{mine, in.copy.device, in.copy.inode};
  return true;
}

void program_read_from_standard_input() { standard_input().taken_by_program = true; }

void set_standard_input_name(std::string name) { standard_input().name = std::move(name); }

const std::string &standard_input_name() { return standard_input().name; }

}  // namespace kav::data
