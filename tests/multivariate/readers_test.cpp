// The PARMS= reader of plain models and the COVB=/XPXI= readers: what they
// put into the imputation records, and every message of their failure
// tables with its insertions and effect (warning, group skipped, step ended).
//
// Each case starts from one consistent BY group of two imputations and two
// parameters a and b, and changes it just enough to meet its condition.
#include <gtest/gtest.h>

#include "tests/support/case_name.hpp"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "module/combine/kernels.hpp"
#include "module/procedure.hpp"
#include "tests/support/fake_host.hpp"

namespace kav {
namespace {

using testing::DataSet;
using testing::Row;

// The input of one case. The matrices serve as COVB= or as XPXI= rows depending on xpxi, so a case
// for XPXI= has to set the flag as well as change the rows.
struct Group {
  DataSet parms;
  DataSet matrices;
  bool xpxi = false;
};

// Two imputations; COVB= matrices [[va, c], [c, vb]].  As XPXI= the same
// rows are (X'X)^-1 and get scaled by StdErr(a)^2 / x00.
Group base_group() {
  Group g;
  // The fields are imputation, parameter, matrix cells, estimate and standard error. The squared
  // standard errors 0.25, 0.16, 0.25 and 0.09 equal the diagonals below, so both sources agree on
  // the variances.
  g.parms.rows = {{1, "a", {}, 1.0, 0.5}, {1, "b", {}, 2.0, 0.4}, {2, "a", {}, 1.5, 0.5}, {2, "b", {}, 2.5, 0.3}};
  // Each row holds its cells in the order a, b. Read as XPXI=, the scale is 0.5^2 / 0.25 = 1 in
  // both imputations, so these rows suit either reader.
  g.matrices.rows = {{1, "a", {0.25, 0.01}}, {1, "b", {0.01, 0.16}}, {2, "a", {0.25, 0.02}}, {2, "b", {0.02, 0.09}}};
  return g;
}

enum class Effect { kRead, kWarning, kSkipped, kEnded };

// endCode means something only with kEnded; the other effects leave it at 0.
struct Outcome {
  Effect effect;
  int32_t endCode = 0;
};

// Reads the group as the driver does: PARMS=, then COVB= or XPXI=.
Outcome read_group(ProcState &s, Group &g, bool with_matrices) {
  // The state must know the model's parameters before a reader runs, as rows are matched to them
  // by name.
  testing::plain_model(s, {"a", "b"});
  s.inputData = testing::handle(g.parms);
  s.covData = testing::handle(g.matrices);
  s.parmsKind = kParmsOnly;
  if (with_matrices) {
    s.parmsKind = g.xpxi ? kParmsXpxi : kParmsCovb;
    s.covbGiven = g.xpxi ? 0 : 1;
    s.xpxiGiven = g.xpxi ? 1 : 0;
  }
  try {
    // PARMS= goes first because the matrix readers check their imputations against those it found,
    // and XPXI= also needs its standard errors. A nonzero return means the group is skipped, and
    // the later readers do not run.
    if (read_parms_plain(s) != 0) return {Effect::kSkipped};
    if (s.covbGiven && read_covb(s) != 0) return {Effect::kSkipped};
    if (s.xpxiGiven && read_xpxi(s) != 0) return {Effect::kSkipped};
  } catch (const testing::EndedStep &e) {
    // The fake host throws where the step would end, which lets the test go on and look at the end
    // code.
    return {Effect::kEnded, e.code};
  }
  // Only the warning code is told apart here; another nonzero stepRc would come back as kRead.
  return {s.stepRc == KAV_RC_WARNING ? Effect::kWarning : Effect::kRead};
}

TEST(PlainParmsReader, EstimatesAndSquaredStandardErrors) {
  ProcState s{};
  Group g = base_group();
  // Its imputation number is valid, so only the unknown name can keep it out.
  g.parms.rows.push_back({2, "not_in_model", {}, 9.0, 9.0});  // ignored
  ASSERT_EQ(read_group(s, g, false).effect, Effect::kRead);
  ASSERT_EQ(s.nImp, 2);
  EXPECT_EQ(s.impList->est[0], 1.0);
  EXPECT_EQ(s.impList->next->est[1], 2.5);
  // The variance is the squared standard error, 0.4 * 0.4, which in doubles may miss 0.16 by a
  // last digit; the estimates are stored unchanged and compare exactly.
  EXPECT_DOUBLE_EQ(s.impList->var[1], 0.16);
  EXPECT_DOUBLE_EQ(s.impList->next->var[1], 0.09);
}

TEST(CovbReader, MatricesAndVariancesFromTheDiagonal) {
  ProcState s{};
  Group g = base_group();
  // Read as a plain PARMS= data set, a negative standard error would give message 352 and skip the
  // group.
  g.parms.rows[0].stderr_ = -1;  // never looked at with COVB=
  g.matrices.rows.push_back({1, "extra", {7, 7}});
  // This is cell (b, a) of imputation 1, off from its mirror (a, b) by a relative 1e-11. The last
  // check below expects exactly 0.01, so the value kept is the one from row a.
  g.matrices.rows[1].values[0] = 0.01 * (1 + 1e-11);  // within the mirror tolerance
  ASSERT_EQ(read_group(s, g, true).effect, Effect::kRead);
  const ImputationResult &second = *s.impList->next;
  EXPECT_EQ(second.cov[combine::packed_index(1, 0)], 0.02);
  EXPECT_EQ(second.var[0], 0.25);
  EXPECT_EQ(second.var[1], 0.09);
  EXPECT_EQ(s.impList->cov[combine::packed_index(0, 1)], 0.01);
}

TEST(XpxiReader, ScalesByTheFirstParametersErrorVariance) {
  ProcState s{};
  Group g = base_group();
  g.xpxi = true;
  g.matrices.rows = {{1, "a", {2.0, 0.5}}, {1, "b", {0.5, 4.0}}, {2, "a", {1.0, 0.1}}, {2, "b", {0.1, 3.0}}};
  ASSERT_EQ(read_group(s, g, true).effect, Effect::kRead);
  // Here s1 = 0.125 and s2 = 0.25, so the cells checked below become 4.0 * 0.125 = 0.5 and 0.1 *
  // 0.25 = 0.025.
  const double s1 = 0.25 / 2.0, s2 = 0.25 / 1.0;  // StdErr(a)^2 / x00
  EXPECT_DOUBLE_EQ(s.impList->cov[combine::packed_index(1, 1)], 4.0 * s1);
  EXPECT_DOUBLE_EQ(s.impList->next->cov[combine::packed_index(1, 0)], 0.1 * s2);
  // The scaled diagonal cell is 0.5, so this also shows that XPXI= does not replace the variances,
  // as COVB= does.
  EXPECT_DOUBLE_EQ(s.impList->var[1], 0.16);  // the PARMS= variance stays
}

// One row of the failure tables. change edits a fresh base group, so cases cannot affect one
// another, and inserts must match in number, order and padding, including trailing blanks as in
// "COVB    ".
struct MessageCase {
  const char *what;
  std::function<void(Group &)> change;
  bool withMatrices;
  int32_t message;
  std::vector<std::string> inserts;
  Effect effect;
  int32_t endCode;  // with Effect::kEnded
};

// Shown by the test runner instead of the record's bytes.
void PrintTo(const MessageCase &c, std::ostream *out) { *out << c.what; }

class ReaderMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ReaderMessages, MessageInsertionsAndEffect) {
  const MessageCase &c = GetParam();
  ProcState s{};
  Group g = base_group();
  c.change(g);
  const Outcome run = read_group(s, g, c.withMatrices);

  const auto &messages = testing::recorder().messages;
  // An assertion rather than an expectation, because the lines below index messages[0]. Requiring
  // exactly one message also catches a fault that sets off a second report.
  ASSERT_EQ(messages.size(), 1u) << c.what;
  EXPECT_EQ(messages[0].number, c.message) << c.what;
  EXPECT_EQ(messages[0].inserts, c.inserts) << c.what;
  EXPECT_EQ(run.effect, c.effect) << c.what;
  if (c.effect == Effect::kEnded) {
    EXPECT_EQ(run.endCode, c.endCode) << c.what;
  } else {
    // A skipped group and a warning differ in the step's return code as well as in the reader's
    // result. The table has no kRead case, so anything not skipped must be a warning.
    EXPECT_EQ(s.stepRc, c.effect == Effect::kSkipped ? KAV_RC_GROUP_FAULT : KAV_RC_WARNING) << c.what;
  }
}

const double kMissing = std::nan("");

INSTANTIATE_TEST_SUITE_P(
    FailureTables, ReaderMessages,
    ::testing::Values(
        // PARMS=, plain model
        MessageCase{"imputation below 1", [](Group &g) { g.parms.rows[0].imputation = 0.85; }, false, 347,
                    {"PARMS="}, Effect::kSkipped, 0},
        MessageCase{"missing imputation: row ignored, one note per group",
                    [](Group &g) {
                      // Two ignored rows must still give a single message 348. Had the 99s been
                      // used, they would replace valid estimates.
                      g.parms.rows.push_back({kMissing, "a", {}, 99, 99});
                      g.parms.rows.push_back({kMissing, "b", {}, 99, 99});
                    },
                    false, 348, {}, Effect::kWarning, 0},
        MessageCase{"imputations not numbered from 1",
                    [](Group &g) {
                      // Imputations 1 and 2 become 2 and 3, so the first number absent is 1, which
                      // is the message's first insertion.
                      for (Row &r : g.parms.rows) r.imputation += 1;
                    },
                    false, 349, {"1", "PARMS="}, Effect::kSkipped, 0},
        MessageCase{"model variable without any row", [](Group &g) { g.parms.rows = {g.parms.rows[0], g.parms.rows[2]}; },
                    false, 311, {"b"}, Effect::kEnded, KAV_END_INVALID_INPUT},
        MessageCase{"estimate missing in imputation 2", [](Group &g) { g.parms.rows[3].estimate = kMissing; }, false, 351,
                    {"Estimate", "b", "2", "PARMS="}, Effect::kSkipped, 0},
        MessageCase{"standard error missing", [](Group &g) { g.parms.rows[2].stderr_ = kMissing; }, false, 351,
                    {"StdErr", "a", "2", "PARMS="}, Effect::kSkipped, 0},
        MessageCase{"negative standard error", [](Group &g) { g.parms.rows[1].stderr_ = -0.1; }, false, 352,
                    {"StdErr", "b", "1", "PARMS="}, Effect::kSkipped, 0},
        MessageCase{"zero standard error is a warning", [](Group &g) { g.parms.rows[0].stderr_ = 0; }, false, 353,
                    {"StdErr", "a", "1", "PARMS="}, Effect::kWarning, 0},
        // COVB=
        MessageCase{"BY group absent from COVB=", [](Group &g) { g.matrices.hasGroup = false; }, true, 334, {},
                    Effect::kEnded, KAV_END_INVALID_INPUT},
        MessageCase{"COVB= row with missing imputation",
                    [](Group &g) { g.matrices.rows.push_back({kMissing, "a", {5, 5}}); }, true, 348, {},
                    Effect::kWarning, 0},
        MessageCase{"COVB= imputation above those of PARMS=",
                    [](Group &g) { g.matrices.rows.push_back({3, "a", {0.25, 0.02}}); }, true, 291, {},
                    Effect::kSkipped, 0},
        MessageCase{"COVB= with fewer imputations than PARMS=",
                    [](Group &g) { g.matrices.rows.resize(2); }, true, 291, {}, Effect::kSkipped, 0},
        MessageCase{"COVB= cell never given", [](Group &g) { g.matrices.rows.erase(g.matrices.rows.begin() + 3); },
                    true, 350, {"COVB", "2", "COVB="}, Effect::kSkipped, 0},
        MessageCase{"COVB= halves disagree", [](Group &g) { g.matrices.rows[3].values[0] = 0.0201; }, true, 356,
                    {"COVB    ", "2", "COVB="}, Effect::kSkipped, 0},
        MessageCase{"COVB= negative diagonal", [](Group &g) { g.matrices.rows[1].values[1] = -0.16; }, true, 357,
                    {"COVB    ", "1", "COVB="}, Effect::kSkipped, 0},
        // XPXI=
        MessageCase{"BY group absent from XPXI=",
                    [](Group &g) {
                      // Without the flag read_group would take the COVB= path, whose case above
                      // expects the same message and end code, and the XPXI= reader would go
                      // untested.
                      g.xpxi = true;
                      g.matrices.hasGroup = false;
                    },
                    true, 334, {}, Effect::kEnded, KAV_END_INVALID_INPUT},
        MessageCase{"XPXI= row with a missing value",
                    [](Group &g) {
                      g.xpxi = true;
                      // Cell (a, b) of imputation 2. A cell given as missing is reported with
                      // message 350, like a COVB= cell that no row supplies.
                      g.matrices.rows[2].values[1] = kMissing;
                    },
                    true, 350, {"XPXI", "2", "XPXI="}, Effect::kSkipped, 0},
        MessageCase{"XPXI= halves differ at all",
                    [](Group &g) {
                      g.xpxi = true;
                      // A relative difference of 1e-12 is a tenth of what the COVB= reader
                      // accepts, yet it is refused here: XPXI= halves must match exactly.
                      g.matrices.rows[1].values[0] = 0.01 * (1 + 1e-12);
                    },
                    true, 356, {"XPXI    ", "1", "XPXI="}, Effect::kSkipped, 0},
        MessageCase{"XPXI= negative diagonal",
                    [](Group &g) {
                      g.xpxi = true;
                      // Cell (b, b) of imputation 2, which the message names in its second
                      // insertion.
                      g.matrices.rows[3].values[1] = -1;
                    },
                    true, 357, {"XPXI    ", "2", "XPXI="}, Effect::kSkipped, 0},
        MessageCase{"XPXI= imputation above those of PARMS=",
                    [](Group &g) {
                      g.xpxi = true;
                      // The row is moved, not added, so imputation 2 also loses its b row. The one
                      // message expected is still 291, not 350 for the absent cells.
                      g.matrices.rows[3].imputation = 5;
                    },
                    true, 291, {}, Effect::kSkipped, 0},
        MessageCase{"XPXI= first diagonal cell zero in imputation 2",
                    [](Group &g) {
                      g.xpxi = true;
                      // This is x00, the divisor in StdErr(a)^2 / x00, so the scale for imputation
                      // 2 would not be finite. Zero is not negative, so message 357 does not apply
                      // and the case has its own number.
                      g.matrices.rows[2].values[0] = 0;
                    },
                    true, 367, {"2"}, Effect::kSkipped, 0}),
    [](const auto &info) { return ::kav::testing::case_name(info.param.what); });

// The COVB= reader takes 0 and 0.95 as imputation 1 without a message, while the PARMS= reader
// refuses 0.85 with message 347. Both rows of the first matrix are changed, so it is complete only
// if each value counts as 1.
TEST(CovbReader, ImputationZeroCountsAsTheFirst) {
  ProcState s{};
  Group g = base_group();
  g.matrices.rows[0].imputation = 0;
  g.matrices.rows[1].imputation = 0.95;
  EXPECT_EQ(read_group(s, g, true).effect, Effect::kRead);
  EXPECT_TRUE(testing::recorder().messages.empty());
}

}  // namespace
}  // namespace kav
