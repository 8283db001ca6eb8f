// Drawing the report's pictures: scales with round ticks, then one function
// per picture that lays out its rows and writes the marks.
//
// A report of ten thousand BY groups holds twenty thousand pictures, so the
// marks are written as tersely as SVG allows: the marks of one kind are the
// subpaths of one path ("M x y" each), bars and squares are strokes of that
// path (a bar is a thick horizontal stroke, a square a zero-length stroke
// with square caps), and texts sit in groups that carry their class and
// their horizontal position.  Coordinates have at most one decimal.
//
// Texts are measured by a fixed average glyph width (the stylesheet sets a
// sans-serif face at 12 px); a label column is as wide as its longest label
// within bounds, and longer labels are cut with an ellipsis, the whole text
// kept in the tables beside the picture.
#include "host/output/html_plots.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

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
constexpr int kBarValue = 46;         // room right of the bar (the between share's value)
constexpr int kSmallWidth = 300, kSmallHeight = 150;  // pictures across groups
constexpr int kHistogramBins = 20;
constexpr double kSmallestP = 1e-16;  // p-values below are drawn at this height

// Writes a coordinate with at most one decimal at `at` (room for 24
// characters); returns the end.
char *put_at(char *at, double v) {
  const double scaled = v * 10.0;
  const long long tenths = static_cast<long long>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);  // half away from zero
  unsigned long long rest = static_cast<unsigned long long>(tenths);
  if (tenths < 0) {
    *at++ = '-';
    rest = 0ull - rest;
  }
  at = std::to_chars(at, at + 21, rest / 10).ptr;
  if (rest % 10 != 0) {
    *at++ = '.';
    *at++ = static_cast<char>('0' + rest % 10);
  }
  return at;
}

// Appends a coordinate with at most one decimal.
void put(std::string &out, double v) {
  char buffer[24];
  out.append(buffer, put_at(buffer, v));
}

std::string num(double v) {
  std::string out;
  put(out, v);
  return out;
}

// Appends "M x y" to a path.
void move_to(std::string &path, double x, double y) {
  char buffer[50];
  char *at = buffer;
  *at++ = 'M';
  at = put_at(at, x);
  *at++ = ' ';
  path.append(buffer, put_at(at, y));
}

bool finite(double v) { return std::isfinite(v); }

// A share of 0 to 1 as a whole percentage, "24%", rounded as printf's %.0f
// rounds (a half to even).
std::string percent(double share) {
  return std::to_string(static_cast<int>(std::nearbyint(100.0 * share))) + '%';
}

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
  // A tick with as many decimals as the step needs (0.25 two, 0.5 one).
  std::string tick_text(double t) const {
    int decimals = 0;
    for (double scaled = step; decimals < 12 && std::fabs(scaled - std::round(scaled)) > 1e-6 * scaled; scaled *= 10) {
      ++decimals;
    }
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

std::string cut(std::string_view text, size_t chars) {
  size_t end = chars - 1;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;  // whole UTF-8 characters
  return std::string(text.substr(0, end)) + "\u2026";
}

void svg_open(std::string &out, double width, double height, const std::string &title, const std::string &desc) {
  out += "<svg class=plot role=img viewBox=\"0 0 ";
  put(out, width);
  out += ' ';
  put(out, height);
  out += "\" width=";
  put(out, width);
  out += " height=";
  put(out, height);
  out += "><title>" + escape(title) + "</title><desc>" + escape(desc) + "</desc>";
}

void text_at(std::string &out, double x, double y, std::string_view text, const char *cls = nullptr) {
  if (cls) {
    out += "<text class=\"";
    out += cls;
    out += "\" x=";
  } else {
    out += "<text x=";
  }
  put(out, x);
  out += " y=";
  put(out, y);
  out += '>';
  append_escaped(out, text);
  out += "</text>";
}

// A text in a group that sets its x: only y is written.
void text_y(std::string &out, double y, std::string_view text) {
  out += "<text y=";
  put(out, y);
  out += '>';
  append_escaped(out, text);
  out += "</text>";
}

// Opens a group of texts at x with a class.
void text_group(std::string &out, const char *cls, double x) {
  out += std::string("<g class=\"") + cls + "\" transform=\"translate(";
  put(out, x);
  out += ")\">";
}

struct Tick {
  double x;
  std::string text;
};

// Vertical grid lines at the ticks with their labels under the rows.
void x_axis(std::string &out, const std::vector<Tick> &ticks, double middle, double top, double bottom,
            const std::string &title) {
  std::string grid;
  for (const Tick &t : ticks) {
    move_to(grid, t.x, top);
    grid += 'V';
    put(grid, bottom);
  }
  out += "<g class=ax><path d=\"" + grid + "\"/>";
  // Low enough that the first label clears the lowest label of a y axis beside it.
  for (const Tick &t : ticks) text_at(out, t.x, bottom + 16, t.text, "c");
  text_at(out, middle, bottom + 31, title, "c ttl");
  out += "</g>";
}

void x_axis(std::string &out, const Scale &s, double top, double bottom, const std::string &title) {
  std::vector<Tick> ticks;
  for (double t : s.ticks()) ticks.push_back({s.at(t), s.tick_text(t)});
  x_axis(out, ticks, (s.from + s.to) / 2, top, bottom, title);
}

// Ticks of a scale over natural logarithms: 1, 2 and 5 times the powers of
// ten within it, or the powers of ten alone where those would crowd.
std::vector<Tick> log_ticks(const Scale &s) {
  std::vector<Tick> ticks;
  for (const bool powers_only : {false, true}) {
    ticks.clear();
    for (int k = static_cast<int>(std::floor(s.lo / std::log(10.0))); k <= std::ceil(s.hi / std::log(10.0)); ++k) {
      for (const double m : {1.0, 2.0, 5.0}) {
        if (powers_only && m != 1.0) continue;
        const double v = m * std::pow(10.0, k);
        if (std::log(v) < s.lo - 1e-9 || std::log(v) > s.hi + 1e-9) continue;
        char text[32];
        std::snprintf(text, sizeof text, "%g", v);
        ticks.push_back({s.at(std::log(v)), text});
      }
    }
    if (ticks.size() <= 8) break;
  }
  return ticks;
}

// Horizontal grid lines; their labels left of the plot area, from label(t).
template <typename Label>
void y_axis(std::string &out, const Scale &s, double left, double right, const std::string &title, Label label) {
  std::string grid;
  for (double t : s.ticks()) {
    move_to(grid, left, s.at(t));
    grid += 'H';
    put(grid, right);
  }
  out += "<g class=ax><path d=\"" + grid + "\"/>";
  for (double t : s.ticks()) text_at(out, left - 4, s.at(t) + 4, label(t), "r");
  out += "<text class=\"c ttl\" transform=\"translate(" + num(left - 40) + " " + num((s.from + s.to) / 2) +
         ") rotate(-90)\">" + escape(title) + "</text></g>";
}

void y_axis(std::string &out, const Scale &s, double left, double right, const std::string &title) {
  y_axis(out, s, left, right, title, [&s](double t) { return s.tick_text(t); });
}

// The lines of a labelled picture: an effect with several levels gets a
// heading line, its levels the (indented) lines under it.  A line views the
// text of its label.
struct Line {
  std::string_view text;
  bool heading = false;   // an effect's name above its levels
  int row = -1;           // the parameter drawn on this line; -1 for a heading
};

std::vector<Line> lines_of(const std::vector<const PlotLabel *> &labels) {
  std::vector<Line> lines;
  lines.reserve(labels.size() + 4);
  for (size_t i = 0; i < labels.size(); ++i) {
    const PlotLabel &l = *labels[i];
    if (l.level.empty()) {
      lines.push_back({l.effect, false, static_cast<int>(i)});
      continue;
    }
    if (i == 0 || labels[i - 1]->effect != l.effect) lines.push_back({l.effect, true, -1});
    lines.push_back({l.level, false, static_cast<int>(i)});
  }
  return lines;
}

int label_width(const std::vector<Line> &lines) {
  size_t chars = 0;
  for (const Line &l : lines) chars = std::max(chars, std::min(l.text.size(), kMaxLabelChars));
  return std::clamp(static_cast<int>(chars * kGlyph) + 14, kMinLabel, kMaxLabel);
}

// The label column, right-aligned at width; line k's centre at top + k + 1/2 rows.
void labels_column(std::string &out, const std::vector<Line> &lines, int width, double top) {
  text_group(out, "r", width - 8);
  for (size_t k = 0; k < lines.size(); ++k) {
    out += lines[k].heading ? "<text class=hd y=" : "<text y=";
    put(out, top + kRowHeight * (k + 0.5) + 4);
    out += '>';
    append_escaped(out, lines[k].text.size() <= kMaxLabelChars ? lines[k].text : cut(lines[k].text, kMaxLabelChars));
    out += "</text>";
  }
  out += "</g>";
}

void path(std::string &out, const char *cls, const std::string &d) {
  if (d.empty()) return;
  out += "<path class=\"";
  out += cls;
  out += "\" d=\"";
  out += d;
  out += "\"/>";
}

}  // namespace

void append_escaped(std::string &out, std::string_view text) {
  // The characters HTML reads as markup, looked up rather than compared in turn.
  static constexpr auto kMarkup = [] {
    std::array<bool, 256> markup{};
    for (const unsigned char c : {'&', '<', '>', '"', '\''}) markup[c] = true;
    return markup;
  }();
  size_t from = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (!kMarkup[static_cast<unsigned char>(c)]) continue;
    out.append(text.substr(from, at - from));
    out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '"' ? "&quot;" : "&#39;";
    from = at + 1;
  }
  out.append(text.substr(from));
}

std::string escape(std::string_view text) {
  std::string out;
  append_escaped(out, text);
  return out;
}

std::string forest_plot(const std::vector<ForestRow> &rows, const std::string &level_text, bool log_scale) {
  // On a log scale positions are natural logarithms; what is not positive is not drawn.
  const auto place = [log_scale](double v) { return !log_scale ? v : v > 0.0 ? std::log(v) : NAN; };
  std::vector<const PlotLabel *> labels;
  std::vector<double> extent;
  for (const ForestRow &r : rows) {
    labels.push_back(&r.label);
    extent.insert(extent.end(), {place(r.estimate), place(r.lower), place(r.upper), place(r.reference)});
  }
  const std::vector<Line> lines = lines_of(labels);
  const int left = label_width(lines);
  const double bottom = kTop + kRowHeight * static_cast<double>(lines.size());
  const Scale linear = scale_over(extent, left + 8, left + kForestWidth - 8);
  const auto at = [&](double v) { return linear.at(place(v)); };
  const double width = left + kForestWidth + kValueRoom, height = bottom + kAxisRoom;

  bool one_reference = true;
  for (const ForestRow &r : rows) {
    one_reference = one_reference && (r.reference == rows.front().reference ||
                                      (std::isnan(r.reference) && std::isnan(rows.front().reference)));
  }
  int clear_count = 0;
  std::string clear_ci, other_ci, clear_pt, other_pt, refs, texts;
  for (std::string *d : {&clear_ci, &other_ci, &clear_pt, &other_pt}) d->reserve(20 * rows.size());
  texts.reserve(56 * rows.size());
  for (size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].row < 0) continue;
    const ForestRow &r = rows[static_cast<size_t>(lines[k].row)];
    const double y = kTop + kRowHeight * (k + 0.5);
    const bool limits = finite(place(r.lower)) && finite(place(r.upper));
    const bool clear = limits && finite(r.reference) && (r.lower > r.reference || r.upper < r.reference);
    if (!one_reference && finite(place(r.reference))) {
      move_to(refs, at(r.reference), y - 8);
      refs += "v16";
    }
    if (limits) {
      move_to(clear ? clear_ci : other_ci, at(r.lower), y);
      (clear ? clear_ci : other_ci) += 'H';
      put(clear ? clear_ci : other_ci, at(r.upper));
    }
    if (finite(place(r.estimate))) {
      move_to(clear ? clear_pt : other_pt, at(r.estimate), y);
      (clear ? clear_pt : other_pt) += "h0";
      clear_count += clear;
    }
    text_y(texts, y + 4, r.text);
  }
  if (one_reference && !rows.empty() && finite(place(rows.front().reference))) {
    move_to(refs, at(rows.front().reference), kTop - 4);
    refs += 'V';
    put(refs, bottom);
  }

  const std::string interval = level_text.empty() ? "confidence limits" : level_text + " confidence limits";
  std::string out;
  out.reserve(2048 + 160 * rows.size());
  const char *what = log_scale ? "Odds ratios" : "Estimates";
  svg_open(out, width, height, log_scale ? "Forest plot of odds ratios, log scale" : "Forest plot",
           fmt::format("{} with {} of {} parameters; {} of the intervals exclude the null value.", what, interval,
                       rows.size(), clear_count));
  if (log_scale) {
    x_axis(out, log_ticks(linear), (linear.from + linear.to) / 2, kTop, bottom,
           "Odds ratio with " + interval + " (log scale)");
  } else {
    x_axis(out, linear, kTop, bottom, "Estimate with " + interval);
  }
  path(out, "ref", refs);
  labels_column(out, lines, left, kTop);
  path(out, "ci", other_ci);
  path(out, "ci on", clear_ci);
  // A hollow square is a dark square with a white one inside.
  path(out, "pt", other_pt);
  path(out, "pt in", other_pt);
  path(out, "pt on", clear_pt);
  text_group(out, "v", left + kForestWidth + 6);
  out += texts + "</g>";
  out += "</svg>";
  return out;
}

std::string missing_info_panel(const std::vector<InfoRow> &rows) {
  std::vector<const PlotLabel *> labels;
  // From 0 to at least 1, so that small increases look small, as their fractions do.
  std::vector<double> increases{0.0, 1.0};
  for (const InfoRow &r : rows) {
    labels.push_back(&r.label);
    increases.push_back(r.rel_increase);
  }
  const std::vector<Line> lines = lines_of(labels);
  const int left = label_width(lines);
  const int column = kBar + kBarValue + 14;
  const double top = kTop + 18;  // column titles above the rows
  const double bottom = top + kRowHeight * static_cast<double>(lines.size());
  const double x1 = left, x2 = left + column, x3 = left + 2 * column;
  const Scale rel = scale_over(increases, x2, x2 + kBar, 2);
  const double width = left + 3 * column, height = bottom + 24;

  std::string fm, ri, bv, bv_text;
  for (std::string *d : {&fm, &ri, &bv, &bv_text}) d->reserve(24 * rows.size());
  for (size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].row < 0) continue;
    const InfoRow &r = rows[static_cast<size_t>(lines[k].row)];
    const double y = top + kRowHeight * (k + 0.5);
    if (finite(r.frac_miss)) {
      move_to(fm, x1, y);
      fm += 'h';
      put(fm, std::clamp(r.frac_miss, 0.0, 1.0) * kBar);
    }
    if (finite(r.rel_increase)) {
      move_to(ri, x2, y);
      ri += 'h';
      put(ri, rel.at(std::max(r.rel_increase, 0.0)) - x2);
    }
    if (finite(r.within) && finite(r.total) && r.total > 0.0) {
      const double between = 1.0 - std::clamp(r.within / r.total, 0.0, 1.0);
      // The between part from the right end, over the grey of the whole.
      move_to(bv, x3 + kBar, y);
      bv += 'h';
      put(bv, -between * kBar);
      text_y(bv_text, y + 4, percent(between));
    }
  }
  std::string wv;  // the grey of the whole total-variance bar, where there is one
  for (size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].row < 0) continue;
    const InfoRow &r = rows[static_cast<size_t>(lines[k].row)];
    if (!finite(r.within) || !finite(r.total) || r.total <= 0.0) continue;
    move_to(wv, x3, top + kRowHeight * (k + 0.5));
    wv += 'h' + std::to_string(kBar);
  }

  std::string out;
  out.reserve(2048 + 200 * rows.size());
  svg_open(out, width, height, "Missing information",
           fmt::format("Fraction of missing information, relative increase in variance, and the between-imputation "
                       "share of the total variance of {} parameters, as bars.",
                       rows.size()));
  out += "<g class=ax>";
  text_at(out, x1, kTop + 6, "Fraction missing information", "ttl");
  text_at(out, x2, kTop + 6, "Relative increase in variance", "ttl");
  text_at(out, x3, kTop + 6, "Total variance: within | between", "ttl");
  std::string grid;
  for (double x : {x1, x1 + kBar, x2, rel.to, x3, x3 + kBar}) {
    move_to(grid, x, top);
    grid += 'V';
    put(grid, bottom);
  }
  out += "<path d=\"" + grid + "\"/>";
  text_at(out, x1, bottom + 14, "0", "c");
  text_at(out, x1 + kBar, bottom + 14, "1", "c");
  text_at(out, x2, bottom + 14, "0", "c");
  text_at(out, rel.to, bottom + 14, fmt::format("{:g}", rel.hi), "c");
  text_at(out, x3, bottom + 14, "0%", "c");
  text_at(out, x3 + kBar, bottom + 14, "100%", "c");
  out += "</g>";
  labels_column(out, lines, left, top);
  path(out, "fm", fm);
  path(out, "ri", ri);
  path(out, "wv", wv);
  path(out, "bv", bv);
  // The fractions and increases are in the table; the between share is not.
  text_group(out, "v", x3 + kBar + 4);
  out += bv_text + "</g>";
  out += "</svg>";
  return out;
}

std::string across_groups_plot(const GroupSeries &g) {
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
      std::string &d = away ? clear : other;
      move_to(d, x, y.at(g.lower[i]));
      d += 'V';
      put(d, y.at(g.upper[i]));
    }
    move_to(dots, x, y.at(g.estimate[i]));
    dots += "h0";
  }
  std::string out;
  svg_open(out, kSmallWidth, kSmallHeight, "Estimates of " + g.name + " across BY groups",
           "One vertical line per BY group from the lower to the upper confidence limit, a dot at the estimate, "
           "groups ordered by estimate; lines in the accent colour exclude the null value, light grey ones "
           "include it; the dashed line is the null value where it lies in range.");
  y_axis(out, y, left, right, "Estimate");
  text_at(out, (left + right) / 2, bottom + 16, fmt::format("{} groups, ordered by estimate", order.size()), "c ttl");
  if (reference_shown) {
    std::string ref;
    move_to(ref, left, y.at(g.reference));
    ref += 'H';
    put(ref, right);
    path(out, "ref", ref);
  }
  path(out, "ci lt", other);
  path(out, "ci on", clear);
  path(out, "dot", dots);
  out += "</svg>";
  return out;
}

std::string frac_miss_histogram(const GroupSeries &g) {
  const double left = 52, right = kSmallWidth - 18, top = 8, bottom = kSmallHeight - 34;
  std::vector<int> counts(kHistogramBins, 0);
  for (double f : g.frac_miss) {
    if (finite(f)) ++counts[static_cast<size_t>(std::clamp(static_cast<int>(f * kHistogramBins), 0, kHistogramBins - 1))];
  }
  const int most = *std::max_element(counts.begin(), counts.end());
  Scale y = scale_over({0.0, static_cast<double>(std::max(most, 1))}, bottom, top, 3);
  y.step = std::max(1.0, y.step);
  Scale x;
  x.lo = 0.0, x.hi = 1.0, x.from = left, x.to = right, x.step = 0.2;
  std::string out;
  svg_open(out, kSmallWidth, kSmallHeight, "Fraction missing information of " + g.name,
           "Histogram of the fraction of missing information across BY groups, in bins of 0.05.");
  y_axis(out, y, left, right, "Groups");
  x_axis(out, x, bottom, bottom, "Fraction missing information");
  const double w = (right - left) / kHistogramBins;
  std::string bars;
  for (int b = 0; b < kHistogramBins; ++b) {
    if (counts[b] == 0) continue;
    move_to(bars, left + w * b + 0.5, bottom);
    bars += 'h';
    put(bars, w - 1);
    bars += 'V';
    put(bars, y.at(counts[b]));
    bars += 'h';
    put(bars, 1 - w);
    bars += 'z';
  }
  path(out, "hb", bars);
  out += "</svg>";
  return out;
}

std::string p_against_estimate(const GroupSeries &g, double alpha) {
  const double left = 52, right = kSmallWidth - 18, top = 8, bottom = kSmallHeight - 34;
  const Scale x = scale_over(g.estimate, left, right, 4);
  // -log10 of the smallest p-value shown; alpha's line always within.
  double deepest = alpha > 0.0 && alpha < 1.0 ? std::max(1.0, -std::log10(alpha)) : 1.0;
  for (double p : g.p_value) {
    if (finite(p)) deepest = std::max(deepest, -std::log10(std::max(p, kSmallestP)));
  }
  Scale y;
  y.lo = 0.0, y.hi = std::ceil(deepest), y.from = bottom, y.to = top, y.step = std::max(1.0, std::ceil(y.hi / 4));
  std::string below, above;
  for (size_t i = 0; i < g.estimate.size(); ++i) {
    if (!finite(g.estimate[i]) || !finite(g.p_value[i])) continue;
    std::string &d = g.p_value[i] < alpha ? below : above;
    move_to(d, x.at(g.estimate[i]), y.at(-std::log10(std::max(g.p_value[i], kSmallestP))));
    d += "h0";
  }
  std::string out;
  svg_open(out, kSmallWidth, kSmallHeight, "p-values against estimates of " + g.name,
           fmt::format("One dot per BY group: its estimate across, its p-value up (log scale, smaller higher); dots "
                       "above the dashed line at p = {} are filled with the accent colour.",
                       alpha));
  y_axis(out, y, left, right, "p-value",
         [](double t) { return t == 0 ? std::string("1") : fmt::format("1e-{}", static_cast<int>(t)); });
  x_axis(out, x, bottom, bottom, "Estimate");
  if (alpha > 0.0 && alpha < 1.0) {
    std::string ref;
    move_to(ref, left, y.at(-std::log10(alpha)));
    ref += 'H';
    put(ref, right);
    path(out, "ref", ref);
  }
  path(out, "dot lt", above);
  path(out, "dot on", below);
  out += "</svg>";
  return out;
}

}  // namespace kav::output::html
