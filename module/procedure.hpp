/*
** procedure.hpp -- every routine of the procedure that another folder calls.
**
** The driver (shell/driver.cpp) runs one step as a fixed sequence of these
** calls: set-up once, the run-wide tables, then per BY group the group's
** parameter table, one reader for the main input, the covariance readers, the
** pooling and the writers.  Each routine takes the step's ProcState.
**
** Conventions of the results:
**   - a reader returns 0 when the group's imputation list is complete, 1 when
**     the group must be skipped (it has issued its message and raised stepRc);
**   - a fatal condition never returns: it issues its message and ends the
**     step through kav::service::end_step;
**   - "no result" routines return void.
*/
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "module/input/response_layout.hpp"
#include "module/syntax/proc_state.hpp"

namespace kav {

/* ---------------------------------------------------------- run set-up */

/* Turns the parsed statements into the run's state; ends the step on any
** fatal rule.  Called once per step, before the first BY group. */
void resolve_statements(ProcState &s);

/* Compiles every TEST statement into L and c; may drop them with a warning. */
void compile_tests(ProcState &s);

/* Reads the MODELEFFECTS tokens into distinct names (slots has room for
** nEffectTerms names); sets nModelVars, nEffects, hasIntercept, and shrinks
** the CLASS list.  Returns the slot of the last repeated name, or -1. */
int32_t analyze_model_effects(ProcState &s, ParmName *slots);

/* Builds the CLASS records and one effect record per effect; returns 0. */
int32_t build_effects(ProcState &s);

/* Fills one effect record from the cross counts and nest flags of its names;
** returns 1 when a nested variable is not a CLASS variable, else 0. */
int32_t build_one_effect(ProcState &s, EffectRecord *record, int32_t index, int32_t *crossCounts,
                       int32_t *nestFlags);

/* Set-up checks of effect models that the grammar allows but the model
** cannot carry (ends the step with a message when one applies). */
void check_effect_model(ProcState &s);

/* Input look-up and read bindings, in the order set-up runs them. */
void find_parm_name_columns(ProcState &s);     /* parameter-name columns of PARMS=, COVB=, XPXI= */
void find_main_input_variables(ProcState &s);  /* every variable the main input needs */
void find_parminfo_variables(ProcState &s);    /* PARMINFO= variables */
void find_cov_variables(ProcState &s);         /* COVB= or XPXI= variables and covariance columns */
void allocate_row_buffer(ProcState &s);        /* rowValues */
void bind_inputs(ProcState &s);                /* the read bindings of every input */

/* Number of variables of a data set (ds_info item 95). */
int32_t variable_count_of(KavDataSet *ds);

/* ---------------------------------------------------------- the BY group */

/* The group's parameter table, storage and THETA0 values, before any reader. */
void prepare_group(ProcState &s);

/* Sizes and allocates the per-parameter work space for p = nParms; releases
** the previous group's second-pool blocks.  Returns 0, nonzero on failure. */
int32_t allocate_parameter_storage(ProcState &s);

/* Effect-model steps of prepare_group (class levels, response levels, the
** intercept, the parameter count, the parameter names, the COVB= columns). */
void collect_class_levels(ProcState &s);
void collect_response_levels(ProcState &s);
void find_intercept(ProcState &s);
int32_t count_parameters(ProcState &s);
void build_parameter_names(ProcState &s);
void bind_covb_effect_columns(ProcState &s);

/* THETA0= values per parameter. */
void assign_theta0(ProcState &s);

/* ---------------------------------------------------------- readers */

/* Row loop: reads the next row of the current BY group of ds into the
** fields bound by binding.  False at the end of the group.  A parameter
** text "(Intercept)" (R's spelling) is read as Intercept. */
bool next_row(ProcState &s, KavDataSet *ds, KavBinding *binding);

/* The variable number of the column of parameter `name` in a covariance data
** set: the column of that name, or for Intercept R's "(Intercept)"; 0 when
** there is neither. */
int32_t parameter_column(KavDataSet *ds, std::string_view name);

/* True when the current row has no imputation number; the first such row
** of the group issues message 348 and raises stepRc to 4. */
bool imputation_missing(ProcState &s);

/* The imputation number of the current row: trunc(impValue + 0.1). */
int32_t row_imputation(const ProcState &s);

/* Starts the group's imputation list empty (the first reader of a group); the
** records it held are kept for new_imputation to hand out again. */
void reset_imputations(ProcState &s);

/* Appends a new record numbered m, all values missing; it becomes current. */
ImputationResult *new_imputation(ProcState &s, int32_t m);

/* The record the current row's values go to: a new one when m > nImp. */
ImputationResult *record_for_row(ProcState &s, int32_t m);

/* The records must carry the numbers 1, 2, ...: else message 349 with k and
** option, stepRc >= 108, and 1. */
int32_t check_sequence(ProcState &s, std::string_view option);

/* The variance of a standard error se > 0 of parameter name in imputation
** k: se squared.  A square that leaves the range of doubles (0 from a tiny
** se, infinity from a huge one) is message 387, stepRc >= 4.  Inline, as it
** runs for every standard error read; the message is variance_out_of_range. */
void variance_out_of_range(ProcState &s, double variance, std::string_view name, int32_t k, std::string_view option);
inline double variance_of(ProcState &s, double se, std::string_view name, int32_t k, std::string_view option) {
  const double variance = se * se;
  if (variance == 0.0 || std::isinf(variance)) variance_out_of_range(s, variance, name, k, option);
  return variance;
}

/* The option name of the main input for messages: "DATA=" or "PARMS=". */
std::string_view main_option_name(const ProcState &s);

/* Effect texts of rows. */
int32_t parse_effect_text(ProcState &s, const char *text, ParsedEffect *out);
int32_t find_parameter(ProcState &s, const ParsedEffect &effect, bool positional);
int32_t find_response(ProcState &s);

int32_t read_type_data(ProcState &s);      /* DATA= TYPE=COV, CORR, EST */
int32_t read_estimate_rows(ProcState &s);  /* DATA= with STDERR */
int32_t read_parms_plain(ProcState &s);    /* PARMS=, plain model */
int32_t read_parms_effects(ProcState &s);  /* PARMS=, effect model */
int32_t map_parminfo(ProcState &s);        /* PARMINFO= Prm columns */
int32_t map_rowcol(ProcState &s);          /* EFFECTVAR=ROWCOL Row numbers */
int32_t read_covb(ProcState &s);           /* COVB= */
int32_t read_xpxi(ProcState &s);           /* XPXI= */

/* ---------------------------------------------------------- pooling */

void combine_univariate(ProcState &s);
void combine_multivariate(ProcState &s);
/* Each kept TEST statement: its tests and, inside its output group, its
** tables (the driver's sequence for TEST statements). */
void run_tests(ProcState &s);
void test_univariate(ProcState &s, TestRecord &test);
void test_multivariate(ProcState &s, TestRecord &test);
// Message 372 when the statement's rows are dependent, as test_multivariate
// would find, but without the k x k matrices of a statement that shows none.
void test_dependent_rows(ProcState &s, TestRecord &test);

/* ---------------------------------------------------------- tables */

/* Matrix kinds and label sets of the covariance tables. */
enum CovKind : int32_t { kWCov = 1, kBCov = 2, kTCov = 3 };
enum CovLabelSet : int32_t { kLabelModelVars = 1, kLabelParmNames = 2, kLabelTestRows = 3 };

void define_run_tables(ProcState &s);
void define_variance_info(ProcState &s);
void define_parameter_estimates(ProcState &s);
void define_effect_cov_table(ProcState &s, int32_t kind);

void write_model_info(ProcState &s);
void write_variance_info(ProcState &s);
void write_parameter_estimates(ProcState &s);
void write_cov_matrix(ProcState &s, int32_t kind, int32_t labelSet, int32_t order);
void write_effect_cov_table(ProcState &s, int32_t kind);
void write_mult_stat(ProcState &s);
/* A TEST statement's output group: "<message 9><label>", closed again by
** close_test_group once its tables are written. */
KavObject *open_test_group(ProcState &s, const TestRecord &test);
void close_test_group(KavObject *group);
void write_test_spec(ProcState &s, TestRecord &test);
void write_test_variance_info(ProcState &s);
void write_test_parameter_estimates(ProcState &s);
void write_test_mult_stat(ProcState &s);

/* ---------------------------------------------------------- small helpers */

/* A TEST statement's label, and whether it asks for its k x k matrices. */
inline std::string_view test_label(const TestRecord &test) {
  return {test.labelText, static_cast<size_t>(test.labelLen)};
}
inline bool test_needs_matrices(const TestRecord &test) { return test.wcov || test.bcov || test.tcov || test.mult; }

/* The host's missing double, and the module's test for a value that is
** missing: all exponent bits set, so infinities and NaNs count too (the
** kernels' has_missing_mark looks for the host's marks alone). */
inline double missing_value() { return std::bit_cast<double>(static_cast<uint64_t>(KAV_MISSING_BITS)); }
inline bool is_missing(double x) {
  uint64_t bits;
  __builtin_memcpy(&bits, &x, sizeof bits);
  return (bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull;
}

/* The characters that separate the names of an effect text ("a*b(c)"),
** which a model variable's name therefore cannot hold. */
inline bool is_effect_separator(char c) { return c == ' ' || c == '(' || c == ')' || c == '*'; }

/* stepRc = max(stepRc, code). */
inline void raise_rc(ProcState &s, int32_t code) {
  if (code > s.stepRc) s.stepRc = code;
}

/* A block of pool memory; flags as the host takes them (KAV_POOL_ZERO bit
** asks for zero fill). */
void *pool_block(KavMemPool *pool, size_t bytes, int32_t flags);

/* Binds variable number of ds as a double.  A character variable would hand
** its text bytes over as a number, so it ends the step with message 295, which
** names the variable and the option its data set came from. */
void bind_number(KavBinding *b, KavDataSet *ds, int32_t number, double *destination, std::string_view option);

/* n name slots with their own blank 32-byte buffers, all lengths 0. */
ParmName *allocate_slots(KavMemPool *pool, int32_t n);

/* A text's length without trailing blanks. */
int32_t trimmed_length(const char *text, int32_t width);

/* Blank-padded ParmName from pool memory; text copied and cut to 32. */
void set_name(ParmName &slot, const char *text, int32_t length);

/* Equal names: equal lengths and text_compare 0. */
bool names_equal(const ParmName &a, const char *text, int32_t length);

}  // namespace kav
