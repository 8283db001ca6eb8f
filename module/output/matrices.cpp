// The common form of the covariance matrix tables: a pooled within, between
// or total covariance matrix handed to the host's matrix output in one call,
// with the same labels for its rows and columns.
//
// The matrices of the parameters are labelled with the model variables'
// names (plain models) or the parameter names (effect models; the Prm
// column names with PARMINFO=); the matrices of a TEST statement with its
// row labels TestPrm1, TestPrm2, ...  The label array holds one 32-character
// blank-padded slot per row, of which the first `width` characters count.
#include <cstring>

#include "module/combine/test_results.hpp"
#include "module/output/rpx.hpp"
#include "module/procedure.hpp"
#include "module/shell/host.hpp"

namespace kav {
namespace {

constexpr int32_t kLabelSlot = KAV_NAME_WIDTH;
constexpr std::string_view kMatrixTemplate = "stat.poolstats.Matrix";

struct LabelSource {
  const ParmName *names;            /* the labels */
  const int32_t *index;             /* [order] label of row i: names[index[i]]; nullptr: names[i] */
  int32_t width;                    /* characters of each label shown, 1..32 */
};

const ParmName &label_of(const LabelSource &labels, int32_t i) { return labels.names[labels.index ? labels.index[i] : i]; }

int32_t longest_name(const LabelSource &labels, int32_t n) {
  int32_t width = 0;
  for (int32_t i = 0; i < n; ++i)
    if (label_of(labels, i).length > width) width = label_of(labels, i).length;
  return width;
}

LabelSource label_source(const ProcState &s, int32_t label_set, int32_t order) {
  switch (label_set) {
    case kLabelModelVars:
      return {s.modelVarNames, nullptr, s.nameWidth};
    case kLabelParmNames: {
      /* With PARMINFO= a parameter's row is labelled with the Prm column
      ** mapped to it, which need not be the column of the same position. */
      LabelSource labels = s.covbMode != kCovbStacking ? LabelSource{s.prmColNames, s.covColOfParm, 0}
                                           : LabelSource{s.parmNames, nullptr, 0};
      labels.width = longest_name(labels, order);
      return labels;
    }
    default:
      return {s.testPrmNames, nullptr, s.testRowLabelWidth};
  }
}

KavMemPool *label_pool(ProcState &s) { return s.groupPool ? s.groupPool : s.pool; }

// One blank 32-character slot per row with the first width characters of
// its label.
char *label_array(ProcState &s, const LabelSource &labels, int32_t order) {
  KavMemPool *pool = label_pool(s);
  const size_t bytes = static_cast<size_t>(order) * kLabelSlot;
  char *array = static_cast<char *>(pool_block(pool, bytes > 0 ? bytes : 1, 0));
  std::memset(array, ' ', bytes);
  const int32_t width = labels.width < kLabelSlot ? labels.width : kLabelSlot;
  for (int32_t i = 0; i < order; ++i) std::memcpy(array + static_cast<size_t>(i) * kLabelSlot, label_of(labels, i).text, width);
  return array;
}

const double *matrix_of(ProcState &s, int32_t kind, int32_t label_set) {
  if (label_set == kLabelTestRows) {
    const TestResults &t = test_results(s);
    return kind == kWCov ? t.within : kind == kBCov ? t.between : t.total;
  }
  return kind == kWCov ? s.wcovMatrix : kind == kBCov ? s.bcovMatrix : s.tcovMatrix;
}

std::string_view table_name(int32_t kind, int32_t label_set) {
  static constexpr std::string_view kNames[2][3] = {{"WCov", "BCov", "TCov"}, {"TestWCov", "TestBCov", "TestTCov"}};
  return kNames[label_set == kLabelTestRows ? 1 : 0][kind - 1];
}

int32_t label_number(int32_t kind) { return 54 + kind; }  // 55 WCov, 56 BCov, 57 TCov

}  // namespace

void write_cov_matrix(ProcState &s, int32_t kind, int32_t labelSet, int32_t order) {
  const LabelSource labels = label_source(s, labelSet, order);
  char *array = label_array(s, labels, order);
  const int32_t label = label_number(kind);
  rpx::Attrs a;
  a.handle(KAV_AN_GROUP, rpx::name(kMatrixTemplate))
      .handle(KAV_AN_NAME, rpx::name(table_name(kind, labelSet)))
      .handle(KAV_AN_LABEL, rpx::label(label))
      .matrix(KAV_AN_MATRIX_VALUES, matrix_of(s, kind, labelSet))
      .integer(KAV_AN_MATRIX_ZERO, 0)
      .integer(KAV_AN_MATRIX_ROWS, order)
      .integer(KAV_AN_MATRIX_COLUMNS, order)
      .text(KAV_AN_MATRIX_STORAGE, "sa")
      .labels(KAV_AN_ROW_LABELS, array)
      .integer(KAV_AN_ROW_LABEL_WIDTH, labels.width)
      .integer(KAV_AN_ROW_LABEL_DISTANCE, kLabelSlot)
      .labels(KAV_AN_COLUMN_LABELS, array)
      .integer(KAV_AN_COLUMN_LABEL_WIDTH, labels.width)
      .integer(KAV_AN_COLUMN_LABEL_DISTANCE, kLabelSlot)
      .integer(KAV_AN_MATRIX_TWO, 2)
      .handle(KAV_AN_MATRIX_LABEL, rpx::label(label))
      .integer(KAV_AN_MATRIX_ONE, 1)
      .integer(KAV_AN_MATRIX_ONE_B, 1);
  rpx::invoke(s.tables.manager, KAV_SEL_MATRIX, a);
  // The host takes the whole matrix in this one call; released at once so
  // that thousands of BY groups do not pile up label arrays.
  service::pool_free(label_pool(s), array);
}

}  // namespace kav
