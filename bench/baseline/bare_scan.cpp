// The yardstick of the speed benchmark: the least any reader of a numeric
// CSV file must do.  It maps the file, skips the header line and converts
// every field with std::from_chars, checking nothing (no quotes, no field
// counts, no typing), then prints how many values it read and their sum so
// that the conversions cannot be optimised away.
//
//   bare_scan FILE
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_scan FILE\n");
    return 64;
  }
  int fd = open(argv[1], O_RDONLY);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  size_t size = static_cast<size_t>(st.st_size);
  void *mapping = size > 0 ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
  if (mapping == MAP_FAILED) {
    std::perror(argv[1]);
    return 1;
  }
  madvise(mapping, size, MADV_SEQUENTIAL);
  const char *p = static_cast<const char *>(mapping), *end = p + size;
  const char *header_end = static_cast<const char *>(std::memchr(p, '\n', size));
  p = header_end ? header_end + 1 : end;
  long values = 0;
  double sum = 0;
  while (p < end) {
    double value = 0;
    auto [next, ec] = std::from_chars(p, end, value);
    if (ec == std::errc()) {
      sum += value;
      ++values;
    }
    // On to the byte after the next comma or line feed.
    while (next < end && *next != ',' && *next != '\n') ++next;
    p = next + 1;
  }
  std::printf("%ld values, sum %.17g\n", values, sum);
  return 0;
}
