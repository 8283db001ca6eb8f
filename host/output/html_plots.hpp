// Pictures of the HTML report, drawn as inline SVG.
//
// Each function takes plain numbers (missing values as NaN) and returns one
// <svg> element that stands on its own: a title and a description for
// readers that cannot see it, axes with labelled ticks, and marks whose
// meaning rests on shape and position, so a greyscale print or a reader who
// does not tell colours apart loses nothing.  One accent colour (the
// stylesheet's) marks what the reader should look at first.
//
// The marks of one kind are the subpaths of one path: a parameter's
// estimate in a forest plot is a subpath of a path of class "pt" (the white
// inside of a hollow square is a path "pt in" over it), its bar in the
// missing-information panel a subpath of the path "fm".  Coordinates have at
// most one decimal, so a report of thousands of groups stays small.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kav::output::html {

// One row of a forest plot or of the missing-information panel: a
// parameter, listed under its effect when it is one of several levels.
struct PlotLabel {
  std::string effect;  // "a*b", "Intercept", "TestPrm1"
  std::string level;   // CLASS levels and Response value, "1 u"; empty when none
};

struct ForestRow {
  PlotLabel label;
  double estimate;     // NaN when missing
  double lower;        // confidence limits, NaN when missing
  double upper;
  double reference;    // Theta0 (or C of a TEST row), NaN when missing
  std::string text;    // "1.2335 (0.4376, 2.0293)" as the table shows it
};

// Estimate and limits per parameter on one axis, a dashed reference line at
// the null value (one line when every row has the same, else a tick per
// row); an estimate whose interval excludes the reference is filled.
// level_text is the confidence level ("95%"); each row's text stands right
// of the axis.  log_scale places the values (odds ratios, all positive) by
// their logarithms, with ticks at 1, 2 and 5 times the powers of ten.
std::string forest_plot(const std::vector<ForestRow> &rows, const std::string &level_text, bool log_scale = false);

struct InfoRow {
  PlotLabel label;
  double frac_miss;    // fraction of missing information, NaN when missing
  double rel_increase; // relative increase in variance, NaN when missing
  double within;       // within variance, NaN when missing
  double total;        // total variance, NaN when missing
};

// Per parameter: the fraction of missing information and the relative
// increase in variance as bars, and the total variance split into its
// within and between parts.
std::string missing_info_panel(const std::vector<InfoRow> &rows);

// One parameter's values across many BY groups.
struct GroupSeries {
  std::string name;                    // the parameter as the tables label it
  double reference = 0.0;              // its null value in the first group (NaN when missing)
  std::vector<double> estimate, lower, upper, frac_miss, p_value;  // one entry per group
};

// Estimates with their limits across groups, ordered by estimate.
std::string across_groups_plot(const GroupSeries &series);
// Histogram of the fraction of missing information across groups (0 to 1).
std::string frac_miss_histogram(const GroupSeries &series);
// p-values (log scale) against estimates, one point per group; a line at alpha.
std::string p_against_estimate(const GroupSeries &series, double alpha);

// Text safe inside HTML elements and attribute values.
std::string escape(std::string_view text);
void append_escaped(std::string &out, std::string_view text);

}  // namespace kav::output::html
