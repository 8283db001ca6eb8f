/*
** setup.cpp -- run set-up: the parsed statements become the step's ProcState.
**
** Set-up runs once per step, before the first BY group.  It decides the input
** kind (DATA= of TYPE COV/CORR/EST, DATA= with STDERR variables, or PARMS=,
** possibly with COVB=/XPXI=/PARMINFO=), enforces the rules that tie the options
** together, collects the model, CLASS and STDERR names, has every input
** variable looked up and bound (bindings.cpp), and allocates what the readers,
** the pooling and the tables share.  A fatal rule issues its message and ends
** the step (the call does not return); a warning raises stepRc to 4 and set-up
** goes on.  The steps run in a fixed order because later rules read what the
** earlier ones decided.
*/
#include <cstring>

#include "module/procedure.hpp"
#include "module/shell/host.hpp"
#include "module/syntax/grammar.hpp"

namespace kav {
namespace {

using service::fail;
using service::Insert;

void warn(ProcState &s, int32_t number, std::initializer_list<Insert> inserts = {}) {
  service::message(number, inserts);
  raise_rc(s, KAV_RC_WARNING);
}

bool proc_flag(const KavStatement *proc, int byte, uint8_t bit) { return (proc->proc_flags[byte] & bit) != 0; }

/* The name slots of a name list (VAR, CLASS) in list order. */
void read_name_list(const KavNameChunk *list, int32_t n, ParmName *slots) {
  for (int32_t i = 0; i < n; ++i) {
    const char *text = nullptr;
    int32_t length = 0;
    if (kav_name_list_item(list, i, &text, &length) == 0) set_name(slots[i], text, length);
  }
}

/* The kind of a DATA= (or default) data set from its TYPE; 0 when none fits. */
DataKind data_kind_of(const char type[8], int32_t nStderr) {
  if (std::memcmp(type, "COV     ", 8) == 0) return kDataCov;
  if (std::memcmp(type, "CORR    ", 8) == 0) return kDataCorr;
  if (std::memcmp(type, "EST     ", 8) == 0) return kDataEst;
  return nStderr > 0 ? kDataStdErr : kDataNone;
}

void parse(ProcState &s) {
  KavGrammarDescriptor *grammar = syntax::build_grammar_descriptor();
  syntax::parse_step_statements(grammar);
  auto *context = static_cast<KavProcContext *>(service::task_current()->proc->context);
  if (context->parse_error != 0) service::end_step(context->parse_error);
  s.stmtList = context->statements;
  s.procOptions = static_cast<const KavProcOptions *>(s.stmtList->options);
}

/* The main input and its kind.  Returns the STDERR count in force. */
int32_t resolve_main_input(ProcState &s) {
  const KavStatement *proc = s.stmtList;
  const KavProcOptions *o = s.procOptions;
  s.inputData = o->data.ds;
  char type[8];
  std::memset(type, ' ', sizeof type);
  service::ds_info(s.inputData, KAV_DS_TYPE, type);
  int32_t nStderr = o->n_stderr;
  if (proc_flag(proc, 0, KAV_PROC0_DATA)) {
    s.dataKind = data_kind_of(type, nStderr);
    if (s.dataKind == kDataNone) fail(277, {Insert(type, 8)}, KAV_END_INVALID_INPUT);
  } else if (proc_flag(proc, 0, KAV_PROC0_PARMS)) {
    s.parmsKind = kParmsOnly;
    if (proc_flag(proc, 2, KAV_PROC2_CLASSVAR_LEVEL)) s.classVarMode = kClassVarLevel;
    if (proc_flag(proc, 2, KAV_PROC2_CLASSVAR_CLASSVAL)) s.classVarMode = kClassVarClassVal;
    if (proc_flag(proc, 2, KAV_PROC2_LINK_LOGIT)) s.linkKind = kLinkLogit;
    if (proc_flag(proc, 2, KAV_PROC2_LINK_GLOGIT)) s.linkKind = kLinkGlogit;
    if (nStderr > 0) {
      warn(s, 310);
      nStderr = 0;
    }
  } else {
    s.dataKind = data_kind_of(type, nStderr);
    if (s.dataKind == kDataNone) s.parmsKind = kParmsOnly;
  }
  return nStderr;
}

/* COVB=, XPXI= and PARMINFO=. */
void resolve_cov_inputs(ProcState &s) {
  const KavStatement *proc = s.stmtList;
  const KavProcOptions *o = s.procOptions;
  const bool covb = proc_flag(proc, 0, KAV_PROC0_COVB);
  const bool xpxi = proc_flag(proc, 0, KAV_PROC0_XPXI);
  const bool parminfo = proc_flag(proc, 0, KAV_PROC0_PARMINFO);
  if (covb) { s.covData = o->covb.ds; s.covbGiven = 1; }
  if (xpxi) { s.covData = o->xpxi.ds; s.xpxiGiven = 1; }
  if (covb && xpxi) fail(287, {}, KAV_END_INVALID_INPUT);
  if (parminfo && xpxi) fail(288, {}, KAV_END_INVALID_INPUT);
  if (parminfo && !covb) fail(289, {}, KAV_END_INVALID_INPUT);
  if (!covb && !xpxi) return;
  s.covbMode = kCovbStacking;
  if (proc_flag(proc, 3, KAV_PROC3_EFFECTVAR_ROWCOL)) s.covbMode = kCovbRowCol;
  if (parminfo) { s.covbMode = kCovbParmInfo; s.parmInfoData = o->parminfo.ds; }
  if (s.parmsKind == kParmsNone) fail(286, {}, KAV_END_INVALID_INPUT);
  s.parmsKind = xpxi ? kParmsXpxi : kParmsCovb;
}

/* The CLASS statement. */
void resolve_class(ProcState &s, int32_t nStderr) {
  s.nClassVars = s.procOptions->n_class;
  if (s.nClassVars == 0) return;
  if (nStderr > 0) fail(308, {}, KAV_END_OUT_OF_RANGE);
  if (s.parmsKind == kParmsNone) fail(309, {}, KAV_END_OUT_OF_RANGE);
  const int32_t n = s.nClassVars;
  const size_t count = static_cast<size_t>(n);
  s.classVarNames = allocate_slots(s.pool, n);
  read_name_list(s.procOptions->class_names, n, s.classVarNames);
  s.levelTrees = static_cast<KavTreeNode **>(pool_block(s.pool, sizeof(void *) * count, KAV_POOL_BLOCK_ZERO));
  s.spareNodes = static_cast<KavTreeNode **>(pool_block(s.pool, sizeof(void *) * count, KAV_POOL_BLOCK_ZERO));
  s.classNumValues = static_cast<double *>(pool_block(s.pool, sizeof(double) * count, KAV_POOL_BLOCK_ZERO));
  s.classFmtValues = static_cast<char **>(pool_block(s.pool, sizeof(char *) * count, KAV_POOL_BLOCK_ZERO));
  for (size_t c = 0; c < count; ++c) {
    s.classFmtValues[c] = static_cast<char *>(pool_block(s.pool, kValueWidth, KAV_POOL_BLOCK));
    std::memset(s.classFmtValues[c], ' ', kValueWidth);
  }
  s.classVarLen = static_cast<int32_t *>(pool_block(s.pool, sizeof(int32_t) * count, KAV_POOL_BLOCK_ZERO));
  s.levelCounts = static_cast<int32_t *>(pool_block(s.pool, sizeof(int32_t) * count, KAV_POOL_BLOCK_ZERO));
}

/* VAR or MODELEFFECTS.  Returns the analysis slots (null for VAR). */
ParmName *resolve_model_variables(ProcState &s, int32_t nStderr) {
  s.nModelVars = s.procOptions->n_var;
  if (s.nModelVars != 0) service::message(3);
  s.nEffectTerms = service::parse_list_count(&s.procOptions->model_effects);
  ParmName *slots = nullptr;
  if (s.nModelVars != 0 && s.nEffectTerms != 0) fail(280, {}, KAV_END_INVALID_INPUT);
  if (s.nEffectTerms != 0) {
    slots = allocate_slots(s.pool2, s.nEffectTerms);
    const int32_t repeated = analyze_model_effects(s, slots);
    if (s.linkKind == kLinkLogit && s.hasIntercept == 0) s.linkKind = kLinkNone;
    if (nStderr > 0) {
      if (s.nEffects != 0) fail(s.nClassVars > 0 ? 281 : 282, {}, KAV_END_INVALID_INPUT);
      if (repeated >= 0)
        fail(283, {Insert(slots[repeated].text, slots[repeated].length)}, KAV_END_INVALID_INPUT);
    }
  }
  if (s.nModelVars == 0) fail(279, {}, KAV_END_INVALID_INPUT);
  return slots;
}

/* The name arrays; the five slots of one index share a 160-byte block. */
void allocate_name_arrays(ProcState &s, ParmName *analysisSlots) {
  const int32_t seen = s.nModelVars > s.nEffects ? s.nModelVars : s.nEffects;
  s.effectSeen = static_cast<int32_t *>(pool_block(s.pool, sizeof(int32_t) * static_cast<size_t>(seen), KAV_POOL_BLOCK_ZERO));
  if (s.xpxiGiven && s.nEffects != 0) fail(294, {}, KAV_END_INVALID_INPUT);
  s.nNameSlots = s.nModelVars;
  if (s.parmsKind > kParmsOnly) {
    const int32_t covVars = variable_count_of(s.covData);
    if (covVars > s.nNameSlots) s.nNameSlots = covVars;
  }
  const int32_t n = s.nNameSlots;
  const size_t count = static_cast<size_t>(n);
  s.modelVarNums = static_cast<int32_t *>(pool_block(s.pool, sizeof(int32_t) * count, KAV_POOL_BLOCK_ZERO));
  ParmName **arrays[5] = {&s.modelVarNames, &s.prmColNames, &s.colColNames, &s.parmNames, &s.parmNamesAlt};
  for (ParmName **a : arrays) *a = static_cast<ParmName *>(pool_block(s.pool, sizeof(ParmName) * count, KAV_POOL_BLOCK_ZERO));
  for (size_t i = 0; i < count; ++i) {
    char *block = static_cast<char *>(pool_block(s.pool, 160, KAV_POOL_BLOCK));
    std::memset(block, ' ', 160);
    for (int k = 0; k < 5; ++k) (*arrays[k])[i] = ParmName{0, block + KAV_NAME_WIDTH * k};
  }
  if (analysisSlots) {
    for (int32_t i = 0; i < s.nModelVars; ++i)
      set_name(s.modelVarNames[i], analysisSlots[i].text, analysisSlots[i].length);
    service::pool_free(s.pool2, analysisSlots[0].text);
    service::pool_free(s.pool2, analysisSlots);
  } else {
    read_name_list(s.procOptions->var_names, s.nModelVars, s.modelVarNames);
  }
  s.nParms = s.nCovCols = s.nModelVars;
}

/* Which model variables are CLASS variables.  Returns the width of the longest
** continuous name, at least 8. */
int32_t split_class_continuous(ProcState &s) {
  // Indexed by model variable, and by CLASS variable: a CLASS statement may
  // name more variables than the model has.
  const size_t count = static_cast<size_t>(s.nModelVars);
  const size_t classes = static_cast<size_t>(s.nClassVars);
  int32_t **per_model[3] = {&s.modelVarClassIdx, &s.modelVarContIdx, &s.contModelIdx};
  int32_t **per_class[2] = {&s.classIsNumeric, &s.classVarModelIdx};
  for (int32_t **a : per_model) *a = static_cast<int32_t *>(pool_block(s.pool, sizeof(int32_t) * count, KAV_POOL_BLOCK_ZERO));
  for (int32_t **a : per_class) *a = static_cast<int32_t *>(pool_block(s.pool, sizeof(int32_t) * classes, KAV_POOL_BLOCK_ZERO));
  for (size_t i = 0; i < count; ++i) s.modelVarClassIdx[i] = s.modelVarContIdx[i] = s.contModelIdx[i] = -1;
  for (size_t c = 0; c < classes; ++c) s.classVarModelIdx[c] = -1;
  int32_t next = 0, w = 8;
  for (int32_t i = 0; i < s.nModelVars; ++i) {
    const ParmName &name = s.modelVarNames[i];
    int32_t c = -1;
    for (int32_t k = 0; k < s.nClassVars && c < 0; ++k)
      if (names_equal(s.classVarNames[k], name.text, name.length)) c = k;
    if (c >= 0) {
      s.modelVarClassIdx[i] = c;
      s.classVarModelIdx[c] = i;
    } else {
      s.modelVarContIdx[i] = next;
      s.contModelIdx[next++] = i;
      if (name.length > w) w = name.length;
    }
  }
  return w;
}

/* The STDERR variables, paired with the model variables by position. */
void resolve_stderr(ProcState &s, int32_t nStderr) {
  if (nStderr == 0) return;
  if (nStderr != s.nModelVars) fail(284, {}, KAV_END_INVALID_INPUT);
  s.stderrVarNums = static_cast<int32_t *>(
      pool_block(s.pool, sizeof(int32_t) * static_cast<size_t>(nStderr), KAV_POOL_BLOCK_ZERO));
  s.stderrVarNames = allocate_slots(s.pool, nStderr);
  for (int32_t i = 0; i < nStderr; ++i) {
    s.stderrVarNums[i] = s.procOptions->stderr_vars[i];
    KavVarRecord record{};
    service::var_info(s.inputData, s.stderrVarNums[i], &record);
    set_name(s.stderrVarNames[i], record.name, record.name_length);
    if (record.type == KAV_VAR_CHARACTER)
      fail(295, {Insert(record.name, record.name_length), Insert("STDERR")}, KAV_END_INVALID_INPUT);
  }
}

/* The two result records, and the work space of a plain model. */
void allocate_results(ProcState &s) {
  s.varianceResult = static_cast<VarianceInfoResult *>(pool_block(s.pool, sizeof(VarianceInfoResult), KAV_POOL_BLOCK));
  s.estimatesResult =
      static_cast<ParameterEstimatesResult *>(pool_block(s.pool, sizeof(ParameterEstimatesResult), KAV_POOL_BLOCK_ZERO));
  std::memset(s.varianceResult, 0, sizeof(VarianceInfoResult));
  if (s.nEffects == 0 && s.linkKind == kLinkNone) {
    s.nParms = s.nModelVars;
    if (allocate_parameter_storage(s) != 0) service::end_step(KAV_END_INVALID_INPUT);
  }
}

/* Options: ALPHA=, EDF=, THETA0=. */
void resolve_options(ProcState &s) {
  const KavProcOptions *o = s.procOptions;
  s.alpha = 0.05;
  if (o->alpha_given) {
    s.alpha = o->alpha;
    if (!(s.alpha > 0.0 && s.alpha < 1.0)) fail(200, {Insert("ALPHA=")}, KAV_END_OUT_OF_RANGE);
  }
  s.edf = missing_value();
  if (o->edf_given) {
    s.edf = o->edf;
    if (!(s.edf > 0.0)) fail(201, {}, KAV_END_OUT_OF_RANGE);
  }
  s.nTheta0 = o->n_theta0;
  s.theta0Values = static_cast<double *>(
      pool_block(s.pool, sizeof(double) * static_cast<size_t>(s.nTheta0 > 0 ? s.nTheta0 : 1), KAV_POOL_BLOCK_ZERO));
  for (int32_t i = 0; i < s.nTheta0; ++i) s.theta0Values[i] = o->theta0[i];
}

/* The output switches; a table the input cannot give is a warning. */
void resolve_output_switches(ProcState &s) {
  const KavStatement *proc = s.stmtList;
  s.covAvailable = (s.parmsKind == kParmsOnly || s.dataKind == kDataStdErr) ? 0 : 1;
  struct Request {
    bool requested;
    const char *option;
    int32_t *on;
  };
  const Request requests[3] = {
      {proc_flag(proc, 0, KAV_PROC0_WCOV), "WCOV", &s.wcovOn},
      {proc_flag(proc, 0, KAV_PROC0_BCOV), "BCOV", &s.bcovOn},
      {proc_flag(proc, 1, KAV_PROC1_TCOV), "TCOV", &s.tcovOn},
  };
  for (const Request &r : requests) {
    if (!r.requested) continue;
    if (s.parmsKind == kParmsOnly) warn(s, 298, {Insert(r.option)});
    else if (s.dataKind == kDataStdErr) warn(s, 299, {Insert(r.option)});
    else *r.on = 1;
  }
  if (proc_flag(proc, 1, KAV_PROC1_MULT)) {
    if (s.parmsKind == kParmsOnly) warn(s, 296);
    else if (s.dataKind == kDataStdErr) warn(s, 297);
    else s.multOn = 1;
  }
}

/* Column widths and output buffers. */
void resolve_output_widths(ProcState &s, int32_t w) {
  const int32_t desc84 = static_cast<int32_t>(service::message_text(84).size());
  const int32_t desc95 = static_cast<int32_t>(service::message_text(95).size());
  s.descWidth = desc84 > desc95 ? desc84 : desc95;
  if (s.descWidth > KAV_NAME_WIDTH) s.descWidth = KAV_NAME_WIDTH;
  s.nameWidth = w;
  if (s.nEffects != 0) {
    s.nameWidth = 0;
    for (int32_t e = 0; e < s.nEffects; ++e)
      if (s.effectNameLen[e] > s.nameWidth) s.nameWidth = s.effectNameLen[e];
  }
  if (s.nameWidth > KAV_NAME_WIDTH) s.nameWidth = KAV_NAME_WIDTH;
}

}  // namespace

void resolve_statements(ProcState &s) {
  s = ProcState{};
  parse(s);
  s.pool = service::pool_create();
  s.pool2 = service::pool_create();
  s.groupPool = service::pool_create();
  s.stepRc = 0;
  s.nResp = 1;

  const int32_t nStderr = resolve_main_input(s);
  resolve_cov_inputs(s);
  resolve_class(s, nStderr);
  ParmName *analysisSlots = resolve_model_variables(s, nStderr);
  allocate_name_arrays(s, analysisSlots);
  const int32_t w = split_class_continuous(s);
  if (s.nEffects != 0 || s.linkKind != kLinkNone || s.nClassVars != 0) check_effect_model(s);
  if (s.nEffects != 0 || s.linkKind != kLinkNone) build_effects(s);
  resolve_stderr(s, nStderr);
  find_parm_name_columns(s);
  find_main_input_variables(s);
  allocate_results(s);
  find_parminfo_variables(s);
  find_cov_variables(s);
  allocate_row_buffer(s);
  resolve_options(s);
  resolve_output_switches(s);
  resolve_output_widths(s, w);
  bind_inputs(s);
  /* TEST statements are compiled last, once the switches above are known. */
  compile_tests(s);
}

}  // namespace kav
