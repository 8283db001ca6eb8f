/*
** tables.cpp -- the definitions of every output table.
**
** A definition names a table, gives its label and lists its columns, each
** bound once to a field of the shared OutputRow; the writers then fill the row
** and emit it.  Run-wide definitions (ModelInfo, MultStat, the four TEST
** tables) are built once before the first BY group.  VarianceInfo,
** ParameterEstimates and the effect covariance tables depend on the group's
** levels (the widths of Parm and Response, the buffers they are bound to, the
** ColVars columns), so each BY group builds them again, unless their columns
** would come out as the last group's: then the definitions are kept, and a
** step over many groups does not declare the same columns for every one.
** A table whose option is off is never defined.
*/
#include <cstring>

#include "module/output/rpx.hpp"
#include "module/procedure.hpp"
#include "module/shell/host.hpp"

namespace kav {
namespace {

using rpx::Column;

std::string_view text_of(const ParmName &name) { return std::string_view(name.text, static_cast<size_t>(name.length)); }

void numeric(KavObject *def, std::string_view name, const double *bound, int32_t label = 0, bool limit = false) {
  Column c;
  c.name = name;
  c.type = KAV_COLUMN_NUMERIC;
  c.label = label ? rpx::label(label) : nullptr;
  c.bound = bound;
  c.confidence_limit = limit;
  rpx::add_column(def, c);
}

void character(KavObject *def, std::string_view name, const char *bound, int32_t width, KavLabel *label = nullptr,
               bool widthFirst = false) {
  Column c;
  c.name = name;
  c.type = KAV_COLUMN_CHARACTER;
  c.label = label;
  c.bound = bound;
  c.width = width;
  c.width_first = widthFirst;
  rpx::add_column(def, c);
}

void multstat_columns(ProcState &s, KavObject *def) {
  const char *names[5] = {"AvgVar", "NumDF", "DenDF", "FValue", "ProbF"};
  for (int i = 0; i < 5; ++i) numeric(def, names[i], &s.row.Slot[i]);
}

/* The spanning header over the two confidence limits. */
void span_interval(ProcState &s, KavObject *def) {
  rpx::set_dynamic(def, "SpanInterval", rpx::message_label(138, (1.0 - s.alpha) * 100.0));
}

/* The variance columns shared by VarianceInfo and TestVarianceInfo. */
void variance_columns(ProcState &s, KavObject *def) {
  numeric(def, "BetVar", &s.row.Slot[1], 135);
  numeric(def, "WinVar", &s.row.Slot[2], 136);
  numeric(def, "TotVar", &s.row.Slot[3], 137);
  numeric(def, "DF", &s.row.Slot[4]);
  numeric(def, "RIVar", &s.row.Slot[5]);
  numeric(def, "FracMiss", &s.row.Slot[6]);
  numeric(def, "RelEff", &s.row.Slot[7]);
}

/* The estimate columns; the null-value column is Theta0, or C for a test. */
void estimate_columns(ProcState &s, KavObject *def, std::string_view nullColumn) {
  numeric(def, "Estimate", &s.row.Slot[0]);
  numeric(def, "StdErr", &s.row.Slot[1]);
  numeric(def, "LCLMean", &s.row.Slot[2], 0, true);
  numeric(def, "UCLMean", &s.row.Slot[3], 0, true);
  numeric(def, "DF", &s.row.Slot[4]);
  numeric(def, "Min", &s.row.Slot[8]);
  numeric(def, "Max", &s.row.Slot[9]);
  numeric(def, nullColumn, &s.row.Slot[5]);
  numeric(def, "tValue", &s.row.Slot[6]);
  numeric(def, "Probt", &s.row.Slot[7]);
}

/* One column per CLASS variable: numeric ones bound to ParmVector, character
** ones to their own text buffer. */
void class_columns(ProcState &s, KavObject *def) {
  for (int32_t k = 0; k < s.nClassVars; ++k) {
    const ParmName &name = s.classVarNames[k];
    Column c;
    c.name = text_of(name);
    c.label = rpx::name(text_of(name));
    c.group = rpx::name("ClassVars");
    if (s.classIsNumeric[k]) {
      c.type = KAV_COLUMN_NUMERIC;
      c.bound = &s.row.ParmVector[k];
    } else {
      c.type = KAV_COLUMN_CHARACTER;
      c.bound = s.row.ClassTexts[k];
      c.width = s.classVarLen[k];
    }
    rpx::add_column(def, c);
  }
}

/* A text buffer of the output row, made at least width bytes (and 32) wide
** when it is not; blank.  Only the per-group tables bind these buffers, and
** a new buffer changes their layout, so they are defined again. */
char *sized_text(ProcState &s, char *text, int32_t &size, int32_t width) {
  if (!text || width > size) {
    size = width > KAV_NAME_WIDTH ? width : KAV_NAME_WIDTH;
    text = static_cast<char *>(pool_block(s.pool, static_cast<size_t>(size), KAV_POOL_BLOCK));
  }
  std::memset(text, ' ', static_cast<size_t>(size));
  return text;
}

/* Width of the Parm and Effect columns: the longest name shown, so that no
** effect name is cut. */
int32_t parm_width(const ProcState &s) {
  int32_t width = s.nameWidth;
  for (int32_t e = 0; e < s.nEffectRecs; ++e)
    if (s.effectRecs[e].nameLen > width) width = s.effectRecs[e].nameLen;
  return width > 0 ? width : 1;
}

/* The Parm (or Effect) buffer, and the Response buffer, of this group, and
** what the columns of a per-group table are bound to with them.  The names
** and labels of the columns are the step's. */
TableLayout group_layout(ProcState &s) {
  TableLayout layout{};
  layout.parmWidth = parm_width(s);
  s.row.ParmText = sized_text(s, s.row.ParmText, s.row.parmTextSize, layout.parmWidth);
  s.row.ResponseText = sized_text(s, s.row.ResponseText, s.row.responseTextSize, s.respWidth);
  layout.parmText = s.row.ParmText;
  if (s.nClassVars > 0) layout.classNumbers = s.row.ParmVector;
  return layout;
}

TableLayout parameter_layout(ProcState &s) {
  TableLayout layout = group_layout(s);
  if (has_response_column(s)) {
    layout.responseText = s.row.ResponseText;
    layout.responseWidth = s.respWidth > 0 ? s.respWidth : 1;
  }
  return layout;
}

/* The ColVars of an effect covariance table: one per named COVB= Col column
** of the group's parameters. */
int32_t col_columns(const ProcState &s) {
  if (s.covbMode != kCovbRowCol) return 0;
  return s.nParms < s.nNameSlots ? s.nParms : s.nNameSlots;
}

/* Whether definition def, last made from kept, can serve a group of this
** layout; else the layout is kept for the definition made now. */
bool keeps(KavObject *def, TableLayout &kept, const TableLayout &layout) {
  if (def && kept == layout) return true;
  kept = layout;
  return false;
}

/* NImpute, Parm, the CLASS columns and Response: the head of both main tables. */
void parameter_head(ProcState &s, KavObject *def, const TableLayout &layout) {
  numeric(def, "NImpute", &s.row.NImputeValue, 95);
  character(def, "Parm", s.row.ParmText, layout.parmWidth);
  class_columns(s, def);
  if (layout.responseText)
    character(def, "Response", s.row.ResponseText, layout.responseWidth,
              rpx::name(std::string_view(s.respLabel, static_cast<size_t>(s.respLabelLen))));
}

/* ModelInfo's Value column: as wide as the longest data set name it shows,
** and wide enough for the number of imputations. */
int32_t model_info_width(const ProcState &s) {
  int32_t width = s.inputInfo.name_length;
  if (s.covbMode == kCovbParmInfo && s.parmInfoData && s.parmInfoInfo.name_length > width) width = s.parmInfoInfo.name_length;
  if (s.covData && s.covInfo.name_length > width) width = s.covInfo.name_length;
  const int32_t most = static_cast<int32_t>(sizeof s.row.ValueText);
  return width < 12 ? 12 : width > most ? most : width;
}

void define_test_tables(ProcState &s) {
  OutputTables &t = s.tables;
  t.testSpec = rpx::define_table(t.manager, "TestSpec", 140);
  character(t.testSpec, "Parm", s.row.TestParmText, s.testRowLabelWidth);
  for (int32_t i = 0; i < s.nModelVars; ++i) {
    Column c;
    c.name = text_of(s.modelVarNames[i]);
    c.label = rpx::name(c.name);
    c.bound = &s.row.ParmVector[i];
    c.group = rpx::name("Vars");
    rpx::add_column(t.testSpec, c);
  }
  numeric(t.testSpec, "CConst", &s.row.Slot[0]);
  rpx::end_definition(t.testSpec);

  t.testVarianceInfo = rpx::define_table(t.manager, "TestVarianceInfo", 53);
  character(t.testVarianceInfo, "Parm", s.row.TestParmText, s.testRowLabelWidth);
  variance_columns(s, t.testVarianceInfo);
  rpx::end_definition(t.testVarianceInfo);

  t.testParameterEstimates = rpx::define_table(t.manager, "TestParameterEstimates", 54);
  character(t.testParameterEstimates, "Parm", s.row.TestParmText, s.testRowLabelWidth);
  estimate_columns(s, t.testParameterEstimates, "C");
  span_interval(s, t.testParameterEstimates);
  rpx::end_definition(t.testParameterEstimates);

  t.testMultStat = rpx::define_table(t.manager, "TestMultStat", 139);
  multstat_columns(s, t.testMultStat);
  rpx::end_definition(t.testMultStat);
}

/* The text buffers of the character CLASS columns, each as wide as its
** variable's values (and 32). */
void allocate_class_texts(ProcState &s) {
  if (s.nClassVars == 0) return;
  const size_t n = static_cast<size_t>(s.nClassVars);
  s.row.ClassTexts = static_cast<char **>(pool_block(s.pool, sizeof(char *) * n, KAV_POOL_BLOCK_ZERO));
  s.row.classTextSizes = static_cast<int32_t *>(pool_block(s.pool, sizeof(int32_t) * n, KAV_POOL_BLOCK_ZERO));
  for (int32_t k = 0; k < s.nClassVars; ++k) {
    s.row.ClassTexts[k] = sized_text(s, nullptr, s.row.classTextSizes[k], s.classVarLen[k]);
  }
}

}  // namespace

void define_run_tables(ProcState &s) {
  OutputTables &t = s.tables;
  std::memset(s.row.DescriptionText, ' ', sizeof s.row.DescriptionText);
  std::memset(s.row.ValueText, ' ', sizeof s.row.ValueText);
  std::memset(s.row.TestParmText, ' ', sizeof s.row.TestParmText);
  allocate_class_texts(s);
  s.valueWidth = model_info_width(s);
  if (!s.row.ParmVector) {
    const int32_t n = s.nModelVars > s.nClassVars ? s.nModelVars : s.nClassVars;
    s.row.ParmVector = static_cast<double *>(pool_block(s.pool, sizeof(double) * static_cast<size_t>(n), KAV_POOL_BLOCK_ZERO));
  }
  t.manager = rpx::open_manager(&t.root);

  t.modelInfo = rpx::define_table(t.manager, "ModelInfo", 28);
  character(t.modelInfo, "Description", s.row.DescriptionText, s.descWidth, nullptr, true);
  character(t.modelInfo, "Value", s.row.ValueText, s.valueWidth, nullptr, true);
  rpx::end_definition(t.modelInfo);

  if (s.multOn) {
    t.multStat = rpx::define_table(t.manager, "MultStat", 139);
    multstat_columns(s, t.multStat);
    rpx::end_definition(t.multStat);
  }
  if (s.nTests != 0) define_test_tables(s);
}

void define_variance_info(ProcState &s) {
  const TableLayout layout = parameter_layout(s);
  if (keeps(s.tables.varianceInfo, s.tables.varianceInfoLayout, layout)) return;
  KavObject *def = rpx::define_table(s.tables.manager, "VarianceInfo", 53);
  parameter_head(s, def, layout);
  variance_columns(s, def);
  rpx::end_definition(def);
  s.tables.varianceInfo = def;
  s.tables.varianceInfoImputations = 0;
}

void define_parameter_estimates(ProcState &s) {
  const TableLayout layout = parameter_layout(s);
  if (keeps(s.tables.parameterEstimates, s.tables.parameterEstimatesLayout, layout)) return;
  KavObject *def = rpx::define_table(s.tables.manager, "ParameterEstimates", 54);
  parameter_head(s, def, layout);
  estimate_columns(s, def, "Theta0");
  span_interval(s, def);
  rpx::end_definition(def);
  s.tables.parameterEstimates = def;
  s.tables.parameterEstimatesImputations = 0;
}

void define_effect_cov_table(ProcState &s, int32_t kind) {
  static constexpr const char *kNames[3] = {"WCov", "BCov", "TCov"};
  TableLayout layout = group_layout(s);
  layout.colColumns = col_columns(s);
  if (layout.colColumns > 0) layout.covRow = s.row.CovRow;
  if (keeps(s.tables.effectCov[kind - 1], s.tables.effectCovLayout[kind - 1], layout)) return;
  const int32_t label = 54 + kind;
  KavObject *def = rpx::define_table(s.tables.manager, kNames[kind - 1], label);
  rpx::set_dynamic(def, "CovType", rpx::message_label(label, 0.0));
  numeric(def, "Row", &s.row.RowNumber);
  character(def, "Effect", s.row.ParmText, layout.parmWidth);
  class_columns(s, def);
  for (int32_t i = 0; i < layout.colColumns; ++i) {
    const ParmName &name = s.colColNames[i];
    if (name.length == 0) continue;
    Column c;
    c.name = text_of(name);
    c.label = rpx::name(c.name);
    c.bound = &s.row.CovRow[i];
    c.group = rpx::name("ColVars");
    rpx::add_column(def, c);
  }
  rpx::end_definition(def);
  s.tables.effectCov[kind - 1] = def;
}

}  // namespace kav
