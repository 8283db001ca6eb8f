/*
** driver.cpp -- the procedure's main routine: one POOLSTATS step.
**
** The host calls procedure_main once per step.  It prepares the invocation,
** has the statements resolved into the step's ProcState, defines the run-wide
** tables, and then handles the BY groups of the main input one after another:
** the group's parameter table, the one reader that fits the input kind and the
** covariance readers, then pooling and the tables.  A reader that finds a
** fault has already said so and raised the return code; the group is skipped
** and the loop goes on.  The step ends with the highest code raised.
**
** Groups are independent: the first reader of a group releases the previous
** group's imputation records, so nothing of a finished group is read again and
** memory does not grow with the number of groups.
*/
#include "module/procedure.hpp"
#include "module/shell/host.hpp"
#include "module/shell/image.hpp"
#include "module/shell/initialise.hpp"

namespace kav {

void RunTests(ProcState &s) {
  for (TestRecord *test = s.testsHead; test; test = test->next) {
    KavObject *group = OpenTestGroup(s, *test);
    WriteTestSpec(s, *test);
    TestUnivariate(s, *test);
    WriteTestVarianceInfo(s);
    WriteTestParameterEstimates(s);
    if (test_needs_matrices(*test)) TestMultivariate(s, *test);
    else TestDependentRows(s, *test);
    const int32_t k = test->nRows;
    if (test->wcov) WriteCovMatrix(s, kWCov, kLabelTestRows, k);
    if (test->bcov) WriteCovMatrix(s, kBCov, kLabelTestRows, k);
    if (test->tcov) WriteCovMatrix(s, kTCov, kLabelTestRows, k);
    if (test->mult) WriteTestMultStat(s);
    CloseTestGroup(group);
  }
}

}  // namespace kav

namespace kav::shell {
namespace {

/* The one reader of the group's main input.  Nonzero skips the group. */
int32_t read_main_input(ProcState &s) {
  if (is_type_data(s.dataKind)) return read_type_data(s);
  if (s.dataKind == kDataStdErr) return read_estimate_rows(s);
  return 0;
}

/* The parameter inputs: PARMINFO=, PARMS=, EFFECTVAR=ROWCOL, COVB= and XPXI=. */
int32_t read_parameter_inputs(ProcState &s) {
  if (s.parmsKind == kParmsNone) return 0;
  if (s.nEffects == 0 && read_parms_plain(s) != 0) return 1;
  if (s.nEffects != 0 && read_parms_effects(s) != 0) return 1;
  if (s.covbGiven && s.covbMode == kCovbParmInfo && map_parminfo(s) != 0) return 1;
  if (s.covbGiven && s.covbMode == kCovbRowCol && map_rowcol(s) != 0) return 1;
  if (s.covbGiven && read_covb(s) != 0) return 1;
  if (s.xpxiGiven && read_xpxi(s) != 0) return 1;
  return 0;
}

/* The pooled covariance matrices, their tables and the multivariate
** test; WCov, BCov, TCov in this order, then MultStat. */
void pool_and_write_covariances(ProcState &s) {
  CombineMultivariate(s);
  const int32_t switches[3] = {s.wcovOn, s.bcovOn, s.tcovOn};
  for (int32_t kind = kWCov; kind <= kTCov; ++kind) {
    if (!switches[kind - 1]) continue;
    if (s.nEffects == 0) WriteCovMatrix(s, kind, kLabelModelVars, s.nParms);
    else if (s.covbMode >= kCovbRowCol) WriteEffectCovTable(s, kind);
    else WriteCovMatrix(s, kind, kLabelParmNames, s.nParms);
  }
  if (s.multOn) WriteMultStat(s);
}

/* One BY group: its parameters, the readers, the pooling and its tables. */
void process_group(ProcState &s) {
  prepare_group(s);
  DefineVarianceInfo(s);
  DefineParameterEstimates(s);
  if (read_main_input(s) != 0) return;
  if (read_parameter_inputs(s) != 0) return;
  if (s.nImp <= 1) {
    service::message(346);
    raise_rc(s, KAV_RC_TOO_FEW_IMPUTATIONS);
    return;
  }
  WriteModelInfo(s);
  CombineUnivariate(s);
  WriteVarianceInfo(s);
  WriteParameterEstimates(s);
  if (s.covAvailable) pool_and_write_covariances(s);
  if (s.nTests != 0) RunTests(s);
}

}  // namespace

void procedure_main() {
  initialise_procedure();
  service::phase(0, 2);
  ProcState s{};
  ResolveStatements(s);
  DefineRunTables(s);
  while (service::by_next(s.inputData) > 0) process_group(s);
  reset_imputations(s);
  service::end_step(s.stepRc);
}

}  // namespace kav::shell
