// How many pages of a mapped data-set file stay resident while a reader goes
// through it front to back and then starts over: the resident part must stay
// near one release step, whatever size the page cache's folios have, and
// going back to the start must give up what was mapped ahead of the reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/data/mapped_file.hpp"
#include "resident.hpp"

namespace kav::data::testing {
namespace {

class MappedFileRelease : public ::testing::Test {
 protected:
  static constexpr size_t kFileSize = size_t{24} << 20;  // several 2 MB folios and release steps

  void SetUp() override {
    path_ = std::filesystem::temp_directory_path() / ("kav_mapped_" + std::to_string(getpid()) + ".csv");
    // One large write, so the page cache may hold the file in folios as large as 2 MB.
    std::string bytes(kFileSize, 'x');
    for (size_t i = 99; i < bytes.size(); i += 100) bytes[i] = '\n';
    std::ofstream(path_, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::string error;
    ASSERT_TRUE(file_.open(path_.string(), error)) << error;
  }
  void TearDown() override { std::filesystem::remove(path_); }

  // Reads every byte from offset from to to, releasing behind the reader as
  // the data-set layer does; returns the largest resident size seen.
  long read_through(size_t from, size_t to) {
    long peak = 0;
    unsigned sum = 0;
    for (size_t offset = from; offset < to; offset += 4096) {
      file_.release_before(offset);
      sum += static_cast<unsigned char>(file_.begin()[offset]);
      if (offset % (size_t{64} << 10) == 0) peak = std::max(peak, resident_kb(file_.begin()));
    }
    checksum_ += sum;
    return peak;
  }

  std::filesystem::path path_;
  MappedFile file_;
  unsigned checksum_ = 0;  // keeps the reads
};

// One release step behind the reader plus the largest folio the kernel maps
// at once ahead of it (2 MB), and a little slack for fault-around.
constexpr long kResidentBoundKb = static_cast<long>(MappedFile::kReleaseStep >> 10) + 2048 + 256;

TEST_F(MappedFileRelease, ResidentPagesStayNearOneStepWhileReading) {
  EXPECT_LE(read_through(0, kFileSize), kResidentBoundKb);
  EXPECT_NE(checksum_, 0u);
}

TEST_F(MappedFileRelease, StartingOverGivesUpThePagesAheadOfTheReader) {
  read_through(0, kFileSize / 2 + 12345);
  file_.release_before(0);
  EXPECT_LE(resident_kb(file_.begin()), 8);
  // Reading again releases as it goes, as the first time.
  EXPECT_LE(read_through(0, kFileSize), kResidentBoundKb);
}

}  // namespace
}  // namespace kav::data::testing
