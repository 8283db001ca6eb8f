// A new output file beside its target: its text, the old file kept until
// the commit, and no blocks left past its end by the ones it was given
// ahead of the text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/output/output_file.hpp"
#include "tests/support/file_text.hpp"

namespace fs = std::filesystem;

namespace {

std::string numbers_text(size_t at_least) {
  std::string text;
  for (int i = 0; text.size() < at_least; ++i) text += std::to_string(i) + ",\n";
  return text;
}

TEST(OutputFile, ReplacesTheTargetWithItsWholeTextAndNoBlocksPastItsEnd) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("output_file_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path target = dir / "tables.json";
  std::ofstream(target) << "old";
  // Written text and a file's bytes copied in, both beyond a buffer's worth.
  const std::string written = numbers_text(size_t{3} << 20), copied = numbers_text(size_t{1} << 20);
  std::FILE *scratch = std::tmpfile();
  ASSERT_NE(scratch, nullptr);
  ASSERT_EQ(std::fwrite(copied.data(), 1, copied.size(), scratch), copied.size());
  ASSERT_EQ(std::fflush(scratch), 0);

  auto file = kav::output::OutputFile::open(target, "JSON output");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->write(written));
  EXPECT_TRUE(file->append_file(fileno(scratch)));
  EXPECT_EQ(kav::test::file_text(target), "old");
  ASSERT_TRUE(file->commit());
  std::fclose(scratch);

  EXPECT_EQ(kav::test::file_text(target), written + copied);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // Rounding up to blocks and the extent tree take a few; the blocks given ahead, megabytes.
  EXPECT_LE(static_cast<size_t>(st.st_blocks) * 512, written.size() + copied.size() + (size_t{64} << 10));
  fs::remove_all(dir);
}

}  // namespace
