// Templates: how each table of the procedure is shown.
//
// The module names a template by the path "stat.poolstats." + a template
// name; the template gives the column headers, which columns the listing
// shows, how each numeric column is formatted and which spanning headers sit
// above groups of columns.  A column the template does not list is shown
// with the module's label (or its name) and the template's default format;
// a path we have no template for gets a plain default template.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/output/table.hpp"

namespace kav::output {

// Display formats of numeric columns (character columns are text).
enum class Format {
  Text,               // character column, left-aligned
  Estimate,           // estimates, variances, ratios: decimals fitted to the column's values
  DegreesOfFreedom,   // two decimals
  Statistic,          // t and F values: two decimals
  PValue,             // four decimals, "<.0001" below 0.0001
  Count,              // whole numbers
  Value,              // values of CLASS variables and BY variables: plain decimal up to 12 characters
  Constant            // coefficients and constants as written: up to 12 significant digits, no trailing zeros
};

struct ColumnStyle {
  std::string_view column;   // column name it applies to
  std::string_view header;   // header text; empty: the module's label, else the name
  Format format;             // numeric format (ignored for character columns)
  bool hidden = false;       // kept out of the listing (still in JSON and CSV)
  std::string_view share{};  // columns of one table with the same share key get one format (estimates, limits)
};

// A header spanning several columns: the columns named, or every column of
// a column group.  Its text is fixed, or the value of a dynamic variable.
struct SpanStyle {
  std::string_view text{};                // fixed text; empty when from a variable
  std::string_view variable{};            // dynamic variable holding the text
  std::vector<std::string_view> columns{};  // columns spanned, in order
  std::string_view group{};               // or: every column of this group
  bool qualifies = false;                 // part of the spanned columns' full labels (JSON)
  std::string_view number_column{};       // CSV: a column carrying the number in the text ("ConfidenceLevel")
};

struct Template {
  std::string_view name;                  // "ParameterEstimates"; empty for the default template
  bool headers = true;                    // column headers shown (ModelInfo shows none)
  Format numeric_default = Format::Estimate;
  std::vector<ColumnStyle> columns;
  std::vector<SpanStyle> spans;
  std::string_view share_rest{};          // share key of the numeric columns without a style (matrix columns)
};

// The template of a path; the default template when there is none.
const Template &template_for(std::string_view path);

// What the destinations need of one column.
struct ColumnView {
  std::string header;  // template header, else the module's label, else the name
  Format format;       // Text for character columns
  bool hidden;
  std::string share;   // columns of the table with this key share one format; empty: a format of its own
};
ColumnView view_of(const Template &t, const TableColumn &column);

// The spans of a table resolved to column indexes and texts.
struct Span {
  std::string text;
  std::vector<size_t> columns;  // indexes into Table::columns, ascending
  bool qualifies = false;       // see SpanStyle
};
std::vector<Span> spans_of(const Template &t, const Table &table);

// The label of each column as a reader of the data needs it: the header,
// preceded by the text of a qualifying span over it ("95% Confidence
// Limits: Lower"), so that no column's meaning rests on the layout.
std::vector<std::string> full_labels(const Template &t, const Table &table);

// The numbers that the texts of a table's spans carry, each with the name of
// the CSV column that holds it (ConfidenceLevel 95).
struct CarriedNumber {
  std::string column;
  double value;
};
std::vector<CarriedNumber> carried_numbers(const Template &t, const Table &table);

}  // namespace kav::output
