// From a row's effect text and CLASS values to the parameter index.
#include <gtest/gtest.h>

#include "tests/effects/model_fixture.hpp"

namespace kav::testing {
namespace {

// Follows a row's effect text through parse_effect_text and find_effect to the model's effect, and
// on through find_parameter to a parameter index. The lookups of parameters need prepare() first,
// since the index is computed from the levels it collects.
TEST(EffectText, ParsesToTheCanonicalEffect) {
  Model m({{"a"}, {"b"}, {"c"}}, "a*b(c) c b a");
  struct Case {
    const char *text;
    int32_t effect;  // -2: no parse, -1: no effect
  } cases[] = {{"a*b(c)", 0}, {"b*a(c)", 0}, {"b a (c)", 0}, {"a(b", -1}, {"(a)", -1}, {"c", 1},
               {"b", 2}, {"z", -2}, {"", -2}, {"* ( )", -2}};
  for (const Case &c : cases) {
    ParsedEffect p = make_parsed_effect(m.s);
    // The parser gets a pointer without a length, so the text is blank-padded to the 256
    // characters of the row's name field.
    const std::string t = padded(c.text, 256);
    const int32_t rc = parse_effect_text(m.s, t.data(), &p);
    EXPECT_EQ(rc == 0 ? find_effect(m.s, p) : -2, c.effect) << c.text;
    release_parsed_effect(m.s, p);
  }
  ParsedEffect p = make_parsed_effect(m.s);
  ASSERT_EQ(parse_effect_text(m.s, padded("a(b", 256).data(), &p), 0);
  EXPECT_EQ(p.nCross, 1);
  EXPECT_EQ(p.nNest, 1) << "b is nested once '(' has been met";
  release_parsed_effect(m.s, p);
}

TEST(EffectText, RepeatedContinuousVariablesCountEachOccurrence) {
  Model m({}, "x x*x*x");
  // No rows are needed here, as the model has neither CLASS variables nor a link.
  m.prepare();
  EXPECT_EQ(m.parameter_of("x*x*x", false), 1);
  EXPECT_EQ(m.parameter_of("x*x", false), -1);
}

TEST(FindParameter, NumericLevelsWithinTheRelativeTolerance) {
  Model m({{"n", true}}, "n");
  m.columns({"_Imputation_", "Effect", "n", "Estimate", "StdErr"});
  m.row({1.0, "n", 0.5, 0.0, 1.0});
  m.row({1.0, "n", 1e6, 0.0, 1.0});
  m.prepare();
  // The allowed difference grows with the value but does not shrink below that for 1: at 1e6 it
  // admits 1e-4, and at 0.5 it still admits 1e-10, which is 2e-10 in relative terms.
  struct Case {
    double value;
    int32_t parm;
  } cases[] = {{1e6 + 1e-4, 1}, {1e6 + 2e-4, -1}, {0.5 + 1e-10, 0}, {0.5 + 2e-10, -1}, {kav::missing_value(), -1}};
  for (const Case &c : cases) {
    // Only the number changes, not the formatted text, so the number decides the match.
    m.s.classNumValues[0] = c.value;
    EXPECT_EQ(m.parameter_of("n", false), c.parm) << c.value;
  }
}

TEST(FindParameter, PositionalColumnsFollowTheEffectsListOrder) {
  Model m({{"a"}, {"b"}}, "a*b", 1);
  m.columns({"_Imputation_", "Effect", "Level1", "Level2", "Estimate", "StdErr"});
  m.row({1.0, "a*b", "p", "u", 0.0, 1.0});
  m.row({1.0, "a*b", "q", "v", 0.0, 1.0});
  m.row({1.0, "a*b", "q", "w", 0.0, 1.0});
  m.prepare();
  EXPECT_EQ(m.levels(0), (std::vector<std::string>{"p", "q"}));
  EXPECT_EQ(m.levels(1), (std::vector<std::string>{"u", "v", "w"}));
  m.set_class_text(0, "q");
  m.set_class_text(1, "v");
  // Level q is 1 of a and v is 1 of b, which has three levels: 1 * 3 + 1 = 4.
  EXPECT_EQ(m.parameter_of("b*a", true), 4) << "first column a, second b, whatever the text order";
  m.set_class_text(1, "x");
  EXPECT_EQ(m.parameter_of("a*b", true), -1);
}

}  // namespace
}  // namespace kav::testing
