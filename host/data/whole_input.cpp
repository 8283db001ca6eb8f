// Reading gzip files and standard input whole (see whole_input.hpp).
#include "host/data/whole_input.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kav::data {
namespace {

struct StandardInput {
  bool taken_by_program = false;
  bool read = false;
  WholeInput input;
  std::string name;
};

StandardInput &standard_input() {
  static StandardInput state;
  return state;
}

constexpr size_t kChunk = size_t{1} << 16;

}  // namespace

bool is_compressed_path(const std::string &path) { return path.size() > 3 && path.ends_with(".gz"); }

bool read_compressed(const std::string &path, WholeInput &input, std::string &error) {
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
  if (gzdirect(gz) != 0) {
    gzclose(gz);
    error = "its name ends in .gz but it does not hold gzip-compressed data";
    return false;
  }
  input = WholeInput{{}, st.st_dev, st.st_ino};
  char chunk[kChunk];
  for (;;) {
    const int got = gzread(gz, chunk, static_cast<unsigned>(sizeof chunk));
    if (got > 0) input.bytes.append(chunk, static_cast<size_t>(got));
    if (got < static_cast<int>(sizeof chunk)) break;
  }
  int code = Z_OK;
  const char *message = gzerror(gz, &code);
  std::string what = code != Z_OK && message != nullptr ? message : "";
  const int closed = gzclose(gz);
  if (code != Z_OK || closed != Z_OK) {
    error = "the compressed data is damaged or cut short" + (what.empty() ? std::string() : " (" + what + ")");
    return false;
  }
  return true;
}

bool read_standard_input(const WholeInput *&input, std::string &error) {
  StandardInput &in = standard_input();
  if (in.taken_by_program) {
    error = "the program was read from standard input, so no data set can be; give the program as a file or with -e";
    return false;
  }
  if (!in.read) {
    struct stat st {};
    if (fstat(STDIN_FILENO, &st) == 0) {
      in.input.device = st.st_dev;
      in.input.inode = st.st_ino;
    }
    char chunk[kChunk];
    for (;;) {
      const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (got > 0) {
        in.input.bytes.append(chunk, static_cast<size_t>(got));
      } else if (got == 0) {
        break;
      } else if (errno != EINTR) {
        error = std::string("standard input cannot be read: ") + std::strerror(errno);
        return false;
      }
    }
    in.read = true;
  }
  input = &in.input;
  return true;
}

void program_read_from_standard_input() { standard_input().taken_by_program = true; }

void set_standard_input_name(std::string name) { standard_input().name = std::move(name); }

const std::string &standard_input_name() { return standard_input().name; }

bool valid_dataset_name(const std::string &name) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (name.empty() || name.size() > 32 || !letter(name[0])) return false;
  for (char c : name)
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

}  // namespace kav::data
