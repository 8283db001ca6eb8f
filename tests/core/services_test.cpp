// The core's services as the module calls them: pools, texts, settings, the
// math error report and the tables of a host built without a subsystem.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "host/core/pool.hpp"
#include "step_fixture.hpp"

// Lets the out-of-memory cases run under AddressSanitizer, which would
// otherwise stop the process on a request it cannot meet.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using Services = StepFixture;

// A size of 0 counts as all zero.
bool all_zero(const void *block, size_t size) {
  const auto *b = static_cast<const unsigned char *>(block);
  for (size_t i = 0; i < size; ++i)
    if (b[i] != 0) return false;
  return true;
}

TEST_F(Services, PoolZeroFillsOnRequestOrForAZeroFillPool) {
  // A pool that does not clear blocks by itself, so zeros found below must come from the flags of
  // the request.
  KavMemPool *plain = step->create_pool(false);
  // Dirty the heap so a fresh block is unlikely to be zero by chance.
  for (int i = 0; i < 8; ++i) {
    void *b = plain->pool_alloc(plain, 4096, KAV_POOL_BLOCK);
    std::memset(b, 0xAB, 4096);
    plain->pool_free(plain, b, -1, 4);
  }
  // The three literal values have the bit 0x0002 in common, and each flag value must give a
  // cleared block even from this pool.
  for (int32_t flags : {KAV_POOL_BLOCK_ZERO, 0x2006, 0x3006, 0x0002}) {
    void *b = plain->pool_alloc(plain, 4096, flags);
    EXPECT_TRUE(all_zero(b, 4096)) << std::hex << flags;
    // Dirties the block again before it is released, so that the next round, if it is given the
    // same memory, sees zeros only when the request really clears it.
    std::memset(b, 0xAB, 4096);
    plain->pool_free(plain, b, 0, 4);
  }
  // Here the request is the ordinary one and the clearing has to come from the flags the pool was
  // created with.
  KavMemPool *zeroing = vector.memory->pool_create(0, 1024, 0x1002);
  void *b = zeroing->pool_alloc(zeroing, 4096, KAV_POOL_BLOCK);
  EXPECT_TRUE(all_zero(b, 4096));
}

TEST_F(Services, PoolFreeReleasesOneBlockAndIgnoresStrangers) {
  KavMemPool *raw = step->create_pool(true);
  // Gets from the raw handle to the C++ object behind it, whose block_count shows what the calls
  // through the handle did.
  kav::host::Pool *pool = kav::host::Pool::from_raw(raw);
  void *a = raw->pool_alloc(raw, 10, KAV_POOL_BLOCK);
  // A request for 0 bytes still gives a block with an address of its own, and it counts as one.
  void *b = raw->pool_alloc(raw, 0, KAV_POOL_BLOCK);
  EXPECT_NE(a, b);
  EXPECT_EQ(pool->block_count(), 2u);
  raw->pool_free(raw, a, -1, 4);
  EXPECT_EQ(pool->block_count(), 1u);
  int outside = 0;
  raw->pool_free(raw, a, -1, 4);        // twice
  raw->pool_free(raw, &outside, -1, 4);  // never from the pool
  raw->pool_free(raw, nullptr, -1, 4);
  // Still 1, for the zero-size block: neither the second release, the foreign address nor the null
  // pointer may change the count.
  EXPECT_EQ(pool->block_count(), 1u);
  // A block released twice (and perhaps kept for reuse) is handed out once.
  void *c = raw->pool_alloc(raw, 10, KAV_POOL_BLOCK);
  // If the double release above had queued the block for reuse twice, these two requests would get
  // the same address. One block was left, so two more make 3.
  void *d = raw->pool_alloc(raw, 10, KAV_POOL_BLOCK);
  EXPECT_NE(c, d);
  EXPECT_EQ(pool->block_count(), 3u);
  // b and the task pool's blocks go with the step; the leak check of the
  // sanitizer build sees any that would not.
  vector.task->task_current()->pool->pool_alloc(vector.task->task_current()->pool, 400, 0x3006);
}

TEST_F(Services, ExhaustedHeapGivesNullOnlyToTheCheckedRequest) {
  KavMemPool *raw = step->create_pool(false);
  // More than any heap can supply, yet far enough from SIZE_MAX that adding a small header to the
  // size does not wrap round to a small request.
  const size_t huge = SIZE_MAX / 4;
  EXPECT_EQ(raw->pool_alloc(raw, huge, KAV_POOL_MAY_FAIL), nullptr);
  try {
    // Without the may-fail flag the caller does not test for null, so the pool must not return: it
    // logs the error and throws StepEnded.
    raw->pool_alloc(raw, huge, KAV_POOL_BLOCK);
    ADD_FAILURE() << "an unchecked request came back";
  } catch (const kav::host::StepEnded &ended) {
    EXPECT_EQ(ended.code, kav::host::kOutOfMemoryCode);
  }
  EXPECT_NE(log.str().find("ERROR: Out of memory"), std::string::npos);
}

TEST_F(Services, TextServices) {
  const KavTextServices &t = *vector.text;
  EXPECT_EQ(t.text_compare("COV     ", "COV     ", 8), 0);
  EXPECT_NE(t.text_compare("COV     ", "CORR    ", 8), 0);
  // Only the given length is compared; "abc" and "abd" agree in their first 2 characters.
  EXPECT_EQ(t.text_compare("abc", "abd", 2), 0);

  struct IntCase {
    int32_t value, width;
    const char *expected;
  };
  // The number is right-aligned with leading zeros, the sign takes one place of the width, and a
  // number that is too long keeps its last digits: 123 in width 2 gives "23".
  for (const IntCase &c : {IntCase{7, 1, "7"}, IntCase{7, 3, "007"}, IntCase{123, 2, "23"}, IntCase{-5, 3, "-05"}}) {
    char out[8];
    std::memset(out, '#', sizeof out);
    t.int_to_text(c.value, out, c.width);
    EXPECT_EQ(std::string(out, static_cast<size_t>(c.width)), c.expected);
    EXPECT_EQ(out[c.width], '#') << "wrote past the width";
  }

  struct FormatCase {
    const char *format;
    int32_t value, width;
    const char *expected;
  };
  // In contrast to int_to_text, the result is left-aligned, padded with blanks and cut on the
  // right: 123456 in width 3 gives "123". The one value also serves %s, as its digits, and a
  // second %d prints nothing, so "%d %d" with 5 gives "5" and two blanks.
  for (const FormatCase &c : {FormatCase{"%d", 12, 5, "12   "}, FormatCase{"%d", 123456, 3, "123"},
                              FormatCase{"(%03d)", 7, 6, "(007) "}, FormatCase{"%s", 5, 3, "5  "},
                              FormatCase{"%d %d", 5, 3, "5  "}}) {
    char out[8];
    std::memset(out, '#', sizeof out);
    t.text_format(out, c.width, c.format, c.value);
    EXPECT_EQ(std::string(out, static_cast<size_t>(c.width)), c.expected) << c.format;
    EXPECT_EQ(out[c.width], '#');
  }

  char name[] = "Intercept   ";
  // Returns the length without trailing blanks: "Intercept" is 9 of the 12 characters.
  EXPECT_EQ(t.name_service(0, name, 12), 9);

  char word[] = "syn,sém";
  // The length is in bytes. Just the ASCII letters change; the bytes of the accented letter must
  // pass through untouched, or the UTF-8 text would be damaged.
  t.upcase(word, static_cast<int32_t>(std::strlen(word)));
  EXPECT_STREQ(word, "SYN,SéM");
  const KavLocale *locale = t.locale();
  EXPECT_EQ(locale->upper_table[static_cast<uint8_t>('q')], 'Q');
  EXPECT_EQ(locale->upper_table[0xE9], 0xE9);
}

TEST_F(Services, DebugSettingIsTheOnlyOptionText) {
  // Starts non-null, so the null seen after the first call proves that the service cleared it.
  const char *text = "not null";
  int32_t length = -1;
  EXPECT_EQ(vector.step->host_option_text("DEBUG", &text, &length), 0);
  EXPECT_EQ(text, nullptr);
  // Set after a first call has already answered 0, so the service must read the setting at the
  // time of each call.
  settings.debug = "syn sem";
  EXPECT_EQ(vector.step->host_option_text("DEBUG", &text, &length), 1);
  EXPECT_EQ(std::string(text, static_cast<size_t>(length)), "syn sem");
  EXPECT_EQ(vector.step->host_option_text("NOTES", &text, &length), 0);
}

TEST_F(Services, MathErrorIsANoteAndTheStepGoesOn) {
  vector.step->math_error(KAV_MATH_OVERFLOW, "exp_guarded");
  // Without a function name the note speaks of "a power" instead.
  vector.step->math_error(KAV_MATH_DOMAIN, nullptr);
  EXPECT_EQ(log.str(),
            "NOTE: Floating-point overflow in exp_guarded; the result is carried on and the step goes on.\n"
            "NOTE: Argument outside the domain of a power; the result is carried on and the step goes on.\n");
}

TEST_F(Services, StatusReportIsAnErrorUnlessTolerated) {
  // Works out as 0x8001F835. The bits are combined as unsigned because the top bit does not fit a
  // positive int32_t.
  const int32_t tolerated = static_cast<int32_t>(0x80000000u | (0x3Fu << 11) | 53u);
  EXPECT_TRUE(kav::host::status_tolerated(tolerated));
  EXPECT_FALSE(kav::host::status_tolerated(KAV_STATUS_NOT_FOUND));
  vector.step->host_report_status(tolerated);
  vector.step->host_report_status(KAV_STATUS_NOT_FOUND);
  // Searching backwards from position 0 can match at the very start only, so this tests that the
  // log begins with a note, the one for the tolerated status.
  EXPECT_EQ(log.str().rfind("NOTE: ", 0), 0u);
  EXPECT_NE(log.str().find("ERROR: The output system returned status 0x80008001."), std::string::npos);
}

TEST_F(Services, TableOfAMissingSubsystemEndsTheStepWithAnError) {
  try {
    int32_t number = 0;
    // The table is there even though its subsystem is not, and its entry ends the step by
    // throwing. The null first argument is therefore not used.
    vector.data->var_find(nullptr, "age", 3, &number, 0);
    ADD_FAILURE() << "a missing service returned";
  } catch (const kav::host::StepEnded &ended) {
    EXPECT_EQ(ended.code, kav::host::kMissingServiceCode);
  }
  EXPECT_EQ(log.str(), "ERROR: This host was built without its data-set services, which the step needs; the step ends.\n");
}

}  // namespace
