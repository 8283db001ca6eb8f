// TEST statement compilation: every TEST statement of the step becomes a
// TestRecord holding its hypotheses as the rows of L and c, so that the
// inference tests L theta = c for the pooled parameters theta.
//
// The parser hands over each statement as a token stream (codes, the names of
// the terms, and their numbers).  An equation's terms go to one row of L and
// c: terms left of the equals sign with their own sign, terms right of it
// negated; constants collect in c, which is negated at the end so that each
// row reads L[r] theta = c[r].  A chain a = b = c makes one row per equals
// sign: after the second equals sign the scan goes back to the first one and
// reads the middle part again as the left side of the next row.
//
// TESTs need per-imputation covariance matrices of a plain list of model
// variables; for any other model or input they are all dropped with one
// warning.  A statement naming an unknown parameter is dropped alone.
#include <cstring>

#include "module/procedure.hpp"
#include "module/shell/host.hpp"
#include "module/syntax/grammar.hpp"

namespace kav {
namespace {

constexpr int32_t kMsgUnknownParameter = 300;
constexpr int32_t kMsgNoCovariancesParms = 301;
constexpr int32_t kMsgNoCovariancesStderr = 302;
constexpr int32_t kMsgClassVariables = 303;
constexpr int32_t kMsgModelEffects = 304;
constexpr int32_t kMsgGeneralizedLogit = 305;
constexpr int32_t kMsgCumulativeLogit = 306;
constexpr int32_t kMsgCoefficientsIgnored = 383;
constexpr int32_t kMsgDefaultLabel = 8;
constexpr int32_t kDefaultLabelWidth = 16;

// The term names of a statement, read by index; a name past the end of
// the list is empty (and so matches no model variable).
struct NameCursor {
  const KavNameChunk *list;         /* the statement's name list */
  int32_t index;                    /* index of the next name */

  std::string_view next() {
    const char *text = nullptr;
    int32_t length = 0;
    if (kav_name_list_item(list, index++, &text, &length) != 0) return {};
    return {text, static_cast<size_t>(length)};
  }
};

// Where the scan of a statement stands.
struct ScanPosition {
  int32_t token;                    /* index of the current token */
  NameCursor names;                 /* the next name of a term */
  int32_t number;                   /* index of the next double */
};

bool is_test_statement(const KavStatement &node) { return std::memcmp(node.keyword, "TEST    ", 8) == 0; }

// The statement's label, or message 8 with the ordinal k of the statement.
void set_label(ProcState &s, TestRecord &test, const KavTestOptions &options, int32_t ordinal) {
  int16_t length = 0;
  if (options.label) std::memcpy(&length, options.label, sizeof length);
  if (length > 0) {
    test.labelLen = length;
    test.labelText = reinterpret_cast<const char *>(options.label + 2);
    return;
  }
  char *buffer = static_cast<char *>(pool_block(s.pool, kDefaultLabelWidth, 0));
  std::memset(buffer, ' ', kDefaultLabelWidth);
  const int32_t written = service::message_to_buffer(buffer, kDefaultLabelWidth, kMsgDefaultLabel, ordinal);
  test.labelLen = written < kDefaultLabelWidth ? written : kDefaultLabelWidth;
  test.labelText = buffer;
}

TestRecord *collect_one(ProcState &s, const KavStatement &node, int32_t ordinal) {
  auto *test = static_cast<TestRecord *>(pool_block(s.pool, sizeof(TestRecord), KAV_POOL_ZERO));
  const auto &options = *static_cast<const KavTestOptions *>(node.options);
  test->ordinal = ordinal;
  set_label(s, *test, options, ordinal);
  if (test->labelLen > s.testParmLabelWidth) s.testParmLabelWidth = static_cast<int32_t>(test->labelLen);
  test->nTokens = options.n_tokens;
  test->tokens = options.codes;
  test->names = options.names;
  test->numbers = options.numbers;
  test->wcov = (node.test_flags[0] & KAV_TEST0_WCOV) != 0;
  test->bcov = (node.test_flags[0] & KAV_TEST0_BCOV) != 0;
  test->tcov = (node.test_flags[1] & KAV_TEST1_TCOV) != 0;
  test->mult = (node.test_flags[1] & KAV_TEST1_MULT) != 0;
  return test;
}

// One record per TEST statement, in statement order.
void collect_tests(ProcState &s) {
  int32_t ordinal = 0;
  for (const KavStatement *node = s.stmtList; node; node = node->next) {
    if (!is_test_statement(*node) || !node->options) continue;
    TestRecord *test = collect_one(s, *node, ++ordinal);
    if (s.testsTail) s.testsTail->next = test; else s.testsHead = test;
    s.testsTail = test;
    ++s.nTests;
  }
}

// Every equals sign makes a row, and so does an equation without one.
int32_t count_rows(const TestRecord &test) {
  int32_t rows = 0;
  bool equals_seen = false;
  for (int32_t t = 0; t < test.nTokens; ++t) {
    if (test.tokens[t] == KAV_TEST_EQUALS) {
      ++rows;
      equals_seen = true;
    } else if (test.tokens[t] == KAV_TEST_END_EQUATION) {
      if (!equals_seen) ++rows;
      equals_seen = false;
    }
  }
  return rows;
}

// Index of the model variable with this name, or -1.
int32_t model_variable(const ProcState &s, std::string_view name) {
  for (int32_t i = 0; i < s.nModelVars; ++i)
    if (names_equal(s.modelVarNames[i], name.data(), static_cast<int32_t>(name.size()))) return i;
  return -1;
}

void add_signed(double &cell, double value, int32_t sign) {
  if (sign > 0) cell += value; else cell -= value;
}

// The statement's tokens into the rows of L and the right-hand sides c.
void compile_tokens(ProcState &s, TestRecord &test) {
  const int32_t p = s.nModelVars;
  int32_t row = 0, sign = 1, side = 1;
  bool before_equals = true, coefficients_noted = false;
  ScanPosition at{0, NameCursor{test.names, test.names ? test.names->first_index : 0}, 0}, saved = at;
  for (; at.token < test.nTokens; ++at.token) {
    switch (test.tokens[at.token]) {
      case KAV_TEST_TERM: {
        const std::string_view name = at.names.next();
        const int32_t i = model_variable(s, name);
        if (i < 0) {
          service::message(kMsgUnknownParameter,
                        {service::Insert(name), service::Insert(test.labelText, static_cast<int32_t>(test.labelLen))});
          raise_rc(s, KAV_RC_WARNING);
          test.invalid = 1;
          break;
        }
        add_signed(test.coef[static_cast<int64_t>(row) * p + i], test.numbers[at.number++], sign * side);
        sign = 1;
        break;
      }
      case KAV_TEST_MINUS:
        sign = -sign;
        break;
      case KAV_TEST_CONSTANT:
        add_signed(test.rhs[row], test.numbers[at.number++], sign * side);
        sign = 1;
        break;
      case KAV_TEST_EQUALS:
        if (before_equals) {
          saved = at;
          side = -1;
          before_equals = false;
        } else {
          // The next row starts with the previous right-hand side.
          ++row;
          side = 1;
          at = saved;
          before_equals = true;
        }
        break;
      case KAV_TEST_END_EQUATION:
        ++row;
        side = sign = 1;
        ++at.number;
        before_equals = true;
        break;
      case KAV_TEST_COEFFICIENT:
        // A coefficient list in braces has no place in a row of L; say so
        // once per statement rather than test a hypothesis without it.
        if (!coefficients_noted) {
          service::message(kMsgCoefficientsIgnored, {service::Insert(test.labelText, static_cast<int32_t>(test.labelLen))});
          raise_rc(s, KAV_RC_WARNING);
          coefficients_noted = true;
        }
        break;
      default:  // nothing to do, or a code this compilation does not use
        break;
    }
  }
  // 0 - c rather than -c, so that a zero constant stays +0.
  for (int32_t r = 0; r < test.nRows; ++r) test.rhs[r] = 0.0 - test.rhs[r];
}

// Compiles every record, then unlinks the invalid ones.
void compile_all(ProcState &s) {
  for (TestRecord *test = s.testsHead; test; test = test->next) {
    test->invalid = 0;
    test->nRows = count_rows(*test);
    const size_t rows = static_cast<size_t>(test->nRows);
    test->coef = static_cast<double *>(
        pool_block(s.pool, rows * static_cast<size_t>(s.nModelVars) * sizeof(double) + 1, KAV_POOL_ZERO));
    test->rhs = static_cast<double *>(pool_block(s.pool, rows * sizeof(double) + 1, KAV_POOL_ZERO));
    compile_tokens(s, *test);
  }
  TestRecord *kept_tail = nullptr;
  s.maxTestRows = 0;
  for (TestRecord *test = s.testsHead, *next; test; test = next) {
    next = test->next;
    if (test->invalid) {
      --s.nTests;
      continue;
    }
    if (kept_tail) kept_tail->next = test; else s.testsHead = test;
    kept_tail = test;
    if (test->nRows > s.maxTestRows) s.maxTestRows = test->nRows;
  }
  if (kept_tail) kept_tail->next = nullptr; else s.testsHead = nullptr;
  s.testsTail = kept_tail;
}

int32_t decimal_digits(int32_t k) {
  int32_t digits = 1;
  for (; k > 9; k /= 10) ++digits;
  return digits;
}

// base for a count of at most 9, one more for every further digit.
int32_t width_by_count(int32_t count, int32_t base) { return base + decimal_digits(count) - 1; }

// Label widths and the row labels "TestPrm1", "TestPrm2", ...
void make_row_labels(ProcState &s) {
  s.testRowLabelWidth = width_by_count(s.maxTestRows, 8);
  s.testPrmNames = allocate_slots(s.pool, s.maxTestRows);
  for (int32_t k = 1; k <= s.maxTestRows; ++k) {
    ParmName &slot = s.testPrmNames[k - 1];
    const int32_t digits = decimal_digits(k);
    std::memcpy(slot.text, "TestPrm", 7);
    service::int_to_text(k, slot.text + 7, digits);
    slot.length = static_cast<int16_t>(7 + digits);
  }
}

// The message that rules out every TEST statement, or 0.
int32_t unsupported_message(const ProcState &s) {
  if (!s.covAvailable) return s.parmsKind == kParmsOnly ? kMsgNoCovariancesParms : kMsgNoCovariancesStderr;
  if (s.nClassVars != 0) return kMsgClassVariables;
  if (s.nEffects != 0 || s.linkKind != kLinkNone)
    return s.linkKind == kLinkLogit ? kMsgCumulativeLogit : s.linkKind == kLinkGlogit ? kMsgGeneralizedLogit : kMsgModelEffects;
  return 0;
}

}  // namespace

void compile_tests(ProcState &s) {
  collect_tests(s);
  if (s.nEffects == 0 && s.linkKind != kLinkGlogit) {
    compile_all(s);
    make_row_labels(s);
  }
  if (s.nTests == 0) return;
  if (const int32_t message = unsupported_message(s)) {
    service::message(message);
    raise_rc(s, KAV_RC_WARNING);
    s.nTests = 0;
  }
}

}  // namespace kav
