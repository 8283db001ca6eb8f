/*
** bindings.cpp -- finding every input variable and binding it to the run state.
**
** Set-up calls the six steps below at fixed points.  Together they check that
** each variable the chosen input kind needs exists in its data set (message
** 178 names the variable and the option the data set came from), collect the
** covariance columns of COVB= by their naming scheme (Prm..., or Col1, Col2,
** ... with Row), size the row buffer and make the read bindings; a variable
** bound as a number must be numeric (message 295 otherwise).  After this
** the readers only walk rows: each bind_fetch moves the current row's bound
** variables into their ProcState fields.
*/
#include <cstring>

#include "module/procedure.hpp"
#include "module/shell/host.hpp"

namespace kav {
namespace {

using service::fail;
using service::Insert;

// Order matters here: find_name_column lets a later entry override an earlier one, so a data set
// holding both Parameter and RowName is read by RowName. The count of five is repeated in the
// loops over nameCandidates, in the seven slots of find_parm_name_columns and in the inserts of
// message 179.
constexpr const char *kCandidates[5] = {"PARAMETER", "EFFECT", "VARIABLE", "PARM", "ROWNAME"};

// COVB= and XPXI= both arrive in covData, so messages need this to name the option the user
// actually wrote.
std::string_view cov_option(const ProcState &s) { return s.xpxiGiven ? "XPXI=" : "COVB="; }

/* The variable number of a required variable; message 178 and end when absent. */
int32_t require(KavDataSet *ds, std::string_view name, std::string_view option) {
  const int32_t number = service::var_find(ds, name);
  // Zero is var_find's answer for an absent name; real variable numbers start at 1, as the loop in
  // find_prm_columns relies on.
  if (number == 0) fail(178, {Insert(name), Insert(option)}, KAV_END_INVALID_INPUT);
  return number;
}

// The view is built from the stored length, so the text needs no terminator.
int32_t require(KavDataSet *ds, const ParmName &name, std::string_view option) {
  return require(ds, std::string_view(name.text, static_cast<size_t>(name.length)), option);
}

/* The column of a parameter in COVB= or XPXI=; message 178 and end when absent. */
int32_t require_parameter_column(KavDataSet *ds, const ParmName &name, std::string_view option) {
  const std::string_view text(name.text, static_cast<size_t>(name.length));
  // The search goes through parameter_column instead of var_find, because the text is a
  // parameter's name and need not be the column's own name.
  const int32_t number = parameter_column(ds, text);
  if (number == 0) fail(178, {Insert(text), Insert(option)}, KAV_END_INVALID_INPUT);
  return number;
}

// The number must come from a successful search, since nothing here tests for zero. The record
// starts zeroed.
KavVarRecord variable(KavDataSet *ds, int32_t number) {
  KavVarRecord record{};
  service::var_info(ds, number, &record);
  return record;
}

/* prefix followed by k in 1, 2 or 3 digits, into out (room for 16). */
std::string_view numbered(char *out, std::string_view prefix, int32_t k) {
  // The digit count is worked out first because int_to_text is given an exact width: 7 after "Col"
  // makes Col7 and 42 makes Col42. The longest prefix used, ClassVal, takes 8 characters and 3
  // digits bring it to 11, inside the 16 allowed. The returned view points into out, so it lasts
  // only as long as the caller's buffer.
  const int32_t digits = k <= 9 ? 1 : (k <= 99 ? 2 : 3);
  std::memcpy(out, prefix.data(), prefix.size());
  service::int_to_text(k, out + prefix.size(), digits);
  return std::string_view(out, prefix.size() + static_cast<size_t>(digits));
}

/* The last of the five candidate names present in ds, into slot; false when none. */
bool find_name_column(KavDataSet *ds, const ProcState &s, ParmName &slot) {
  bool found = false;
  // There is no early exit, which is what makes the last match win: with Parameter and Parm both
  // present, slot first receives PARAMETER and is then overwritten by PARM. When nothing matches,
  // slot keeps its former content.
  for (int k = 0; k < 5; ++k) {
    const ParmName &candidate = s.nameCandidates[k];
    if (service::var_find(ds, std::string_view(candidate.text, static_cast<size_t>(candidate.length))) != 0) {
      set_name(slot, candidate.text, candidate.length);
      found = true;
    }
  }
  return found;
}

void require_good_status(KavDataSet *ds) {
  int32_t status = 0;
  service::ds_info(ds, KAV_DS_STATUS, &status);
  // Only a masked status of 1 lets the step go on. The test uses the masked bits, but the step
  // ends with the whole status value.
  if ((static_cast<uint32_t>(status) & KAV_DS_STATUS_MASK) != 1) service::end_step(status);
}

/* Binds a column of CLASS levels or response values as text.  Values are
** compared whole up to kValueWidth bytes; a column with longer values could
** merge two levels that differ only past that, so the step ends naming it. */
void bind_level(KavBinding *b, KavDataSet *ds, int32_t number, char *destination, int32_t mode, std::string_view option) {
  const KavVarRecord record = variable(ds, number);
  // The limit applies to the stored length of character columns only; a numeric column passes and
  // is turned into text by the binding mode. Formatted mode matches levels by their displayed
  // value, stored mode by the raw text.
  if (record.type == KAV_VAR_CHARACTER && record.length > kValueWidth)
    fail(388, {Insert(record.name, record.name_length), Insert(option), Insert(record.length)}, KAV_END_INVALID_INPUT);
  service::bind_var(b, number, destination, KAV_BIND_TEXT256, mode);
}

// The count has to be known before the first bind_var call, so every caller adds up its columns in
// advance. A new binding in one of the bind functions therefore also needs its count raised.
KavBinding *begin(KavDataSet *ds, int32_t count) {
  KavBinding *binding = nullptr;
  if (service::bind_begin(ds, count, &binding) != 0) service::end_step(KAV_END_BINDING_FAILED);
  return binding;
}

/* The CLASS columns of PARMS= in CLASSVAR=FULL: each variable in its own column. */
void find_class_columns_full(ProcState &s) {
  for (int32_t c = 0; c < s.nClassVars; ++c) {
    const int32_t number = require(s.inputData, s.classVarNames[c], "PARMS=");
    KavVarRecord record = variable(s.inputData, number);
    // The type noted here decides later whether the variable takes one binding or two, so this
    // search has to run before numeric_class_count and the bind functions.
    s.classIsNumeric[c] = record.type == KAV_VAR_NUMERIC;
    s.classVarLen[c] = record.display_length;
  }
}

/* CLASSVAR=LEVEL (Level1..m) or CLASSVAL (ClassVal0..m-1): all CLASS variables
** share the widest of these columns. */
void find_class_columns_positional(ProcState &s) {
  const bool level = s.classVarMode == kClassVarLevel;
  int32_t widest = 0;
  for (int32_t k = 0; k < s.maxClassPerEffect; ++k) {
    char text[16];
    // Level columns count from 1 and ClassVal columns from 0: with two CLASS variables in the
    // largest effect the names are Level1 and Level2, or ClassVal0 and ClassVal1. bind_main_input
    // rebuilds the same names and must keep the same offsets.
    const std::string_view name = numbered(text, level ? "Level" : "ClassVal", level ? k + 1 : k);
    const KavVarRecord record = variable(s.inputData, require(s.inputData, name, "PARMS="));
    if (record.display_length > widest) widest = record.display_length;
  }
  // One column can hold levels of different variables from row to row, so no variable has a width
  // of its own. With display lengths 8 and 12, every CLASS variable gets 12.
  for (int32_t c = 0; c < s.nClassVars; ++c) s.classVarLen[c] = widest;
}

// Sets the label, width and, for the logit link, the variable number of the response column. A
// logit response is read from ClassVal0 and a generalized logit response from Response; without a
// link only the final width cap applies.
void find_response_column(ProcState &s) {
  if (s.linkKind == kLinkLogit) {
    const int32_t number = service::var_find(s.inputData, "ClassVal0");
    if (number == 0) fail(180, {}, KAV_END_INVALID_INPUT);
    // Eight characters are copied without a terminator; respLabelLen carries the length.
    std::memcpy(s.respLabel, "Response", 8);
    s.respLabelLen = 8;
    s.respWidth = variable(s.inputData, number).display_length;
    s.respVarNum = number;
  } else if (s.linkKind == kLinkGlogit) {
    const int32_t number = service::var_find(s.inputData, "Response");
    if (number == 0) fail(181, {}, KAV_END_INVALID_INPUT);
    KavVarRecord record = variable(s.inputData, number);
    service::var_attr_fill(s.inputData, number, &record);
    // A missing label counts as length 0 and a longer one is cut to 256. The buffer is blanked
    // first, so whatever follows a short label is spaces.
    const int32_t labelLength = record.label && record.label_length > 0
                                    ? (record.label_length < 256 ? record.label_length : 256)
                                    : 0;
    std::memset(s.respLabel, ' ', sizeof s.respLabel);
    if (labelLength > 0) std::memcpy(s.respLabel, record.label, static_cast<size_t>(labelLength));
    s.respLabelLen = static_cast<int16_t>(labelLength);
    // The width comes from the format when there is one, then from the stored length of a
    // character variable, and is otherwise 12 for a plain number.
    const bool formatted = record.format_width > 0 || record.format_given != 0;
    if (formatted) s.respWidth = record.format_width;
    else if (record.type == KAV_VAR_CHARACTER) s.respWidth = record.length;
    else s.respWidth = 12;
  }
  if (s.respWidth > KAV_NAME_WIDTH) s.respWidth = KAV_NAME_WIDTH;
}

/* The covariance columns of COVB= with PARMINFO=: every variable whose name
** begins with "Prm", in data-set order. */
void find_prm_columns(ProcState &s, int32_t nVars) {
  int32_t k = 0;
  for (int32_t number = 1; number <= nVars; ++number) {
    const KavVarRecord record = variable(s.covData, number);
    // The length test comes first so that the three-character comparison never reads past a
    // shorter name. The limit on k keeps the column numbers and names within the nNameSlots
    // entries.
    if (record.name_length >= 3 && service::text_compare(record.name, "Prm", 3) == 0 && k < s.nNameSlots) {
      s.modelVarNums[k] = number;
      set_name(s.prmColNames[k], record.name, record.name_length);
      ++k;
    }
  }
  if (k == 0) fail(292, {}, KAV_END_INVALID_INPUT);
  s.nCovCols = k;
}

/* EFFECTVAR=ROWCOL: Col1, Col2, ... up to the first one absent, and Row. */
void find_col_columns(ProcState &s, int32_t nVars) {
  int32_t k = 0;
  // The columns must be consecutive from Col1: with Col1, Col2 and Col4 present the loop stops at
  // Col3 and two columns are kept. Their order is the parameter order, so nCovCols is also the
  // last index used.
  for (; k < nVars && k < s.nNameSlots; ++k) {
    char text[16];
    const std::string_view name = numbered(text, "Col", k + 1);
    const int32_t number = service::var_find(s.covData, name);
    if (number == 0) break;
    s.modelVarNums[k] = number;
    set_name(s.colColNames[k], name.data(), static_cast<int32_t>(name.size()));
  }
  // A count of zero means that Col1 itself was not found, which is why the message names it.
  if (k == 0) fail(293, {Insert("Col1")}, KAV_END_INVALID_INPUT);
  if (service::var_find(s.covData, "Row") == 0) fail(293, {Insert("Row")}, KAV_END_INVALID_INPUT);
  s.nCovCols = k;
}

/* The number of values a covData row binds, c of the row-buffer size. */
int32_t cov_binding_count(const ProcState &s) {
  if (!s.covData) return 0;
  // The added 2 stands for _Imputation_ and the row-name column; ROWCOL adds 3 because Row is
  // bound as well. With four Col columns and two CLASS variables that makes 4 + 2 + 3 = 9. The
  // second binding of a numeric CLASS variable is not included; bind_cov_data adds it.
  if (s.xpxiGiven) return s.nModelVars + 2;
  if (s.covbMode == kCovbParmInfo) return s.nCovCols + 2;
  if (s.covbMode == kCovbRowCol) return s.nCovCols + s.nClassVars + 3;
  if (s.nEffects == 0 && s.linkKind == kLinkNone) return s.nModelVars + 2;
  // Reached for stacked COVB= with effects or a link, whose columns are not yet known by name, so
  // the total number of variables serves as an upper bound for the row buffer.
  return variable_count_of(s.covData);
}

// A numeric CLASS variable is bound twice, once as a number and once as formatted text, and this
// is the number of extra bindings that causes.
int32_t numeric_class_count(const ProcState &s) {
  int32_t n = 0;
  for (int32_t c = 0; c < s.nClassVars; ++c) n += s.classIsNumeric[c] ? 1 : 0;
  return n;
}

// Binds the main input according to its kind: a typed data set, estimates with standard errors, or
// a PARMS= table. Each branch leaves its binding in inputReader; when none applies, only the
// status is checked. The variable numbers must already have been found, as the searches repeated
// here by name do not test for zero.
void bind_main_input(ProcState &s) {
  KavDataSet *ds = s.inputData;
  if (is_type_data(s.dataKind)) {
    KavBinding *b = begin(ds, s.nModelVars + 3);
    bind_number(b, ds, service::var_find(ds, "_Imputation_"), &s.impValue, "DATA=");
    service::bind_var(b, service::var_find(ds, "_TYPE_"), s.typeValue, 8, KAV_BIND_STORED);
    service::bind_var(b, service::var_find(ds, "_NAME_"), s.rowName, KAV_BIND_TEXT256, KAV_BIND_STORED);
    for (int32_t i = 0; i < s.nModelVars; ++i) bind_number(b, ds, s.modelVarNums[i], &s.rowValues[i], "DATA=");
    service::bind_end(b);
    s.inputReader = b;
  } else if (s.dataKind == kDataStdErr) {
    // Estimates and standard errors come in equal numbers, hence twice nModelVars, and go into two
    // parallel arrays under the same index.
    KavBinding *b = begin(ds, 2 * s.nModelVars);
    for (int32_t i = 0; i < s.nModelVars; ++i) bind_number(b, ds, s.modelVarNums[i], &s.rowValues[i], "DATA=");
    for (int32_t i = 0; i < s.nModelVars; ++i) bind_number(b, ds, s.stderrVarNums[i], &s.rowStdErrValues[i], "STDERR");
    service::bind_end(b);
    s.inputReader = b;
  } else if (s.parmsKind != kParmsNone) {
    // In FULL mode three CLASS variables, one of them numeric, need 3 + 1 = 4 bindings. Without a
    // link and with StdErr present, the four fixed columns _Imputation_, parameter name, Estimate
    // and StdErr bring the total to 8.
    const int32_t classBindings =
        s.classVarMode == kClassVarFull ? s.nClassVars + numeric_class_count(s) : s.maxClassPerEffect;
    KavBinding *b = begin(ds, (s.parmsKind == kParmsCovb ? 3 : 4) + classBindings + (s.linkKind != kLinkNone ? 1 : 0));
    bind_number(b, ds, service::var_find(ds, "_Imputation_"), &s.impValue, "PARMS=");
    service::bind_var(b, service::var_find(ds, std::string_view(s.parmNameVar.text, static_cast<size_t>(s.parmNameVar.length))),
                   s.rowName, KAV_BIND_TEXT256, KAV_BIND_STORED);
    if (s.classVarMode == kClassVarFull) {
      for (int32_t c = 0; c < s.nClassVars; ++c) {
        const ParmName &name = s.classVarNames[c];
        const int32_t number = service::var_find(ds, std::string_view(name.text, static_cast<size_t>(name.length)));
        if (s.classIsNumeric[c]) bind_number(b, ds, number, &s.classNumValues[c], "PARMS=");
        bind_level(b, ds, number, s.classFmtValues[c], KAV_BIND_FORMATTED, "PARMS=");
      }
    } else {
      const bool level = s.classVarMode == kClassVarLevel;
      for (int32_t k = 0; k < s.maxClassPerEffect; ++k) {
        char text[16];
        const std::string_view name = numbered(text, level ? "Level" : "ClassVal", level ? k + 1 : k);
        // Index k is a position within the effect here, not a CLASS variable number as in FULL
        // mode, so a reader has to map it through the row's effect.
        bind_level(b, ds, service::var_find(ds, name), s.classFmtValues[k], KAV_BIND_STORED, "PARMS=");
      }
    }
    if (s.linkKind == kLinkGlogit)
      bind_level(b, ds, service::var_find(ds, "Response"), s.respValue, KAV_BIND_FORMATTED, "PARMS=");
    if (s.linkKind == kLinkLogit && s.respVarNum > 0)
      bind_level(b, ds, s.respVarNum, s.respValue, KAV_BIND_STORED, "PARMS=");
    bind_number(b, ds, service::var_find(ds, "Estimate"), &s.rowEstimate, "PARMS=");
    // The same condition decides in find_main_input_variables whether StdErr is required, and in
    // the count above whether it takes a place; the three must agree.
    if (s.parmsKind != kParmsCovb) bind_number(b, ds, service::var_find(ds, "StdErr"), &s.rowStdErr, "PARMS=");
    service::bind_end(b);
    s.inputReader = b;
  }
  require_good_status(ds);
}

// Only the PARMINFO form of COVB= has this second table. It reuses impValue, rowName and the CLASS
// value fields of the main input, so a fetch from one reader replaces what the other left there.
void bind_parminfo(ProcState &s) {
  if (s.covbMode != kCovbParmInfo || !s.parmInfoData) return;
  KavDataSet *ds = s.parmInfoData;
  KavBinding *b = begin(ds, s.nClassVars + numeric_class_count(s) + 2 + (s.parmInfoHasImp ? 1 : 0));
  if (s.parmInfoHasImp) bind_number(b, ds, service::var_find(ds, "_Imputation_"), &s.impValue, "PARMINFO=");
  service::bind_var(b, service::var_find(ds, "Parameter"), s.rowName, KAV_BIND_TEXT256, KAV_BIND_STORED);
  service::bind_var(b, service::var_find(ds, "Effect"), s.effectName, KAV_BIND_TEXT256, KAV_BIND_STORED);
  for (int32_t c = 0; c < s.nClassVars; ++c) {
    const ParmName &name = s.classVarNames[c];
    const int32_t number = service::var_find(ds, std::string_view(name.text, static_cast<size_t>(name.length)));
    /* A numeric variable also gives its formatted value: levels read from
    ** Level or ClassVal columns are texts, and match it through that. */
    if (s.classIsNumeric[c]) bind_number(b, ds, number, &s.classNumValues[c], "PARMINFO=");
    bind_level(b, ds, number, s.classFmtValues[c], s.classIsNumeric[c] ? KAV_BIND_FORMATTED : KAV_BIND_STORED,
               "PARMINFO=");
  }
  service::bind_end(b);
  s.parmInfoReader = b;
  require_good_status(ds);
  if (service::ds_compare(s.inputData, ds) == 1) fail(285, {Insert("PARMINFO=")}, KAV_END_INVALID_INPUT);
}

void bind_cov_data(ProcState &s) {
  if (!s.covData) return;
  KavDataSet *ds = s.covData;
  // The status is checked before the early return below, so that a stacked effect model, which
  // gets no binding here, is still tested.
  require_good_status(ds);
  if (service::ds_compare(s.inputData, ds) == 1) fail(285, {Insert("COVB/XPXI=")}, KAV_END_INVALID_INPUT);
  const bool effectModel = s.nEffects != 0 || s.linkKind != kLinkNone;
  if (s.covbGiven && s.covbMode == kCovbStacking && effectModel) return;  // bound per BY group, by parameter name
  const std::string_view option = cov_option(s);
  // With PARMINFO= the numeric CLASS variables are counted although no CLASS column is bound, so
  // the count is an upper bound in that case and not an exact number.
  KavBinding *b = begin(ds, cov_binding_count(s) + numeric_class_count(s));
  bind_number(b, ds, service::var_find(ds, "_Imputation_"), &s.impValue, option);
  service::bind_var(b, service::var_find(ds, std::string_view(s.covRowNameVar.text, static_cast<size_t>(s.covRowNameVar.length))),
                 s.rowName, KAV_BIND_TEXT256, KAV_BIND_STORED);
  // Stacked COVB= gets this far only for a plain model, for which find_cov_variables has stored
  // one column number per model variable.
  if (s.xpxiGiven || s.covbMode == kCovbStacking) {
    for (int32_t i = 0; i < s.nModelVars; ++i) bind_number(b, ds, s.modelVarNums[i], &s.rowValues[i], option);
  } else {
    for (int32_t k = 0; k < s.nCovCols; ++k) bind_number(b, ds, s.modelVarNums[k], &s.rowValues[k], option);
    if (s.covbMode == kCovbRowCol) {
      // Row lands in rowEstimate, the field that also takes Estimate from PARMS=. A value still
      // needed from one reader has to be saved before the other is fetched.
      bind_number(b, ds, service::var_find(ds, "Row"), &s.rowEstimate, option);
      for (int32_t c = 0; c < s.nClassVars; ++c) {
        const ParmName &name = s.classVarNames[c];
        const int32_t number = service::var_find(ds, std::string_view(name.text, static_cast<size_t>(name.length)));
        if (s.classIsNumeric[c]) bind_number(b, ds, number, &s.classNumValues[c], option);
        bind_level(b, ds, number, s.classFmtValues[c], KAV_BIND_FORMATTED, option);
      }
    }
  }
  service::bind_end(b);
  s.covReader = b;
}

}  // namespace

void bind_number(KavBinding *b, KavDataSet *ds, int32_t number, double *destination, std::string_view option) {
  const KavVarRecord record = variable(ds, number);
  // The type is tested first because the destination is a double. This is the single place where
  // message 295 is raised, so numeric columns should be bound through here and not by bind_var
  // directly.
  if (record.type == KAV_VAR_CHARACTER)
    fail(295, {Insert(record.name, record.name_length), Insert(option)}, KAV_END_INVALID_INPUT);
  service::bind_var(b, number, destination, KAV_BIND_DOUBLE, KAV_BIND_STORED);
}

int32_t variable_count_of(KavDataSet *ds) {
  int32_t n = 0;
  service::ds_info(ds, KAV_DS_VAR_COUNT, &n);
  return n;
}

// Decides which column holds the parameter names, separately for PARMS= and for COVB= or XPXI=. It
// has to run before the two searches that require parmNameVar and covRowNameVar to exist.
void find_parm_name_columns(ProcState &s) {
  // Seven slots: one for each of the two chosen names and five for the candidates.
  ParmName *slots = allocate_slots(s.pool, 7);
  s.parmNameVar = slots[0];
  s.covRowNameVar = slots[1];
  for (int k = 0; k < 5; ++k) s.nameCandidates[k] = slots[2 + k];
  if (s.parmsKind != kParmsNone) {
    for (int k = 0; k < 5; ++k)
      set_name(s.nameCandidates[k], kCandidates[k], static_cast<int32_t>(std::strlen(kCandidates[k])));
    if (!find_name_column(s.inputData, s, s.parmNameVar))
      fail(179, {Insert(kCandidates[0]), Insert(kCandidates[1]), Insert(kCandidates[2]), Insert(kCandidates[3]),
                 Insert(kCandidates[4]), Insert("PARMS=")},
           KAV_END_INVALID_INPUT);
  }
  if (s.covData) {
    if (!find_name_column(s.covData, s, s.covRowNameVar))
      fail(179, {Insert(kCandidates[0]), Insert(kCandidates[1]), Insert(kCandidates[2]), Insert(kCandidates[3]),
                 Insert(kCandidates[4]), Insert(cov_option(s))},
           KAV_END_INVALID_INPUT);
  }
}

// Finds the columns of the main input and stores their numbers, ending the step at the first one
// missing. The data set is prepared before any lookup and started only once all of them have
// succeeded.
void find_main_input_variables(ProcState &s) {
  KavDataSet *ds = s.inputData;
  service::ds_prepare(ds);
  service::ds_info(ds, KAV_DS_INFO_AREA, &s.inputInfo);
  (void)variable_count_of(ds);
  if (is_type_data(s.dataKind)) require(ds, "_Imputation_", "DATA=");
  if (s.parmsKind != kParmsNone) {
    require(ds, "_Imputation_", "PARMS=");
    require(ds, s.parmNameVar, "PARMS=");
    // maxClassPerEffect and classVarMode must be settled by now, because they determine how many
    // positional columns are looked for and under which names.
    if (s.nClassVars > 0) {
      if (s.classVarMode == kClassVarFull) find_class_columns_full(s);
      else find_class_columns_positional(s);
    }
    find_response_column(s);
    require(ds, "Estimate", "PARMS=");
    if (s.parmsKind != kParmsCovb) require(ds, "StdErr", "PARMS=");
  }
  if (s.dataKind != kDataNone)
    for (int32_t i = 0; i < s.nModelVars; ++i) s.modelVarNums[i] = require(ds, s.modelVarNames[i], "DATA=");
  if (is_type_data(s.dataKind)) {
    require(ds, "_TYPE_", "DATA=");
    require(ds, "_NAME_", "DATA=");
  }
  service::ds_start(ds);
}

// Unlike the other inputs, PARMINFO= may lack _Imputation_; parmInfoHasImp remembers this so that
// bind_parminfo counts and binds the column only when it exists.
void find_parminfo_variables(ProcState &s) {
  if (s.covbMode != kCovbParmInfo || !s.parmInfoData) return;
  KavDataSet *ds = s.parmInfoData;
  service::ds_info(ds, KAV_DS_INFO_AREA, &s.parmInfoInfo);
  service::ds_prepare(ds);
  s.parmInfoHasImp = service::var_find(ds, "_Imputation_") != 0;
  require(ds, "Parameter", "PARMINFO=");
  require(ds, "Effect", "PARMINFO=");
  for (int32_t c = 0; c < s.nClassVars; ++c) {
    const int32_t number = require(ds, s.classVarNames[c], "PARMINFO=");
    KavVarRecord record = variable(ds, number);
    // These are the same arrays that the FULL search of PARMS= fills, so whichever search runs
    // last determines the types and widths.
    s.classIsNumeric[c] = record.type == KAV_VAR_NUMERIC;
    s.classVarLen[c] = record.display_length;
  }
}

// Finds the covariance columns by the scheme in use and leaves their numbers in modelVarNums,
// which from then on refers to covData and not to the main input. It also sets nCovCols for the
// PARMINFO and ROWCOL forms, so allocate_row_buffer must come after it.
void find_cov_variables(ProcState &s) {
  if (!s.covData) return;
  KavDataSet *ds = s.covData;
  const std::string_view option = cov_option(s);
  service::ds_info(ds, KAV_DS_INFO_AREA, &s.covInfo);
  service::ds_prepare(ds);
  const int32_t nVars = variable_count_of(ds);
  require(ds, "_Imputation_", option);
  require(ds, s.covRowNameVar, option);
  const bool plainModel = s.nEffects == 0 && s.linkKind == kLinkNone;
  if (s.xpxiGiven) {
    for (int32_t i = 0; i < s.nModelVars; ++i)
      s.modelVarNums[i] = require_parameter_column(ds, s.modelVarNames[i], option);
  } else if (s.covbMode == kCovbStacking) {
    // Only a plain model can be resolved now, since its parameters are the model variables
    // themselves; both parameter name lists are then copies of the model variable names.
    if (plainModel) {
      for (int32_t i = 0; i < s.nModelVars; ++i) {
        s.modelVarNums[i] = require_parameter_column(ds, s.modelVarNames[i], option);
        set_name(s.parmNames[i], s.modelVarNames[i].text, s.modelVarNames[i].length);
        set_name(s.parmNamesAlt[i], s.modelVarNames[i].text, s.modelVarNames[i].length);
      }
    }
  } else if (s.covbMode == kCovbParmInfo) {
    find_prm_columns(s, nVars);
  } else {
    find_col_columns(s, nVars);
  }
}

// One buffer serves every reader, so it takes the largest need. With 3 model variables, 5 Prm
// columns and 4 parameters, cov_binding_count gives 5 + 2 = 7 and seven doubles are allocated.
void allocate_row_buffer(ProcState &s) {
  int32_t n = s.nModelVars;
  if (s.nCovCols > n) n = s.nCovCols;
  if (s.nParms > n) n = s.nParms;
  const int32_t c = cov_binding_count(s);
  if (c > n) n = c;
  // The bindings keep addresses inside this block, so it must exist before bind_inputs and must
  // not be replaced while a reader is in use.
  s.rowValues = static_cast<double *>(pool_block(s.pool, sizeof(double) * static_cast<size_t>(n), KAV_POOL_BLOCK_ZERO));
}

// Comes last of the set-up steps: it needs the variable numbers, the CLASS types and the row
// buffer that the earlier ones leave in the state.
void bind_inputs(ProcState &s) {
  bind_main_input(s);
  bind_parminfo(s);
  bind_cov_data(s);
}

}  // namespace kav
