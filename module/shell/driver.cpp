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
** Groups are independent: the first reader of a group empties the list of
** imputation records (they are kept to be filled again), so nothing of a
** finished group is read again and memory does not grow with the number of
** groups.
*/
#include "module/procedure.hpp"
#include "module/shell/host.hpp"
#include "module/shell/image.hpp"
#include "module/shell/initialise.hpp"

namespace kav {

void run_tests(ProcState &s) {
  for (TestRecord *test = s.testsHead; test; test = test->next) {
    KavObject *group = open_test_group(s, *test);
    write_test_spec(s, *test);
    test_univariate(s, *test);
    write_test_variance_info(s);
    write_test_parameter_estimates(s);
    if (test_needs_matrices(*test)) test_multivariate(s, *test);
    else test_dependent_rows(s, *test);
    const int32_t k = test->nRows;
    if (test->wcov) write_cov_matrix(s, kWCov, kLabelTestRows, k);
    if (test->bcov) write_cov_matrix(s, kBCov, kLabelTestRows, k);
    if (test->tcov) write_cov_matrix(s, kTCov, kLabelTestRows, k);
    if (test->mult) write_test_mult_stat(s);
    close_test_group(group);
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
  combine_multivariate(s);
  const int32_t switches[3] = {s.wcovOn, s.bcovOn, s.tcovOn};
  for (int32_t kind = kWCov; kind <= kTCov; ++kind) {
    if (!switches[kind - 1]) continue;
    if (s.nEffects == 0) write_cov_matrix(s, kind, kLabelModelVars, s.nParms);
    else if (s.covbMode >= kCovbRowCol) write_effect_cov_table(s, kind);
    else write_cov_matrix(s, kind, kLabelParmNames, s.nParms);
  }
  if (s.multOn) write_mult_stat(s);
}

/* One BY group: its parameters, the readers, the pooling and its tables. */
void process_group(ProcState &s) {
  prepare_group(s);
  define_variance_info(s);
  define_parameter_estimates(s);
  if (read_main_input(s) != 0) return;
  if (read_parameter_inputs(s) != 0) return;
  if (s.nImp <= 1) {
    service::message(346);
    raise_rc(s, KAV_RC_TOO_FEW_IMPUTATIONS);
    return;
  }
  write_model_info(s);
  combine_univariate(s);
  write_variance_info(s);
  write_parameter_estimates(s);
  if (s.covAvailable) pool_and_write_covariances(s);
  if (s.nTests != 0) run_tests(s);
}

}  // namespace

void procedure_main() {
  initialise_procedure();
  service::phase(0, 2);
  ProcState s{};
  resolve_statements(s);
  define_run_tables(s);
  while (service::by_next(s.inputData) > 0) process_group(s);
  reset_imputations(s);
  service::end_step(s.stepRc);
}

}  // namespace kav::shell
