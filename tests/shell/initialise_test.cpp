// Step initialisation against a host of the test's own: the context record
// on the task, the context handles, and the DEBUG flags.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/core/services.hpp"
#include "module/shell/host.hpp"
#include "module/shell/initialise.hpp"
#include "tests/support/block_pool.hpp"

namespace {

// What the fake host saw and what it hands out.
struct FakeHost {
  std::string debug;           // the DEBUG setting; "<none>" for no setting
  bool use_upcase = false;     // the locale asks for upcase
  int upcase_calls = 0;
  // 99 is neither of the values the test expects, so a phase call that never came cannot pass for
  // a right one.
  int32_t phase_a = 99, phase_b = 99;
  KavTaskProcRecord *registered = nullptr;
};
FakeHost g_fake;

kav::testing::BlockPool g_pool;
KavTaskProcRecord g_record{};
// Holds the addresses of the two globals above; SetUp therefore assigns to g_record in place, and
// the task stays valid.
KavTask g_task = {&g_pool, &g_record};

KavTask *fake_task_current() { return &g_task; }
void fake_register(KavTask *, KavTaskProcRecord *record) { g_fake.registered = record; }
// Each handle has a value of its own, so a test can tell which one ended up at which offset. This
// one is delivered through a pointer, the other three as return values.
void fake_handle_a(KavTask *, uint64_t *destination) { *destination = 0xAAAA; }
uint64_t fake_handle_b(int32_t) { return 0xBBBB; }
uint64_t fake_handle_c(int32_t) { return 0xCCCC; }
uint64_t fake_handle_d(int32_t) { return 0xDDDD; }
const KavTaskServices kFakeTask = {&fake_task_current, &fake_register, &fake_handle_a,
                                   &fake_handle_b,     &fake_handle_c, &fake_handle_d};

void fake_phase(int32_t a, int32_t b) { g_fake.phase_a = a, g_fake.phase_b = b; }
// Hands out a pointer into g_fake.debug itself, not a copy, so a module that changed the text
// would be caught. An empty setting returns 1 with length 0, an absent one returns 0.
int32_t fake_option(const char *name, const char **text, int32_t *length) {
  *text = nullptr;
  *length = 0;
  if (std::string(name) != "DEBUG" || g_fake.debug == "<none>") return 0;
  *text = g_fake.debug.data();
  *length = static_cast<int32_t>(g_fake.debug.size());
  return 1;
}

// Counts the call, then lets the real host do the work, so the result is the genuine one.
void fake_upcase(char *text, int32_t length) {
  ++g_fake.upcase_calls;
  kav::host::text_services()->upcase(text, length);
}
// The record is static because its address is returned, and it is filled anew on each call so that
// a changed use_upcase takes effect.
const KavLocale *fake_locale() {
  static KavLocale record;
  record = *kav::host::text_services()->locale();
  record.use_upcase = g_fake.use_upcase ? 1 : 0;
  return &record;
}

class Initialise : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = FakeHost{};
    g_record = KavTaskProcRecord{};
    // Works on a copy of the host's table, so replacing entries here leaves the real services as
    // they were.
    step = *kav::host::step_services();
    step.host_phase = &fake_phase;
    step.host_option_text = &fake_option;
    text = *kav::host::text_services();
    text.upcase = &fake_upcase;
    text.locale = &fake_locale;
    vector = kav::host::make_vector(nullptr, nullptr, nullptr);
    vector.step = &step;
    vector.task = &kFakeTask;
    vector.text = &text;
    kav::service::set_vector(&vector, nullptr);
  }
  // Frees the contexts and takes the vector away from the module, since the vector and its tables
  // end with this fixture.
  void TearDown() override {
    g_pool.reset();
    kav::service::set_vector(nullptr, nullptr);
  }
  // Every run makes a new context and returns that one; earlier contexts stay allocated until the
  // pool is reset.
  KavProcContext *run(const std::string &debug) {
    g_fake.debug = debug;
    kav::shell::initialise_procedure();
    return kav::shell::procedure_context();
  }

  KavStepServices step{};
  KavTextServices text{};
  KavHostVector vector{};
};

TEST_F(Initialise, ContextRecordIsAttachedToTheTaskWithTheHostValues) {
  KavProcContext *context = run("<none>");
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(g_record.context, context);
  ASSERT_FALSE(g_pool.allocations.empty());
  EXPECT_EQ(g_pool.allocations[0], (std::pair<size_t, int32_t>{400, 0x3006}));
  EXPECT_EQ(g_fake.registered, &g_record);
  const auto *bytes = reinterpret_cast<const unsigned char *>(context);
  // Reads by byte offset rather than by field, so the test pins the layout of the record as well
  // as its values.
  auto word = [&](size_t offset) {
    uint64_t v;
    std::memcpy(&v, bytes + offset, 8);
    return v;
  };
  EXPECT_EQ(word(240), 0xCCCCu);
  EXPECT_EQ(word(248), 0xBBBBu);
  EXPECT_EQ(word(256), 0xAAAAu);
  EXPECT_EQ(word(264), 0xDDDDu);
  EXPECT_EQ(g_fake.phase_a, 0);
  EXPECT_EQ(g_fake.phase_b, -2);
  EXPECT_EQ(vector.used[KAV_TABLE_TASK], 1);
  EXPECT_EQ(vector.used[KAV_TABLE_STEP], 1);
}

TEST_F(Initialise, DebugWordsSetTheParserFlags) {
  struct Case {
    std::string debug;
    bool upcase;  // the locale asks for the host's upcase
    uint8_t syn, sem;
  };
  // "synonym" turns syn on, so the letters need not stand as a word of their own, while "s y n"
  // does not because they are apart. "Sem" and "syn" count in either case, with or without the
  // host's upcase.
  const Case cases[] = {
      {"<none>", false, 0, 0},   {"", false, 0, 0},           {"     ", false, 0, 0},
      {"syn", false, 1, 0},      {"syn", true, 1, 0},         {"Sem", false, 0, 1},
      {"sem SYN", true, 1, 1},   {"synonym", false, 1, 0},    {"NOTES TRACE", false, 0, 0},
      {"s y n", false, 0, 0},
  };
  for (const Case &c : cases) {
    g_fake.use_upcase = c.upcase;
    g_fake.upcase_calls = 0;
    KavProcContext *context = run(c.debug);
    EXPECT_EQ(context->debug_syn, c.syn) << '"' << c.debug << '"';
    EXPECT_EQ(context->debug_sem, c.sem) << '"' << c.debug << '"';
    // A setting that is absent, empty or all blanks has nothing to convert, so upcase must not be
    // called even once for it.
    bool words = c.debug != "<none>" && c.debug.find_first_not_of(' ') != std::string::npos;
    EXPECT_EQ(g_fake.upcase_calls, words && c.upcase ? 1 : 0) << '"' << c.debug << '"';
  }
}

TEST_F(Initialise, LongSettingIsCopiedToTheTaskPoolAndFreed) {
  // 197 blanks and 3 letters make exactly 200 characters, with the word at the very end, where a
  // buffer one character short would lose it.
  const std::string at_limit = std::string(197, ' ') + "sem";
  KavProcContext *context = run(at_limit);
  EXPECT_EQ(context->debug_sem, 1);
  EXPECT_EQ(g_pool.allocations.size(), 1u);  // the context only: 200 characters fit the local buffer

  // 250 + 4 gives 254 characters, past the 200 that fit; "syn" is again last, so a copy that was
  // cut off would miss it.
  const std::string long_setting = std::string(250, 'x') + " syn";
  context = run(long_setting);
  EXPECT_EQ(context->debug_syn, 1);
  // Entry 0 is the context of the first run, 1 that of the second, and 2 the copy, which has the
  // setting's exact length.
  ASSERT_EQ(g_pool.allocations.size(), 3u);  // second context and the copy
  EXPECT_EQ(g_pool.allocations[2], (std::pair<size_t, int32_t>{long_setting.size(), 0x3006}));
  // The single free goes with the copy; both contexts are kept.
  EXPECT_EQ(g_pool.frees, 1);
  EXPECT_EQ(g_fake.debug, long_setting) << "the host's text was changed";
}

}  // namespace
