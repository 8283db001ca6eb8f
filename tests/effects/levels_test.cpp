// Parameters of effect models: effect names, class levels, parameter counts
// and names, response layouts.
#include <gtest/gtest.h>

#include "tests/support/case_name.hpp"

#include "tests/effects/model_fixture.hpp"

namespace kav::testing {
namespace {

// Checks how a model's parameters are laid out, from the written effects to parameter names and
// numbered slots. The level and name tests build a Model from CLASS variables and effect text,
// bind the columns, add rows and then call prepare(), which has to come last because it reads the
// rows to collect levels and count parameters. Effect names need the constructor alone. The slot
// tests set the layout fields by hand and read no rows.
const double kMiss = kav::missing_value();

TEST(EffectNames, CanonicalOrderWhateverTheWrittenOrder) {
  struct Case {
    std::vector<ClassVar> classes;
    std::string effects;
    std::vector<std::string> names;
  };
  // CLASS variables inside an effect follow the CLASS order, and a continuous variable is named
  // before them, so a*x comes back as x*a. The effects themselves stay in the order in which they
  // were written.
  const Case cases[] = {
      {{{"a"}, {"b"}}, "a b a*b", {"a", "b", "a*b"}},
      {{{"a"}, {"b"}}, "a b b*a", {"a", "b", "a*b"}},
      {{{"a"}}, "a a*x", {"a", "x*a"}},
      {{{"a"}, {"b"}}, "a b(a)", {"a", "b(a)"}},
      {{}, "x x*x", {"x", "x*x"}},
      // More repeats than model variables: the lists hold one entry per repeat
      // (neither running past their block nor into each other).
      {{}, "x*x*x*x", {"x*x*x*x"}},
      {{{"a"}, {"b"}}, "a b x y*y*y*y*y*a", {"a", "b", "x", "y*y*y*y*y*a"}},
      // A CLASS variable named twice is one variable, and x stays in the model.
      {{{"a"}, {"b"}, {"a"}}, "x*a b", {"x*a", "b"}},
  };
  for (const Case &c : cases) {
    Model m(c.classes, c.effects);
    EXPECT_EQ(m.effect_names(), c.names) << c.effects;
  }
}

TEST(ClassLevels, NumericByValueCharacterBytewiseImputationOneOnly) {
  // All rows name the effect n, yet t gets levels as well: levels are taken from the CLASS columns
  // of a row, whichever effect the row belongs to.
  Model m({{"n", true}, {"t"}}, "n t");
  m.columns({"_Imputation_", "Effect", "n", "t", "Estimate", "StdErr"});
  m.row({1.0, "n", 10.0, "10", 1.0, 1.0});
  m.row({1.0, "n", 2.0, "2", 1.0, 1.0});
  m.row({1.0, "n", 2.0, "2", 1.0, 1.0});
  m.row({2.0, "n", 7.0, "7", 1.0, 1.0});  // met only in imputation 2: not a level
  m.prepare();
  // As numbers 2 sorts before 10, while as bytes "10" sorts before "2" because '1' is below '2'.
  // The repeated row adds no level.
  EXPECT_EQ(m.levels(0), (std::vector<std::string>{"2", "10"}));
  EXPECT_EQ(m.levels(1), (std::vector<std::string>{"10", "2"}));
  // Two levels of n plus two of t, with no intercept in the model.
  EXPECT_EQ(m.s.nParms, 4);
  EXPECT_EQ(m.parms.next, 0u) << "the pre-pass leaves the group rewound";
}

struct NamesCase {
  const char *what;
  std::vector<ClassVar> classes;
  std::string effects;
  int32_t link;
  std::vector<std::string> columns;
  std::vector<std::vector<Cell>> rows;  // imputation 1
  std::vector<std::string> names;
};

// Shown by the test runner instead of the record's bytes.
void PrintTo(const NamesCase &c, std::ostream *out) { *out << c.what; }

class ParameterNames : public ::testing::TestWithParam<NamesCase> {};

TEST_P(ParameterNames, CountAndNames) {
  const NamesCase &c = GetParam();
  Model m(c.classes, c.effects, 0, c.link);
  m.columns(c.columns);
  for (const auto &r : c.rows) m.row(r);
  m.prepare();
  EXPECT_EQ(m.s.nParms, static_cast<int32_t>(c.names.size()));
  EXPECT_EQ(m.parameter_names(), c.names);
}

// With the level AB1 appended the name has 33 characters and is cut to 32, so all three levels end
// in AB. The first keeps that name; for the others the counter replaces the last character, giving
// A2 and A3.
const std::string kLong = "abcdefghijklmnopqrstuvwxyzabcd";  // 30 characters

// Parameters come from the product of the levels, not from the rows met: levels 1, 2 of a and 1,
// 2, 3 of b give 2 * 3 = 6 names from three rows. Likewise x_A and x_B exist under the generalized
// logit although no row names x, while the cumulative logit splits only the intercept and leaves x
// a single parameter.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ParameterNames,
    ::testing::Values(
        NamesCase{"crossed: the last variable fastest",
                  {{"a", true}, {"b", true}}, "a*b", 0,
                  {"_Imputation_", "Effect", "a", "b", "Estimate", "StdErr"},
                  {{1.0, "a*b", 1.0, 1.0, 0.0, 1.0}, {1.0, "a*b", 2.0, 2.0, 0.0, 1.0}, {1.0, "a*b", 2.0, 3.0, 0.0, 1.0}},
                  {"a1b1", "a1b2", "a1b3", "a2b1", "a2b2", "a2b3"}},
        NamesCase{"continuous after the levels", {{"a", true}}, "x*a", 0,
                  {"_Imputation_", "Effect", "a", "Estimate", "StdErr"},
                  {{1.0, "x*a", 1.0, 0.0, 1.0}},
                  {"a1x"}},
        NamesCase{"nested: crossed name first, nested slowest", {{"a"}, {"b"}}, "b(a)", 0,
                  {"_Imputation_", "Effect", "a", "b", "Estimate", "StdErr"},
                  {{1.0, "b(a)", "1", "u", 0.0, 1.0}, {1.0, "b(a)", "2", "v", 0.0, 1.0}},
                  {"bua1", "bva1", "bua2", "bva2"}},
        NamesCase{"duplicates get a counter", {{kLong}}, kLong, 0,
                  {"_Imputation_", "Effect", kLong, "Estimate", "StdErr"},
                  {{1.0, kLong, "AB1", 0.0, 1.0}, {1.0, kLong, "AB2", 0.0, 1.0}, {1.0, kLong, "AB3", 0.0, 1.0}},
                  {kLong + "AB", kLong + "A2", kLong + "A3"}},
        NamesCase{"cumulative logit: one intercept per response level", {}, "Intercept x", 1,
                  {"_Imputation_", "Effect", "ClassVal0", "Estimate", "StdErr"},
                  {{1.0, "Intercept", "1", 0.0, 1.0}, {1.0, "Intercept", "2", 0.0, 1.0}, {1.0, "x", "", 0.0, 1.0}},
                  {"Intercept_1", "Intercept_2", "x"}},
        NamesCase{"generalized logit: every parameter per level", {}, "Intercept x", 2,
                  {"_Imputation_", "Effect", "Response", "Estimate", "StdErr"},
                  {{1.0, "Intercept", "A", 0.0, 1.0}, {1.0, "Intercept", "B", 0.0, 1.0}},
                  {"Intercept_A", "Intercept_B", "x_A", "x_B"}},
        NamesCase{"a response 1.5 gives the suffix 1_5", {}, "Intercept", 2,
                  {"_Imputation_", "Effect", "Response", "Estimate", "StdErr"},
                  {{1.0, "Intercept", "1.5", 0.0, 1.0}},
                  {"Intercept_1_5"}}),
    [](const auto &info) { return ::kav::testing::case_name(info.param.what); });

TEST(ResponseLevels, RowsMatchTheUnalteredText) {
  Model m({}, "Intercept", 0, 2);
  m.columns({"_Imputation_", "Effect", "Response", "Estimate", "StdErr"});
  m.row({1.0, "Intercept", "1.5", 0.0, 1.0});
  m.prepare();
  // Overwrites the row field as a fetched row would. The level must be kept as 1.5, not as its
  // name suffix 1_5, and leading blanks must not count, or this lookup finds nothing.
  std::memcpy(m.s.respValue, padded("   1.5", 32).data(), 32);
  EXPECT_EQ(find_response(m.s), 0);
}

TEST(ResponseSlots, ByLayout) {
  Model m({}, "Intercept");
  m.s.nResp = 3;
  // One parameter lies before the intercept and others after it. With three response levels the
  // cumulative logit puts parameter 0 in slot 0, the intercept in slots 1 to 3 and parameter 2 in
  // slot 4; the generalized logit gives parameter 2, level 1 the slot 2 * 3 + 1 = 7.
  m.s.interceptIdx = 1;
  struct Case {
    LinkKind link;
    int32_t d, r, slot;
  } cases[] = {{kLinkNone, 4, 2, 4}, {kLinkLogit, 0, 2, 0}, {kLinkLogit, 1, 2, 3}, {kLinkLogit, 2, 0, 4}, {kLinkGlogit, 2, 1, 7}};
  for (const Case &c : cases) {
    m.s.linkKind = c.link;
    EXPECT_EQ(response_slot(m.s, c.d, c.r), c.slot) << c.link << " " << c.d << " " << c.r;
  }
}

// Every slot of every parameter leads back to that parameter and level, and
// the slots of four parameters fill 0..p-1 without a gap.
TEST(ResponseSlots, OwnerInvertsSlot) {
  Model m({}, "Intercept");
  m.s.nResp = 3;
  m.s.interceptIdx = 1;
  for (LinkKind link : {kLinkNone, kLinkLogit, kLinkGlogit}) {
    m.s.linkKind = link;
    // Runs on across the parameters, so a gap or an overlap between two of them shows as a
    // mismatch. The loops end after 4 slots without a link, 6 for the cumulative and 12 for the
    // generalized logit.
    int32_t next = 0;
    for (int32_t d = 0; d < 4; ++d) {
      const int32_t n = response_slots(m.s, d);
      for (int32_t r = 0; r < n; ++r, ++next) {
        const int32_t slot = response_slot(m.s, d, r);
        EXPECT_EQ(slot, next) << link << " " << d << " " << r;
        const SlotOwner owner = slot_owner(m.s, slot);
        EXPECT_EQ(owner.parameter, d) << link << " " << slot;
        // A parameter with a single slot has no response level, which the owner reports as -1
        // rather than 0.
        EXPECT_EQ(owner.response, n > 1 ? r : -1) << link << " " << slot;
      }
    }
  }
}

}  // namespace
}  // namespace kav::testing
