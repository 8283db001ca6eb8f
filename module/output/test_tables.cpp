// Writers of the multivariate and TEST tables: MultStat for the test of all
// parameters, and per TEST statement its output group and inside it TestSpec (the
// hypotheses as written), TestVarianceInfo, TestParameterEstimates and
// TestMultStat.  Each follows the row protocol: open an instance of the
// run-wide definition, fill the shared output row, emit, close, release.
#include <cstring>

#include "module/combine/test_results.hpp"
#include "module/output/result_slots.hpp"
#include "module/output/rpx.hpp"
#include "module/procedure.hpp"
#include "module/shell/host.hpp"

namespace kav {
namespace {

constexpr int32_t kMsgGroupTitle = 9;
constexpr int32_t kGroupNameWidth = 128;

// One instance of a definition between open() and close().  Closing is
// explicit: a failing host call ends the step by unwinding, which must not
// run output calls again.
struct Instance {
  KavObject *manager;               /* the output manager */
  KavObject *definition;            /* the run-wide definition the rows go to */
  KavObject *instance;              /* returned by the opening call */

  static Instance open(ProcState &s, KavObject *definition, std::string_view template_path) {
    return {s.tables.manager, definition, rpx::open_instance(s.tables.manager, definition, template_path)};
  }
  void emit() const { rpx::emit_row(definition); }
  void close() const {
    rpx::close_instance(definition);
    rpx::release_instance(manager, instance);
  }
};

void set_slots(OutputRow &row, const MultStatResult &r) {
  row.Slot[0] = r.AvgVar;
  row.Slot[1] = r.NumDF;
  row.Slot[2] = r.DenDF;
  row.Slot[3] = r.FValue;
  row.Slot[4] = r.ProbF;
}

void emit_mult_stat(ProcState &s, KavObject *definition, std::string_view path, const MultStatResult &r) {
  const Instance instance = Instance::open(s, definition, path);
  set_slots(s.row, r);
  instance.emit();
  instance.close();
}

// TestParmText = the first (TEST Parm width) characters of row label r.
void set_row_label(ProcState &s, int32_t r) {
  char *text = s.row.TestParmText;
  std::memset(text, ' ', sizeof s.row.TestParmText);
  const size_t width = static_cast<size_t>(s.testRowLabelWidth) < sizeof s.row.TestParmText
                           ? static_cast<size_t>(s.testRowLabelWidth)
                           : sizeof s.row.TestParmText;
  std::memcpy(text, s.testPrmNames[r].text, width);
}

}  // namespace

void write_mult_stat(ProcState &s) {
  emit_mult_stat(s, s.tables.multStat, "stat.poolstats.MultStat", s.multStat);
}

void write_test_mult_stat(ProcState &s) {
  emit_mult_stat(s, s.tables.testMultStat, "stat.poolstats.TestMultStat", test_results(s).stats);
}

void write_test_spec(ProcState &s, TestRecord &test) {
  const Instance instance = Instance::open(s, s.tables.testSpec, "stat.poolstats.TestSpec");
  const int32_t p = s.nModelVars;
  for (int32_t r = 0; r < test.nRows; ++r) {
    set_row_label(s, r);
    std::memcpy(s.row.ParmVector, test.coef + static_cast<int64_t>(r) * p, sizeof(double) * static_cast<size_t>(p));
    s.row.Slot[0] = test.rhs[r];
    instance.emit();
  }
  instance.close();
}

void write_test_variance_info(ProcState &s) {
  const VarianceInfoResult &v = test_results(s).variance;
  const Instance instance = Instance::open(s, s.tables.testVarianceInfo, "stat.poolstats.TestVarianceInfo");
  for (int32_t r = 0; r < v.count; ++r) {
    set_row_label(s, r);
    put_variance_slots(s.row, v, r, s.nImp);
    instance.emit();
  }
  instance.close();
}

void write_test_parameter_estimates(ProcState &s) {
  const ParameterEstimatesResult &e = test_results(s).estimates;
  const Instance instance = Instance::open(s, s.tables.testParameterEstimates, "stat.poolstats.TestParameterEstimates");
  for (int32_t r = 0; r < e.count; ++r) {
    set_row_label(s, r);
    put_estimate_slots(s.row, e, r);
    instance.emit();
  }
  instance.close();
}

// Opens the statement's output group: "<message 9><label>".
KavObject *open_test_group(ProcState &s, const TestRecord &test) {
  char name[kGroupNameWidth];
  std::memset(name, ' ', sizeof name);
  const std::string_view title = service::message_text(kMsgGroupTitle);
  const std::string_view label = test_label(test);
  const size_t title_length = title.size() < sizeof name ? title.size() : sizeof name;
  const size_t label_length = label.size() < sizeof name - title_length ? label.size() : sizeof name - title_length;
  std::memcpy(name, title.data(), title_length);
  std::memcpy(name + title_length, label.data(), label_length);
  const std::string_view group_name(name, title_length + label_length);

  KavObject *manager = s.tables.manager;
  rpx::Attrs properties;
  properties.unfilled().integer(KAV_AN_PROPERTY, KAV_PROPERTY_GROUP_TITLE).integer(KAV_AN_MINUS_ONE, -1).handle(KAV_AN_MANAGER_LABEL, rpx::name(group_name));
  rpx::invoke(manager, KAV_SEL_MANAGER_PROPERTIES, properties);
  rpx::Attrs level;
  level.unfilled().integer(KAV_AN_LEVEL, 3);
  rpx::invoke(manager, KAV_SEL_MANAGER_PROPERTIES, level);
  service::svc105();

  KavObject *group = nullptr;
  rpx::Attrs open;
  open.object(KAV_AN_CREATED, &group)
      .handle(KAV_AN_NAME, rpx::name(label))
      .integer(KAV_AN_WIDTH, s.testParmLabelWidth)
      .text(KAV_AN_GROUP_VARIABLE, "Test")
      .handle(KAV_AN_LABEL, rpx::name(label))
      .integer_high(KAV_AN_GROUP_ONE, 1)
      .integer(KAV_AN_GROUP_ORDINAL, static_cast<int32_t>(test.ordinal));
  rpx::invoke(manager, KAV_SEL_OPEN_GROUP, open);
  return group;
}

void close_test_group(KavObject *group) { rpx::close_group(group); }

}  // namespace kav
