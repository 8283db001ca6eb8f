// The module's output wrapper against a scripted host: the order and kinds
// of the attributes it sends, objects handed back, and which statuses end
// the step.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "module/output/rpx.hpp"
#include "module/shell/host.hpp"

namespace {

// Thrown by end_step to stand for the end of the step, so that a test can catch it and read the
// code.
struct Ended {
  int32_t code;
};

// What the scripted host saw of one call.
struct Call {
  int32_t selector;
  // Copied before obj_invoke writes its replies, so these entries show what the wrapper sent, not
  // what it got back.
  std::vector<KavAttr> attrs;
};

struct ScriptedHost {
  std::vector<Call> calls;
  std::vector<int32_t> reported;
  int32_t next_status = 0;
  KavObject returned{};  // what every kind-12 slot with number 144 or 0 (first) receives
};

// The service functions are plain pointers with no context argument, so they reach the current
// test's host through this. It is set in SetUp and cleared in TearDown.
ScriptedHost *g_host = nullptr;

// The caller relies on this not returning; throwing keeps that promise without ending the test
// process.
[[noreturn]] void end_step(int32_t code, int32_t) { throw Ended{code}; }
void report_status(int32_t status) { g_host->reported.push_back(status); }
int32_t obj_invoke(KavObject *, const void *, int32_t selector, int32_t count, KavAttr *attrs) {
  g_host->calls.push_back({selector, std::vector<KavAttr>(attrs, attrs + count)});
  for (int32_t i = 0; i < count; ++i) {
    // Number 0 counts only in the first entry, and the kind is checked too: an unfilled entry has
    // kind 0 and number 0, and stays untouched even when it comes first.
    if (attrs[i].kind == KAV_ATTR_OBJECT && (attrs[i].number == 144 || (attrs[i].number == 0 && i == 0))) {
      attrs[i].value.pointer = &g_host->returned;
    }
  }
  // The same status answers each call until a test changes it.
  return g_host->next_status;
}
int32_t rpx_open(KavObject **root, int32_t) {
  *root = &g_host->returned;
  return 0;
}
KavLabel *rpx_name(const char *, int32_t) { return nullptr; }
// The label's number itself becomes the pointer, so label 2 comes back as address 2 and can be
// recognised in an attribute. Such a pointer must never be dereferenced.
KavLabel *label_text(int32_t, int32_t number) { return reinterpret_cast<KavLabel *>(static_cast<intptr_t>(number)); }
KavLabel *label_from_message(int32_t, int32_t, double) { return nullptr; }

class RpxTest : public ::testing::Test {
 protected:
  // The vector holds the addresses of fixture members, so TearDown has to withdraw it before the
  // fixture is destroyed.
  void SetUp() override {
    g_host = &host_;
    step_.host_end_step = end_step;
    step_.host_report_status = report_status;
    output_ = KavOutputServices{rpx_open, rpx_name, label_text, label_from_message, obj_invoke};
    vector_.step = &step_;
    vector_.output = &output_;
    kav::service::set_vector(&vector_, nullptr);
  }
  void TearDown() override {
    kav::service::set_vector(nullptr, nullptr);
    g_host = nullptr;
  }

  // A call that was never made throws from at() and fails the test, instead of reading past the
  // recorded calls.
  std::vector<uint16_t> numbers(size_t call) const {
    std::vector<uint16_t> out;
    for (const KavAttr &a : host_.calls.at(call).attrs) out.push_back(a.number);
    return out;
  }

  ScriptedHost host_;
  KavStepServices step_{};
  KavOutputServices output_{};
  KavHostVector vector_{};
};

// Reads the raw bytes of each entry: an integer at offset 8, a high integer at 12, a text's length
// at 16 and its address at 24, a bound pointer at 8.
TEST_F(RpxTest, EntriesCarryTheirValueAtTheOffsetOfTheirKind) {
  double slot = 0;
  const char *text = "rpx";
  kav::rpx::Attrs a;
  a.integer(148, -1).integer_high(286, 7).text(143, text).bound(285, &slot).unfilled();
  ASSERT_EQ(a.count(), 5);
  auto bytes = [&](int i) { return reinterpret_cast<const unsigned char *>(&a[i]); };
  int32_t word;
  std::memcpy(&word, bytes(0) + 8, 4);
  EXPECT_EQ(word, -1);
  std::memcpy(&word, bytes(1) + 12, 4);
  EXPECT_EQ(word, 7);
  int64_t length;
  const char *address;
  std::memcpy(&length, bytes(2) + 16, 8);
  std::memcpy(&address, bytes(2) + 24, 8);
  EXPECT_EQ(length, 3);
  // Compares addresses, not characters: the entry must point to the caller's own text.
  EXPECT_EQ(address, text);
  void *bound;
  std::memcpy(&bound, bytes(3) + 8, 8);
  EXPECT_EQ(bound, &slot);
  EXPECT_EQ(a[4].kind, 0);
  EXPECT_EQ(a[4].number, 0);
}

// The order is part of what is checked: width_first moves 289 ahead of 285, and a column without a
// width sends no 289. A column given no type goes out as numeric.
TEST_F(RpxTest, ColumnAttributesGoOutInTheFixedOrder) {
  char value[32];
  double number = 0;
  KavObject def{};
  kav::rpx::add_column(&def, {.name = "Value", .type = KAV_COLUMN_CHARACTER, .bound = value, .width = 12,
                              .width_first = true});
  kav::rpx::add_column(&def, {.name = "Parm", .type = KAV_COLUMN_CHARACTER, .bound = value, .width = 8});
  kav::rpx::add_column(&def, {.name = "LCLMean", .label = kav::rpx::label(9), .bound = &number,
                              .group = kav::rpx::label(3), .confidence_limit = true});
  EXPECT_EQ(numbers(0), (std::vector<uint16_t>{103, 138, 289, 285}));
  EXPECT_EQ(numbers(1), (std::vector<uint16_t>{103, 138, 285, 289}));
  EXPECT_EQ(numbers(2), (std::vector<uint16_t>{103, 138, 296, 285, 339, 272, 337}));
  EXPECT_EQ(host_.calls[2].attrs[0].value.words[0], KAV_COLUMN_NUMERIC);
  EXPECT_EQ(host_.calls[2].attrs[5].value.words[0], 8);
  EXPECT_EQ(host_.calls[2].attrs[6].value.words[0], 3);
  for (const Call &c : host_.calls) EXPECT_EQ(c.selector, KAV_SEL_ADD_COLUMN);
}

TEST_F(RpxTest, ManagerSetUpAndInstancesReturnTheHostsObjects) {
  KavObject *root = nullptr;
  KavObject *manager = kav::rpx::open_manager(&root);
  EXPECT_EQ(manager, &host_.returned);
  ASSERT_EQ(host_.calls.size(), 2u);
  EXPECT_EQ(host_.calls[0].selector, 147);
  EXPECT_EQ(numbers(0), (std::vector<uint16_t>{143, 146, 144, 383}));
  EXPECT_EQ(host_.calls[1].selector, 439);
  EXPECT_EQ(numbers(1), (std::vector<uint16_t>{0, 148, 577}));
  EXPECT_EQ(host_.calls[1].attrs[0].kind, 0);  // the unfilled entry, counted
  EXPECT_EQ(host_.calls[1].attrs[2].value.pointer, reinterpret_cast<void *>(2));

  KavObject def{};
  EXPECT_EQ(kav::rpx::open_instance(manager, &def, "stat.poolstats.ModelInfo"), &host_.returned);
  // This reference into the recorded calls holds only until another call is appended.
  const Call &open = host_.calls.back();
  EXPECT_EQ(open.selector, 422);
  ASSERT_EQ(open.attrs.size(), 3u);
  EXPECT_EQ(open.attrs[1].value.pointer, &def);  // the definition is passed, not returned
}

TEST_F(RpxTest, FailingStatusesEndTheStepWith120UnlessTolerated) {
  // Works out to 0x8001F835. The two near misses below, 0x8001F035 and 0x8001F836, differ from it
  // in one field each and must still end the step.
  const int32_t tolerated = static_cast<int32_t>(0x80000000u | (0x3Fu << 11) | 53u);
  struct Case {
    int32_t status;
    bool reported;
    bool ends;
  };
  const Case cases[] = {
      {0, false, false},
      {5, false, false},
      {KAV_STATUS_NOT_FOUND, true, true},
      {tolerated, true, false},
      {static_cast<int32_t>(0x80000000u | (0x3Eu << 11) | 53u), true, true},  // wrong middle bits
      {static_cast<int32_t>(0x80000000u | (0x3Fu << 11) | 54u), true, true},  // wrong low bits
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.status);
    // All cases share one host, so earlier reports have to go before the exact comparison below.
    host_.reported.clear();
    host_.next_status = c.status;
    KavObject def{};
    bool ended = false;
    try {
      kav::rpx::emit_row(&def);
    } catch (const Ended &e) {
      ended = true;
      EXPECT_EQ(e.code, KAV_END_OUTPUT_FAILED);
    }
    EXPECT_EQ(ended, c.ends);
    // A reported status must arrive exactly once and unchanged, including the tolerated one, which
    // does not end the step.
    EXPECT_EQ(host_.reported, c.reported ? std::vector<int32_t>{c.status} : std::vector<int32_t>{});
  }
}

}  // namespace
