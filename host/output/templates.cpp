// The procedure's templates.
//
// Headers are short enough to sit over the numbers; the listing wraps a
// header at blanks when it is wider than its column.  The confidence limits
// carry their level in a spanning header from the dynamic variable
// SpanInterval ("95% Confidence Limits"); the effect covariance tables carry
// the matrix kind from CovType over their matrix columns.
#include "host/output/templates.hpp"

#include <algorithm>

namespace kav::output {

namespace {

// template_for() compares this prefix exactly, case included, and strips it, so the names in
// templates() are written without it.
constexpr std::string_view kPathPrefix = "stat.poolstats.";

// Serves both VarianceInfo and TestVarianceInfo, which therefore keep the same headers and
// formats. NImpute is marked hidden: the listing leaves it out while the data outputs still carry
// it.
std::vector<ColumnStyle> variance_columns() {
  return {
      {"NImpute", "Number of Imputations", Format::Count, true},
      {"Parm", "Parameter", Format::Text},
      {"Response", "Response", Format::Text},
      {"BetVar", "Between", Format::Estimate},
      {"WinVar", "Within", Format::Estimate},
      {"TotVar", "Total", Format::Estimate},
      {"DF", "DF", Format::DegreesOfFreedom},
      {"RIVar", "Relative Increase in Variance", Format::Estimate},
      {"FracMiss", "Fraction Missing Information", Format::Estimate},
      {"RelEff", "Relative Efficiency", Format::Estimate},
  };
}

// An estimate, its standard error, its limits and the range over the
// imputations are read against each other: one count of decimals for all.
constexpr std::string_view kEstimateScale = "estimate";

// null_column is used as both the column's name and its header: "Theta0" for ParameterEstimates,
// "C" for TestParameterEstimates. The style keeps a view of it, not a copy, so pass a string
// literal or something else that lives as long as the templates.
std::vector<ColumnStyle> estimate_columns(std::string_view null_column) {
  return {
      {"NImpute", "Number of Imputations", Format::Count, true},
      {"Parm", "Parameter", Format::Text},
      {"Response", "Response", Format::Text},
      {"Estimate", "Estimate", Format::Estimate, false, kEstimateScale},
      {"StdErr", "Std Error", Format::Estimate, false, kEstimateScale},
      {"LCLMean", "Lower", Format::Estimate, false, kEstimateScale},
      {"UCLMean", "Upper", Format::Estimate, false, kEstimateScale},
      {"DF", "DF", Format::DegreesOfFreedom},
      {"Min", "Minimum", Format::Estimate, false, kEstimateScale},
      {"Max", "Maximum", Format::Estimate, false, kEstimateScale},
      {null_column, null_column, Format::Constant},
      {"tValue", "t Value", Format::Statistic},
      {"Probt", "Pr > |t|", Format::PValue},
  };
}

std::vector<ColumnStyle> multivariate_columns() {
  return {
      {"AvgVar", "Average Relative Increase in Variance", Format::Estimate},
      {"NumDF", "Num DF", Format::Count},
      {"DenDF", "Den DF", Format::DegreesOfFreedom},
      {"FValue", "F Value", Format::Statistic},
      {"ProbF", "Pr > F", Format::PValue},
  };
}

// These two spans hold vectors and are built during static initialisation; templates() copies them
// on its first call. That call must therefore not come from the static initialiser of another
// source file.
const SpanStyle kVarianceSpan{.text = "Variance", .columns = {"BetVar", "WinVar", "TotVar"}};
// The header text comes from the dynamic variable, so the span disappears for a table without it.
// qualifies makes full_labels() put the text before "Lower" and "Upper", and number_column makes
// carried_numbers() hand out the level under the name ConfidenceLevel.
const SpanStyle kLimitsSpan{.variable = "SpanInterval",
                            .columns = {"LCLMean", "UCLMean"},
                            .qualifies = true,
                            .number_column = "ConfidenceLevel"};

// Built once, on the first call, and never changed, so references into it stay valid for the rest
// of the run. The entries are positional aggregates in the order name, headers, numeric_default,
// columns, spans, share_rest; a field added in the middle of Template would shift them. The
// trailing "matrix" is share_rest: it gives the matrix columns, which have no style of their own,
// one common format.
const std::vector<Template> &templates() {
  static const std::vector<Template> all = {
      {"ModelInfo", false, Format::Estimate,
       {{"Description", "Description", Format::Text}, {"Value", "Value", Format::Text}}, {}},
      {"VarianceInfo", true, Format::Estimate, variance_columns(), {kVarianceSpan}},
      {"ParameterEstimates", true, Format::Estimate, estimate_columns("Theta0"),
       {kLimitsSpan}},
      {"MultStat", true, Format::Estimate, multivariate_columns(), {}},
      {"Matrix", true, Format::Estimate, {{"Parm", "Parameter", Format::Text}}, {}, "matrix"},
      {"EffMatrix", true, Format::Estimate,
       {{"Row", "Row", Format::Count}, {"Effect", "Effect", Format::Text}},
       {{.variable = "CovType", .group = "ColVars"}},
       "matrix"},
      {"TestSpec", true, Format::Estimate,
       {{"Parm", "Parameter", Format::Text}, {"CConst", "Constant", Format::Constant}},
       {{.text = "Coefficients", .group = "Vars"}}},
      {"TestVarianceInfo", true, Format::Estimate, variance_columns(), {kVarianceSpan}},
      {"TestParameterEstimates", true, Format::Estimate, estimate_columns("C"),
       {kLimitsSpan}},
      {"TestMultStat", true, Format::Estimate, multivariate_columns(), {}},
  };
  return all;
}

// With no styles and no spans, view_of() falls back to the module's label or the column name, and
// ungrouped numeric columns get the Estimate format.
const Template &default_template() {
  static const Template plain{};
  return plain;
}

}  // namespace

// "stat.poolstats.MultStat" finds the entry "MultStat". A path shorter than the prefix just
// compares unequal, and the bare prefix leaves an empty name that no entry has; both give the
// default template, so callers need no null check.
const Template &template_for(std::string_view path) {
  if (path.substr(0, kPathPrefix.size()) != kPathPrefix) return default_template();
  const std::string_view name = path.substr(kPathPrefix.size());
  for (const Template &t : templates()) {
    if (t.name == name) return t;
  }
  return default_template();
}

ColumnView view_of(const Template &t, const TableColumn &column) {
  const ColumnStyle *style = nullptr;
  // The loop does not stop at a match, so if a template listed a column twice the later style
  // would apply.
  for (const ColumnStyle &s : t.columns) {
    if (s.column == column.name) style = &s;
  }
  // Columns of a group (CLASS variables, coefficients, matrix columns) are
  // named after user variables, so a template style never applies to them.
  if (!column.group.empty()) style = nullptr;
  // format and hidden have no default values in ColumnView, so each path below has to set both.
  ColumnView v;
  v.header = style && !style->header.empty() ? std::string(style->header)
             : !column.label.empty()         ? column.label
                                             : column.name;
  // The character test comes before the group tests, so a character CLASS variable is Text and not
  // Value, whatever a style says.
  if (!column.numeric) {
    v.format = Format::Text;
  } else if (column.group == "ClassVars") {
    v.format = Format::Value;
  } else if (column.group == "Vars") {
    v.format = Format::Constant;  // hypothesis coefficients, as written
  } else {
    v.format = style ? style->format : t.numeric_default;
  }
  v.hidden = style && style->hidden;
  // A styled column keeps its style's key even when that is empty, so a column such as DF is
  // formatted on its own. Without a style, just the Estimate columns join share_rest; CLASS values
  // and hypothesis coefficients, with their other formats, stay out of it.
  if (style) {
    v.share = std::string(style->share);
  } else if (v.format == Format::Estimate) {
    v.share = std::string(t.share_rest);
  }
  return v;
}

// Turns the template's spans into column indexes for this particular table. Spans keep the
// template's order, and each one's columns follow the table's order, not the order of the style's
// list.
std::vector<Span> spans_of(const Template &t, const Table &table) {
  std::vector<Span> out;
  for (const SpanStyle &s : t.spans) {
    Span span;
    if (!s.variable.empty()) {
      const auto it = table.dynamic.find(std::string(s.variable));
      // A span whose variable is absent or empty is dropped whole, since there would be no text to
      // show above its columns.
      if (it == table.dynamic.end() || it->second.empty()) continue;
      span.text = it->second;
    } else {
      span.text = std::string(s.text);
    }
    for (size_t i = 0; i < table.columns.size(); ++i) {
      const TableColumn &c = table.columns[i];
      const bool named = std::find(s.columns.begin(), s.columns.end(), c.name) != s.columns.end();
      const bool grouped = !s.group.empty() && c.group == s.group;
      // A name counts only for a column outside any group. A matrix column named after a user
      // variable "TotVar" must not slip under the "Variance" header.
      if ((named && c.group.empty()) || grouped) span.columns.push_back(i);
    }
    span.qualifies = s.qualifies;
    // A span that matches no column of this table is left out, so callers can rely on at least one
    // index.
    if (!span.columns.empty()) out.push_back(std::move(span));
  }
  return out;
}

// Labels run parallel to table.columns, which is why span indexes can be used on them directly.
// Should two qualifying spans cover one column, the later one's text ends up in front.
std::vector<std::string> full_labels(const Template &t, const Table &table) {
  std::vector<std::string> labels;
  for (const TableColumn &c : table.columns) labels.push_back(view_of(t, c).header);
  for (const Span &span : spans_of(t, table)) {
    if (!span.qualifies) continue;
    for (size_t i : span.columns) labels[i] = span.text + ": " + labels[i];
  }
  return labels;
}

// Looks at the dynamic numbers alone, not at the span's text or at which columns the table has.
// With SpanInterval set to 95 in dynamic_numbers the limits span yields {"ConfidenceLevel", 95};
// without a number it yields nothing.
std::vector<CarriedNumber> carried_numbers(const Template &t, const Table &table) {
  std::vector<CarriedNumber> out;
  for (const SpanStyle &s : t.spans) {
    if (s.number_column.empty() || s.variable.empty()) continue;
    const auto it = table.dynamic_numbers.find(std::string(s.variable));
    if (it != table.dynamic_numbers.end()) out.push_back({std::string(s.number_column), it->second});
  }
  return out;
}

}  // namespace kav::output
