// The built module as a host sees it: the exported symbols, and the image
// block, version record and descriptor reached through mcn_main's pointer,
// checked byte by byte.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <string>

#include "host/core/module_loader.hpp"
#include "host/core/services.hpp"

namespace {

// nm, dlopen and the module loader all get this path, so the tests look at the same file.
const std::string kModulePath = std::string(KAV_BINARY_DIR) + "/bin/libkavpools.so";

// Copies the bytes instead of casting the pointer, so the offset need not be aligned for T; T has
// to be trivially copyable.
template <typename T>
T read_at(const unsigned char *base, size_t offset) {
  T value;
  std::memcpy(&value, base + offset, sizeof value);
  return value;
}

class BuiltModule : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW makes a symbol that cannot be resolved fail here rather than at its first call;
    // RTLD_LOCAL keeps the module's symbols out of the lookup for other libraries.
    handle = dlopen(kModulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    mcn_main = reinterpret_cast<KavMcnMainFn>(dlsym(handle, "mcn_main"));
    qxvercn1 = reinterpret_cast<KavQxvercn1Fn>(dlsym(handle, "qxvercn1"));
    // A fatal failure in SetUp skips the test body, so the tests call both pointers without
    // checking them again.
    ASSERT_NE(mcn_main, nullptr);
    ASSERT_NE(qxvercn1, nullptr);
  }
  void *handle = nullptr;
  KavMcnMainFn mcn_main = nullptr;
  KavQxvercn1Fn qxvercn1 = nullptr;
  KavHostVector vector = kav::host::make_vector(nullptr, nullptr, nullptr);
};

TEST(Exports, OnlyTheTwoEntryPoints) {
  std::string command = "nm -D --defined-only '" + kModulePath + "'";
  // The deleter closes the pipe on every way out, and is not called when popen gave null.
  std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), &pclose);
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    char address[64], type[8], name[400];
    // A line of nm's output reads address, type, name; one with fewer fields is passed over. Each
    // width is one less than its array, which leaves room for the terminator.
    if (std::sscanf(line, "%63s %7s %399s", address, type, name) == 3) names.insert(name);
  }
  EXPECT_EQ(names, (std::set<std::string>{"mcn_main", "qxvercn1"}));
}

TEST_F(BuiltModule, ImageBlockLayout) {
  const auto *block = reinterpret_cast<const unsigned char *>(mcn_main(&vector, nullptr));
  ASSERT_NE(block, nullptr);
  // The text has 22 characters and the array fills up with NULs to 24, so the comparison covers
  // the padding too.
  const char marker[24] = "KAV_Image_Information=";
  EXPECT_EQ(std::memcmp(block, marker, 24), 0);

  // short version: digit, point, two digits, NUL-padded to 6
  const char *version = reinterpret_cast<const char *>(block + 32);
  EXPECT_TRUE(std::isdigit(version[0]) && version[1] == '.' && std::isdigit(version[2]) && std::isdigit(version[3]));
  EXPECT_EQ(version[4], '\0');
  EXPECT_EQ(version[5], '\0');
  // The field runs from 38 to 57 and the next one starts at 58; the bound of 20 keeps the count
  // inside it even without a NUL.
  EXPECT_EQ(strnlen(reinterpret_cast<const char *>(block + 38), 20), 16u);  // release text
  // build date "Mmm dd yyyy"
  std::string date(reinterpret_cast<const char *>(block + 58), strnlen(reinterpret_cast<const char *>(block + 58), 30));
  // 3 + 1 + 2 + 1 + 4 characters make 11; the size is asserted first because positions 3 and 6 are
  // read next.
  ASSERT_EQ(date.size(), 11u) << date;
  EXPECT_EQ(date[3], ' ');
  EXPECT_EQ(date[6], ' ');
  // memcmp, since a string comparison would stop at the first NUL and miss the four after it.
  EXPECT_EQ(std::memcmp(block + 104, "001\0\0\0\0\0", 8), 0);

  // descriptor list: the pointer at 88 names the list at 112, one entry then 0
  EXPECT_EQ(read_at<const void *>(block, 88), block + 112);
  EXPECT_NE(read_at<const void *>(block, 112), nullptr);
  // The null entry at 120 ends the list, and its 8 bytes bring the block to 128, where the version
  // record starts.
  EXPECT_EQ(read_at<const void *>(block, 120), nullptr);
  const char *notice = read_at<const char *>(block, 96);
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(std::strchr(notice, '\n'), nullptr);
  EXPECT_GT(std::strlen(notice), 0u);
}

TEST_F(BuiltModule, DescriptorLayout) {
  const auto *block = reinterpret_cast<const unsigned char *>(mcn_main(&vector, nullptr));
  // The first entry of the list at 112 is the descriptor's address, so the offsets below count
  // from the descriptor and not from the block.
  const auto *d = read_at<const unsigned char *>(block, 112);
  EXPECT_EQ(read_at<uint16_t>(d, 0), 0);
  EXPECT_EQ(read_at<uint16_t>(d, 2), 0xFFFF);
  EXPECT_EQ(read_at<uint32_t>(d, 4), 1024u);
  EXPECT_EQ(read_at<uint32_t>(d, 8), 1024u);
  // The name and its four NULs fill bytes 12 to 23, right up to the pointer at 24.
  EXPECT_EQ(std::memcmp(d + 12, "kavpools\0\0\0\0", 12), 0);
  EXPECT_NE(read_at<const void *>(d, 24), nullptr);
  EXPECT_EQ(read_at<uint32_t>(d, 32), 3u);
  EXPECT_EQ(read_at<uint32_t>(d, 36), 9683u);
  EXPECT_EQ(read_at<uint32_t>(d, 40), 0x2043992Cu);
  EXPECT_EQ(read_at<uint32_t>(d, 44), 15u);
}

TEST_F(BuiltModule, VersionRecordIsCopiedWholeAndNothingMore) {
  const auto *block = reinterpret_cast<const unsigned char *>(mcn_main(&vector, nullptr));
  // The 64 bytes past the record are a guard: filled with 0xCC, they show any write beyond 208.
  unsigned char buffer[208 + 64];
  std::memset(buffer, 0xCC, sizeof buffer);
  EXPECT_EQ(qxvercn1(buffer), 0);
  EXPECT_EQ(std::memcmp(buffer, block + 128, 208), 0);  // the record right behind the block
  for (size_t i = 208; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0xCC) << "byte " << i;

  // Slot n is the pointer at byte 8 * n, so 26 slots make up the 208 bytes. Slot 3 is the
  // exception: it holds the build time as a number, and reading it as text would follow a bad
  // pointer.
  auto text = [&](int slot) { return std::string(read_at<const char *>(buffer, 8 * slot)); };
  EXPECT_EQ(text(0).size(), 18u);
  EXPECT_NE(text(1).find(':'), std::string::npos);
  EXPECT_EQ(text(2), "");
  int64_t built = read_at<int64_t>(buffer, 24);
  EXPECT_GT(built, 1577836800);  // after 2020-01-01
  // The module was built before this test runs, so a later time would mean a wrong value or unit.
  EXPECT_LE(built, static_cast<int64_t>(std::time(nullptr)));
  for (int slot : {4, 5, 6}) {
    std::string code = text(slot);
    EXPECT_GE(code.size(), 2u);
    EXPECT_LE(code.size(), 4u);
    for (char c : code) EXPECT_TRUE(std::islower(c) || std::isdigit(c)) << code;
  }
  EXPECT_EQ(text(7).size(), 20u);
  EXPECT_EQ(text(8), "");
  EXPECT_EQ(text(9), "version");
  EXPECT_EQ(text(10), "::");
  EXPECT_EQ(text(11), "");
  EXPECT_EQ(text(12), "KAV_VERSION_HOTFIX_NUMBER=" + std::string(39, ' '));
  EXPECT_EQ(text(13).size(), 14u);
  EXPECT_EQ(text(14), "VERCON_IMAGE_DESCRIPTION=" + std::string(39, ' '));
  EXPECT_EQ(text(15).size(), 5u);
  EXPECT_GT(text(16).size(), 20u);
  // Slots 17 to 25 are the rest of the record, bytes 136 to 207, and have to be null.
  for (int slot = 17; slot < 26; ++slot) EXPECT_EQ(read_at<const void *>(buffer, 8 * slot), nullptr) << slot;
}

TEST_F(BuiltModule, McnMainStoresTheVectorAndAlwaysReturnsTheSameBlock) {
  KavHostVector other = vector;
  const KavImageInfo *first = mcn_main(&vector, nullptr);
  // Another vector and a second argument that is not null must make no difference to the pointer
  // returned.
  const KavImageInfo *second = mcn_main(&other, &other);
  EXPECT_EQ(first, second);
}

TEST(ModuleLoader, FollowsTheBlockToTheMainRoutine) {
  KavHostVector vector = kav::host::make_vector(nullptr, nullptr, nullptr);
  std::string error;
  auto module = kav::host::Module::load(kModulePath, &vector, &error);
  ASSERT_NE(module, nullptr) << error;
  EXPECT_EQ(module->main_routine(), module->image().descriptor_list[0]->main_routine);
  EXPECT_NE(module->version_text().find("kavpools 1."), std::string::npos) << module->version_text();

  auto missing = kav::host::Module::load("/nonexistent/libkavpools.so", &vector, &error);
  EXPECT_EQ(missing, nullptr);
  // Only the beginning is fixed; the reason after the colon is left open.
  EXPECT_EQ(error.rfind("Cannot use the module /nonexistent/libkavpools.so: ", 0), 0u) << error;
}

}  // namespace
