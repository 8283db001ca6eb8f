// Drawing the report's pictures: scales with round ticks, then one function
// per picture that lays out its rows and writes the marks.
//
// Texts are measured by a fixed average glyph width (the stylesheet sets a
// sans-serif face at 12 px); a label column is as wide as its longest label
// within bounds, and longer labels are cut with an ellipsis, the whole text
// kept in the tables beside the picture.
#include "host/output/html_plots.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <fmt/format.h>

namespace kav::output::html {

namespace {

constexpr double kGlyph = 6.6;        // average width of a 12 px glyph
constexpr int kRowHeight = 22;        // one parameter per row
constexpr int kTop = 10;              // room above the first row
constexpr int kAxisRoom = 36;         // tick labels and the axis title below the rows
constexpr int kMinLabel = 70, kMaxLabel = 220;  // bounds of a label column
constexpr size_t kMaxLabelChars = 32;
constexpr int kForestWidth = 440;     // the axis of a forest plot
constexpr int kValueRoom = 190;       // estimate and limits as text, right of the axis
constexpr int kBar = 130;             // one bar column of the missing-information panel
constexpr int kBarValue = 46;         // its value, right of the bar
constexpr int kSmallWidth = 300, kSmallHeight = 150;  // pictures across groups
constexpr int kHistogramBins = 20;
constexpr double kSmallestP = 1e-16;  // p-values below are drawn at this height

// A coordinate with at most one decimal.
std::string num(double v) {
  const double r = std::round(v * 10.0) / 10.0;
  if (r == std::floor(r)) return fmt::format("{}", static_cast<long long>(r));
  return fmt::format("{:.1f}", r);
}

bool finite(double v) { return std::isfinite(v); }

// A linear map of [lo, hi] onto [from, to] and round ticks over it.
struct Scale {
  double lo = 0.0, hi = 1.0;
  double from = 0.0, to = 1.0;
  double step = 0.5;
  double at(double v) const { return from + (v - lo) / (hi - lo) * (to - from); }
  std::vector<double> ticks() const {
    std::vector<double> out;
    for (double t = std::ceil(lo / step - 1e-9) * step; t <= hi + step * 1e-9; t += step) {
      out.push_back(std::fabs(t) < step * 1e-9 ? 0.0 : t);
    }
    return out;
  }
  std::string tick_text(double t) const {
    const int decimals = std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9)));
    return fmt::format("{:.{}f}", t, decimals);
  }
};

// 1, 2 or 5 times a power of ten, near range / count.
double round_step(double range, int count) {
  const double raw = range / count;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  const double f = raw / power;
  return (f <= 1.0 ? 1.0 : f <= 2.0 ? 2.0 : f <= 5.0 ? 5.0 : 10.0) * power;
}

// A scale over the finite values given, widened to round ticks; a single
// value gets room around it.
Scale scale_over(const std::vector<double> &values, double from, double to, int ticks = 5) {
  double lo = INFINITY, hi = -INFINITY;
  for (double v : values) {
    if (!finite(v)) continue;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  if (!finite(lo)) lo = -1.0, hi = 1.0;
  if (hi - lo < 1e-300 || hi - lo < 1e-12 * std::max(std::fabs(lo), std::fabs(hi))) {
    const double pad = lo == 0.0 ? 1.0 : std::fabs(lo) * 0.1;
    lo -= pad;
    hi += pad;
  }
  Scale s;
  s.step = round_step(hi - lo, ticks);
  s.lo = std::floor(lo / s.step) * s.step;
  s.hi = std::ceil(hi / s.step) * s.step;
  s.from = from;
  s.to = to;
  return s;
}

std::string cut(const std::string &text, size_t chars) {
  if (text.size() <= chars) return text;
  size_t end = chars - 1;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;  // whole UTF-8 characters
  return text.substr(0, end) + "\u2026";
}

int label_width(const std::vector<std::string> &labels) {
  size_t chars = 0;
  for (const std::string &l : labels) chars = std::max(chars, std::min(l.size(), kMaxLabelChars));
  return std::clamp(static_cast<int>(chars * kGlyph) + 14, kMinLabel, kMaxLabel);
}

std::string svg_open(double width, double height, const std::string &id, const std::string &title,
                     const std::string &desc) {
  return fmt::format(
      "<svg class=\"plot\" role=\"img\" aria-labelledby=\"{0}t {0}d\" viewBox=\"0 0 {1} {2}\" width=\"{1}\" "
      "height=\"{2}\"><title id=\"{0}t\">{3}</title><desc id=\"{0}d\">{4}</desc>",
      id, num(width), num(height), escape(title), escape(desc));
}

std::string text_at(double x, double y, const std::string &text, const char *cls = nullptr) {
  if (cls) return fmt::format("<text class=\"{}\" x=\"{}\" y=\"{}\">{}</text>", cls, num(x), num(y), escape(text));
  return fmt::format("<text x=\"{}\" y=\"{}\">{}</text>", num(x), num(y), escape(text));
}

// Vertical grid lines with their labels under the rows.
std::string x_axis(const Scale &s, double top, double bottom, const std::string &title) {
  std::string out = "<g class=\"ax\">";
  for (double t : s.ticks()) {
    const double x = s.at(t);
    out += fmt::format("<path d=\"M{0} {1}V{2}\"/>", num(x), num(top), num(bottom));
    out += text_at(x, bottom + 13, s.tick_text(t), "c");
  }
  out += text_at((s.from + s.to) / 2, bottom + 29, title, "c ttl");
  return out + "</g>";
}

// Horizontal grid lines with their labels left of the plot area.
std::string y_axis(const Scale &s, double left, double right, const std::string &title) {
  std::string out = "<g class=\"ax\">";
  for (double t : s.ticks()) {
    const double y = s.at(t);
    out += fmt::format("<path d=\"M{0} {1}H{2}\"/>", num(left), num(y), num(right));
    out += text_at(left - 4, y + 4, s.tick_text(t), "r");
  }
  out += fmt::format("<text class=\"c ttl\" transform=\"translate({} {}) rotate(-90)\">{}</text>", num(left - 38),
                     num((s.from + s.to) / 2), escape(title));
  return out + "</g>";
}

// The lines of a labelled picture: an effect with several levels gets a
// heading line, its levels the lines under it.
struct Line {
  std::string text;
  bool heading = false;   // an effect's name above its levels
  int row = -1;           // the parameter drawn on this line; -1 for a heading
};

std::vector<Line> lines_of(const std::vector<PlotLabel> &labels) {
  std::vector<Line> lines;
  for (size_t i = 0; i < labels.size(); ++i) {
    const PlotLabel &l = labels[i];
    if (l.level.empty()) {
      lines.push_back({l.effect, false, static_cast<int>(i)});
      continue;
    }
    if (i == 0 || labels[i - 1].effect != l.effect) lines.push_back({l.effect, true, -1});
    lines.push_back({"\u2003" + l.level, false, static_cast<int>(i)});
  }
  return lines;
}

std::string labels_column(const std::vector<Line> &lines, int width) {
  std::string out = "<g class=\"lb\">";
  for (size_t k = 0; k < lines.size(); ++k) {
    const double y = kTop + kRowHeight * (k + 0.5) + 4;
    out += text_at(width - 8, y, cut(lines[k].text, kMaxLabelChars), lines[k].heading ? "r hd" : "r");
  }
  return out + "</g>";
}

// One path of zero-length segments: round caps draw them as dots.
void add_dot(std::string &path, double x, double y) { path += "M" + num(x) + " " + num(y) + "h0"; }

}  // namespace

std::string escape(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string forest_plot(const std::vector<ForestRow> &rows, const std::string &level_text, const std::string &id) {
  std::vector<PlotLabel> labels;
  std::vector<double> extent;
  for (const ForestRow &r : rows) {
    labels.push_back(r.label);
    extent.insert(extent.end(), {r.estimate, r.lower, r.upper, r.reference});
  }
  const std::vector<Line> lines = lines_of(labels);
  std::vector<std::string> texts;
  for (const Line &l : lines) texts.push_back(l.text);
  const int left = label_width(texts);
  const double bottom = kTop + kRowHeight * static_cast<double>(lines.size());
  const Scale s = scale_over(extent, left + 8, left + kForestWidth - 8);
  const double width = left + kForestWidth + kValueRoom, height = bottom + kAxisRoom;

  bool one_reference = true;
  for (const ForestRow &r : rows) {
    one_reference = one_reference && (r.reference == rows.front().reference ||
                                      (std::isnan(r.reference) && std::isnan(rows.front().reference)));
  }
  const std::string interval = level_text.empty() ? "confidence limits" : level_text + " confidence limits";
  std::string out = svg_open(
      width, height, id, "Forest plot of the estimates",
      fmt::format("Each parameter's estimate (square) with its {} (line); the dashed line marks the null value. "
                  "A filled square: the interval excludes the null value.",
                  interval));
  out += x_axis(s, kTop, bottom, "Estimate with " + interval);
  if (one_reference && !rows.empty() && finite(rows.front().reference)) {
    out += fmt::format("<path class=\"ref\" d=\"M{0} {1}V{2}\"/>", num(s.at(rows.front().reference)), num(kTop - 4),
                       num(bottom));
  }
  out += labels_column(lines, left);
  for (size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].row < 0) continue;
    const ForestRow &r = rows[static_cast<size_t>(lines[k].row)];
    const double y = kTop + kRowHeight * (k + 0.5);
    if (!one_reference && finite(r.reference)) {
      out += fmt::format("<path class=\"ref\" d=\"M{0} {1}v{2}\"/>", num(s.at(r.reference)), num(y - 8), 16);
    }
    if (finite(r.lower) && finite(r.upper)) {
      out += fmt::format("<path class=\"ci\" d=\"M{} {}H{}\"/>", num(s.at(r.lower)), num(y), num(s.at(r.upper)));
    }
    if (finite(r.estimate)) {
      const bool clear = finite(r.reference) && finite(r.lower) && finite(r.upper) &&
                         (r.lower > r.reference || r.upper < r.reference);
      out += fmt::format("<rect class=\"{}\" x=\"{}\" y=\"{}\" width=\"9\" height=\"9\"/>", clear ? "pt on" : "pt",
                         num(s.at(r.estimate) - 4.5), num(y - 4.5));
    }
    out += text_at(left + kForestWidth + 6, y + 4, r.text, "v");
  }
  return out + "</svg>";
}

std::string missing_info_panel(const std::vector<InfoRow> &rows, const std::string &id) {
  std::vector<PlotLabel> labels;
  std::vector<double> increases{0.0};
  for (const InfoRow &r : rows) {
    labels.push_back(r.label);
    increases.push_back(r.rel_increase);
  }
  const std::vector<Line> lines = lines_of(labels);
  std::vector<std::string> texts;
  for (const Line &l : lines) texts.push_back(l.text);
  const int left = label_width(texts);
  const int column = kBar + kBarValue + 14;
  const double top = kTop + 18;  // column titles above the rows
  const double bottom = top + kRowHeight * static_cast<double>(lines.size());
  const double x1 = left, x2 = left + column, x3 = left + 2 * column;
  const Scale rel = scale_over(increases, x2, x2 + kBar, 2);
  const double width = left + 3 * column, height = bottom + 24;

  std::string out = svg_open(width, height, id, "Missing information",
                             "For each parameter: the fraction of missing information and the relative increase in "
                             "variance as bars, and the total variance split into its within-imputation part "
                             "(grey) and its between-imputation part (dark).");
  out += "<g class=\"ax\">";
  out += text_at(x1, kTop + 6, "Fraction missing information", "ttl");
  out += text_at(x2, kTop + 6, "Relative increase in variance", "ttl");
  out += text_at(x3, kTop + 6, "Total variance: within | between", "ttl");
  for (double x : {x1, x2, x3}) out += fmt::format("<path d=\"M{0} {1}V{2}\"/>", num(x), num(top), num(bottom));
  out += fmt::format("<path d=\"M{0} {1}V{2}M{3} {1}V{2}M{4} {1}V{2}\"/>", num(x1 + kBar), num(top), num(bottom),
                     num(rel.to), num(x3 + kBar));
  out += text_at(x1, bottom + 14, "0", "c") + text_at(x1 + kBar, bottom + 14, "1", "c");
  out += text_at(x2, bottom + 14, "0", "c") + text_at(rel.to, bottom + 14, rel.tick_text(rel.hi), "c");
  out += text_at(x3, bottom + 14, "0%", "c") + text_at(x3 + kBar, bottom + 14, "100%", "c");
  out += "</g>";
  // The panel's own top margin shifts the label column down.
  out += "<g transform=\"translate(0 18)\">" + labels_column(lines, left) + "</g>";
  for (size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].row < 0) continue;
    const InfoRow &r = rows[static_cast<size_t>(lines[k].row)];
    const double y = top + kRowHeight * k + 4;
    const double h = kRowHeight - 8;
    const auto bar = [&](const char *cls, double x, double w) {
      return fmt::format("<rect class=\"{}\" x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\"/>", cls, num(x), num(y),
                         num(std::max(w, 0.0)), num(h));
    };
    if (finite(r.frac_miss)) {
      out += bar("fm", x1, std::clamp(r.frac_miss, 0.0, 1.0) * kBar);
      out += text_at(x1 + kBar + 4, y + h - 2, fmt::format("{:.3f}", r.frac_miss), "v");
    }
    if (finite(r.rel_increase)) {
      out += bar("ri", x2, rel.at(std::max(r.rel_increase, 0.0)) - x2);
      out += text_at(rel.to + 4, y + h - 2, fmt::format("{:.3g}", r.rel_increase), "v");
    }
    if (finite(r.within) && finite(r.total) && r.total > 0.0) {
      const double share = std::clamp(r.within / r.total, 0.0, 1.0);
      out += bar("wv", x3, share * kBar) + bar("bv", x3 + share * kBar, (1.0 - share) * kBar);
      out += text_at(x3 + kBar + 4, y + h - 2, fmt::format("{:.0f}%", 100.0 * (1.0 - share)), "v");
    }
  }
  return out + "</svg>";
}

std::string across_groups_plot(const GroupSeries &g, const std::string &id) {
  const double left = 52, right = kSmallWidth - 18, top = 8, bottom = kSmallHeight - 34;
  std::vector<size_t> order;
  for (size_t i = 0; i < g.estimate.size(); ++i) {
    if (finite(g.estimate[i])) order.push_back(i);
  }
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return g.estimate[a] < g.estimate[b]; });
  std::vector<double> extent;
  for (size_t i : order) extent.insert(extent.end(), {g.estimate[i], g.lower[i], g.upper[i]});
  // A null value far off the groups' range would flatten them into a line.
  const auto [low, high] = std::minmax_element(extent.begin(), extent.end());
  if (!extent.empty() && std::fabs(g.reference - (*low + *high) / 2) <= 1.5 * (*high - *low)) {
    extent.push_back(g.reference);
  }
  const Scale y = scale_over(extent, bottom, top, 4);
  const bool reference_shown = finite(g.reference) && g.reference >= y.lo && g.reference <= y.hi;
  const double dx = (right - left) / std::max<double>(1.0, static_cast<double>(order.size()));

  std::string clear, other, dots;
  for (size_t k = 0; k < order.size(); ++k) {
    const size_t i = order[k];
    const double x = left + dx * (k + 0.5);
    if (finite(g.lower[i]) && finite(g.upper[i])) {
      const bool away = finite(g.reference) && (g.lower[i] > g.reference || g.upper[i] < g.reference);
      (away ? clear : other) += "M" + num(x) + " " + num(y.at(g.lower[i])) + "V" + num(y.at(g.upper[i]));
    }
    add_dot(dots, x, y.at(g.estimate[i]));
  }
  std::string out = svg_open(kSmallWidth, kSmallHeight, id, "Estimates of " + g.name + " across BY groups",
                             "One vertical line per BY group from the lower to the upper confidence limit, a dot at "
                             "the estimate, groups ordered by estimate; dark lines exclude the null value (dashed when in range).");
  out += y_axis(y, left, right, "Estimate");
  out += text_at((left + right) / 2, bottom + 16, fmt::format("{} groups, ordered by estimate", order.size()), "c ttl");
  if (reference_shown) {
    out += fmt::format("<path class=\"ref\" d=\"M{0} {1}H{2}\"/>", num(left), num(y.at(g.reference)), num(right));
  }
  out += "<path class=\"ci\" d=\"" + other + "\"/><path class=\"ci on\" d=\"" + clear + "\"/>";
  out += "<path class=\"dot\" d=\"" + dots + "\"/>";
  return out + "</svg>";
}

std::string frac_miss_histogram(const GroupSeries &g, const std::string &id) {
  const double left = 52, right = kSmallWidth - 18, top = 8, bottom = kSmallHeight - 34;
  std::vector<int> counts(kHistogramBins, 0);
  for (double f : g.frac_miss) {
    if (finite(f)) ++counts[static_cast<size_t>(std::clamp(static_cast<int>(f * kHistogramBins), 0, kHistogramBins - 1))];
  }
  const int most = *std::max_element(counts.begin(), counts.end());
  const Scale y = scale_over({0.0, static_cast<double>(std::max(most, 1))}, bottom, top, 3);
  Scale x;
  x.lo = 0.0, x.hi = 1.0, x.from = left, x.to = right, x.step = 0.25;
  std::string out = svg_open(kSmallWidth, kSmallHeight, id, "Fraction missing information of " + g.name,
                             "Histogram of the fraction of missing information across BY groups, in bins of 0.05.");
  Scale y_axis_scale = y;
  y_axis_scale.step = std::max(1.0, y.step);
  out += y_axis(y_axis_scale, left, right, "Groups");
  out += x_axis(x, bottom, bottom, "Fraction missing information");
  const double w = (right - left) / kHistogramBins;
  for (int b = 0; b < kHistogramBins; ++b) {
    if (counts[b] == 0) continue;
    out += fmt::format("<rect class=\"fm\" x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\"/>", num(left + w * b + 0.5),
                       num(y.at(counts[b])), num(w - 1), num(bottom - y.at(counts[b])));
  }
  return out + "</svg>";
}

std::string p_against_estimate(const GroupSeries &g, double alpha, const std::string &id) {
  const double left = 52, right = kSmallWidth - 18, top = 8, bottom = kSmallHeight - 34;
  const Scale x = scale_over(g.estimate, left, right, 4);
  double deepest = 1.0;  // -log10 of the smallest p-value shown
  for (double p : g.p_value) {
    if (finite(p)) deepest = std::max(deepest, -std::log10(std::max(p, kSmallestP)));
  }
  Scale y;
  y.lo = 0.0, y.hi = std::ceil(deepest), y.from = bottom, y.to = top, y.step = std::max(1.0, std::ceil(y.hi / 4));
  std::string below, above;
  for (size_t i = 0; i < g.estimate.size(); ++i) {
    if (!finite(g.estimate[i]) || !finite(g.p_value[i])) continue;
    add_dot(g.p_value[i] < alpha ? below : above, x.at(g.estimate[i]),
            y.at(-std::log10(std::max(g.p_value[i], kSmallestP))));
  }
  std::string out = svg_open(kSmallWidth, kSmallHeight, id, "p-values against estimates of " + g.name,
                             fmt::format("One dot per BY group: its estimate across, its p-value up (log scale); the "
                                         "dashed line is p = {}, dark dots lie below it.",
                                         alpha));
  out += "<g class=\"ax\">";
  for (double t : y.ticks()) {
    out += fmt::format("<path d=\"M{0} {1}H{2}\"/>", num(left), num(y.at(t)), num(right));
    out += text_at(left - 4, y.at(t) + 4, t == 0 ? "1" : fmt::format("1e-{}", static_cast<int>(t)), "r");
  }
  out += fmt::format("<text class=\"c ttl\" transform=\"translate({} {}) rotate(-90)\">p-value</text>", num(left - 40),
                     num((top + bottom) / 2));
  out += "</g>";
  out += x_axis(x, bottom, bottom, "Estimate");
  if (alpha > 0.0 && alpha < 1.0) {
    out += fmt::format("<path class=\"ref\" d=\"M{0} {1}H{2}\"/>", num(left), num(y.at(-std::log10(alpha))), num(right));
  }
  out += "<path class=\"dot lt\" d=\"" + above + "\"/><path class=\"dot on\" d=\"" + below + "\"/>";
  return out + "</svg>";
}

}  // namespace kav::output::html
