// THETA0= values of an effect model: which parameters receive them.
//
// A value belongs to the model term at its position; an effect with CLASS
// variables keeps 0.  Under LINK= a term has one parameter per response level
// (the intercept of a cumulative logit, every term of a generalized logit),
// and each of them must get the term's value, never a neighbouring term's.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "module/procedure.hpp"

namespace kav {
namespace {

struct Term {
  int32_t firstParm;    // parameter index before response expansion
  int32_t nClass;       // CLASS variables of the term
};

struct Theta0Case {
  const char *what;
  int32_t linkKind;
  int32_t nResp;
  int32_t interceptIdx;
  std::vector<Term> terms;
  std::vector<double> theta0;
  std::vector<double> expected;  // per storage slot
};

void PrintTo(const Theta0Case &c, std::ostream *out) { *out << c.what; }

class Theta0Assignment : public ::testing::TestWithParam<Theta0Case> {};

TEST_P(Theta0Assignment, EachTermsValueReachesItsOwnSlots) {
  const Theta0Case &c = GetParam();
  std::vector<EffectRecord> effects(c.terms.size());
  for (size_t e = 0; e < c.terms.size(); ++e) {
    effects[e].firstParm = c.terms[e].firstParm;
    effects[e].nClassTotal = c.terms[e].nClass;
  }
  std::vector<double> theta0 = c.theta0;
  std::vector<double> byParm(c.expected.size(), -99.0);
  ProcState s{};
  s.nEffects = static_cast<int32_t>(effects.size());
  s.effectRecs = effects.data();
  s.nEffectRecs = s.nEffects;
  s.linkKind = static_cast<LinkKind>(c.linkKind);
  s.nResp = c.nResp;
  s.interceptIdx = c.interceptIdx;
  s.nParms = static_cast<int32_t>(byParm.size());
  s.theta0ByParm = byParm.data();
  s.theta0Values = theta0.data();
  s.nTheta0 = static_cast<int32_t>(theta0.size());

  assign_theta0(s);
  EXPECT_EQ(byParm, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, Theta0Assignment,
    ::testing::Values(
        // x, a (2 levels), z: parameters x, a1, a2, z
        Theta0Case{"no_link_class_term_keeps_zero", 0, 1, 0, {{0, 0}, {1, 1}, {3, 0}}, {1, 2, 3}, {1, 0, 0, 3}},
        // Intercept x, responses A B: Intercept_A, Intercept_B, x_A, x_B
        Theta0Case{"glogit_every_response", 2, 2, 0, {{0, 0}, {1, 0}}, {0, 5}, {0, 0, 5, 5}},
        // Intercept x, responses 1 2: Intercept_1, Intercept_2, x
        Theta0Case{"logit_intercepts_then_x", 1, 2, 0, {{0, 0}, {1, 0}}, {1, 5}, {1, 1, 5}},
        Theta0Case{"logit_single_value_everywhere", 1, 2, 0, {{0, 0}, {1, 0}}, {3}, {3, 3, 3}}),
    [](const auto &info) { return std::string(info.param.what); });

}  // namespace
}  // namespace kav
