// Laying out one table as text.
//
// The work is in passes over the table: format every cell and take each
// column's width (its widest value, its header wrapped at blanks); widen the
// columns under each spanning header until its text fits between dashes;
// split the columns into panels that fit the line; then print each panel
// centred on the line.  A spanning header sits directly above the headers of
// the columns it spans and covers exactly those columns; its text is wrapped
// over two or more lines when one line would leave the columns loose around
// their values.
#include "host/output/listing.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <vector>

#include "host/output/numbers.hpp"
#include "host/output/templates.hpp"

namespace kav::output {

namespace {

constexpr size_t kGap = 2;             // blanks between columns
constexpr size_t kHeaderWrapMin = 12;  // a header up to this long is never wrapped
constexpr size_t kHeaderLinesMax = 3;  // a long header is wrapped wider rather than taller
constexpr size_t kSpanFrame = 6;       // two dashes and a blank on each side of a spanning text
constexpr size_t kSpanSlack = 4;       // blanks a one-line spanning text may add to its columns

const std::vector<std::string> kNoHeader;

// A column as the listing shows it.
struct Shown {
  size_t index;                        // into Table::columns
  bool right;                          // right-aligned (numbers)
  bool identifying;                    // repeated in every panel
  const std::vector<std::string> *header = &kNoHeader;  // lines, top first: the column's fitted header
  std::vector<std::string> cells;      // one per row
  size_t width = 0;
  size_t value_width = 0;              // of the widest cell
};

// A spanning header placed over shown columns.
struct PlacedSpan {
  std::vector<size_t> at;            // positions in the shown columns, ascending
  std::vector<std::string> lines;    // text lines, top first; the last one sits between dashes
  size_t above = 0;                  // header lines of the tallest spanned column
};

std::string centred(const std::string &text, size_t width, char fill = ' ') {
  if (text.size() >= width) return text;
  const size_t left = (width - text.size()) / 2;
  std::string line;
  line.reserve(width);
  line.append(left, fill).append(text).append(width - text.size() - left, fill);
  return line;
}

std::string aligned(const std::string &text, size_t width, bool right) {
  if (text.size() >= width) return text;
  const std::string pad(width - text.size(), ' ');
  return right ? pad + text : text + pad;
}

std::string trim_right(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The words of text, as reading it word by word in the C locale gives them
// (split at blanks, tabs and line ends), without making a stream for every
// header of every table.
std::vector<std::string> words_of(const std::string &text) {
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::vector<std::string> words;
  for (size_t i = 0, n = text.size(); i < n;) {
    while (i < n && space(text[i])) ++i;
    size_t end = i;
    while (end < n && !space(text[end])) ++end;
    if (end > i) words.emplace_back(text, i, end - i);
    i = end;
  }
  return words;
}

// Greedy wrap of words into lines of at most width (a longer word stands alone).
std::vector<std::string> wrap(const std::vector<std::string> &words, size_t width) {
  std::vector<std::string> lines;
  for (const std::string &w : words) {
    if (!lines.empty() && lines.back().size() + 1 + w.size() <= width) {
      lines.back() += " " + w;
    } else {
      lines.push_back(w);
    }
  }
  return lines;
}

size_t longest(const std::vector<std::string> &texts) {
  size_t n = 0;
  for (const std::string &t : texts) n = std::max(n, t.size());
  return n;
}

// A column's header wrapped for the width of its values, as last made for
// that width: the tables of a step over many BY groups mostly have the
// widths of the one before.
struct FittedHeader {
  std::vector<std::string> words;  // of the header
  size_t for_width = SIZE_MAX;     // the width of the values the lines were made for
  std::vector<std::string> lines;
  size_t longest = 0;              // of the lines
};

void fit_header(Shown &c, FittedHeader &fitted) {
  const std::vector<std::string> &words = fitted.words;
  if (words.empty()) return;
  if (fitted.for_width != c.width) {
    size_t limit = std::max({c.width, longest(words), kHeaderWrapMin});
    fitted.lines = wrap(words, limit);
    while (fitted.lines.size() > kHeaderLinesMax) fitted.lines = wrap(words, ++limit);
    fitted.for_width = c.width;
    fitted.longest = longest(fitted.lines);
  }
  c.header = &fitted.lines;
  c.width = std::max(c.width, fitted.longest);
}

// The views of a table's columns and its spanning headers: the same for
// every table with its layout number, so a step over many BY groups works
// them out once per table name and layout.
// A panel as printed: where its columns start, its margin and the lines
// of its header block, ready to append.
struct PanelText {
  std::vector<size_t> panel;  // shown positions
  std::vector<size_t> start;  // per shown position
  std::string margin;
  std::string header;
};

// The panels of a table as laid out for the widths of its values: the same
// for every table of its layout whose values have those widths.
struct Panels {
  std::vector<size_t> value_widths;  // of the shown columns; empty: none laid out
  std::vector<size_t> widths;        // of the shown columns, with room for headers and spans
  std::vector<PanelText> panels;
};

// Layouts kept for a table name: the groups of a step bring back a few
// combinations of value widths again and again.
constexpr size_t kKeptPanels = 16;

struct LaidOut {
  uint64_t layout = 0;
  std::vector<ColumnView> views;
  std::vector<Span> spans;
  std::vector<FittedHeader> headers;  // per column
  std::vector<Panels> panels;         // at most kKeptPanels, the last made last
  std::vector<size_t> value_widths;   // of the table laid out, for their storage
  std::vector<Shown> shown;           // of the last table, for their storage
};

LaidOut &laid_out(const Table &t, const Template &tmpl) {
  thread_local std::map<std::string, LaidOut, std::less<>> last;
  auto it = last.find(t.name);
  if (it == last.end()) it = last.emplace(t.name, LaidOut{}).first;
  LaidOut &l = it->second;
  if (t.layout != 0 && t.layout == l.layout) return l;
  l.layout = t.layout;
  l.views.clear();
  for (const TableColumn &c : t.columns) l.views.push_back(view_of(tmpl, c));
  l.spans = tmpl.headers ? spans_of(tmpl, t) : std::vector<Span>{};
  l.headers.clear();
  for (const ColumnView &v : l.views) l.headers.push_back(FittedHeader{words_of(v.header), SIZE_MAX, {}});
  l.panels.clear();
  return l;
}

// The shown columns of t, made in the storage of those of the last table
// with its name.
std::vector<Shown> &shown_columns(const Table &t, const Template &tmpl, LaidOut &laid) {
  const std::vector<ColumnView> &views = laid.views;
  std::vector<Shown> &shown = laid.shown;
  const std::vector<ColumnFormat> formats = table_formats(views, t);
  bool leading = true;
  size_t count = 0;
  for (size_t i = 0; i < t.columns.size(); ++i) {
    const TableColumn &col = t.columns[i];
    const ColumnView &view = views[i];
    if (view.hidden) continue;
    if (count == shown.size()) shown.emplace_back();
    Shown &c = shown[count++];
    c.index = i;
    c.right = col.numeric;
    c.header = &kNoHeader;
    c.width = 0;
    c.cells.resize(t.rows.size());
    for (size_t r = 0; r < t.rows.size(); ++r) {
      const Cell &cell = t.rows[r][i];
      if (col.numeric) format_value_into(c.cells[r], formats[i], cell.number, cell.missing);
      else c.cells[r] = cell.text;
    }
    for (const std::string &cell : c.cells) c.width = std::max(c.width, cell.size());
    c.value_width = c.width;
    if (tmpl.headers) fit_header(c, laid.headers[i]);
    c.width = std::max<size_t>(c.width, 1);
    leading = leading && (view.format == Format::Text || view.format == Format::Count || col.group == "ClassVars");
    c.identifying = leading;
  }
  shown.resize(count);
  // A table of texts only (Model Information) is read by its first column:
  // that one is repeated, so a long value in a panel of its own keeps its
  // description.
  if (std::all_of(shown.begin(), shown.end(), [](const Shown &c) { return c.identifying; })) {
    for (size_t k = 1; k < shown.size(); ++k) shown[k].identifying = false;
  }
  return shown;
}

size_t joint_width(const std::vector<Shown> &shown, const std::vector<size_t> &at) {
  size_t width = 0;
  for (size_t k : at) width += shown[k].width;
  return width + kGap * (at.size() - 1);
}

size_t room_needed(const std::vector<std::string> &lines) {
  return std::max(lines.back().size() + kSpanFrame, longest(lines));
}

// The text of a span over columns of joint width: as few words as fit
// between dashes on the last line, the rest above it within the width.
std::vector<std::string> wrapped_span(const std::string &text, size_t width) {
  std::vector<std::string> words = words_of(text);
  if (words.size() < 2) return {text};
  std::string last = words.back();
  words.pop_back();
  while (!words.empty() && words.back().size() + 1 + last.size() + kSpanFrame <= width) {
    last = words.back() + " " + last;
    words.pop_back();
  }
  std::vector<std::string> lines = wrap(words, std::max(width, longest(words)));
  lines.push_back(last);
  return lines;
}

// One line between dashes, unless that needs the columns widened by more
// than a few blanks and the wrapped text needs less.
std::vector<std::string> span_lines(const std::string &text, size_t width) {
  const std::vector<std::string> one{text};
  if (room_needed(one) <= width + kSpanSlack) return one;
  std::vector<std::string> wrapped = wrapped_span(text, width);
  return room_needed(wrapped) < room_needed(one) ? wrapped : one;
}

// Places the spans over the shown columns, widening the narrowest spanned
// column, one blank at a time, until the span's text fits.
std::vector<PlacedSpan> place_spans(const std::vector<Span> &spans, std::vector<Shown> &shown) {
  std::vector<PlacedSpan> placed;
  for (const Span &span : spans) {
    PlacedSpan p;
    for (size_t k = 0; k < shown.size(); ++k) {
      if (std::find(span.columns.begin(), span.columns.end(), shown[k].index) != span.columns.end()) p.at.push_back(k);
    }
    if (p.at.empty()) continue;
    p.lines = span_lines(span.text, joint_width(shown, p.at));
    while (joint_width(shown, p.at) < room_needed(p.lines)) {
      const auto narrowest = std::min_element(p.at.begin(), p.at.end(),
                                              [&](size_t a, size_t b) { return shown[a].width < shown[b].width; });
      ++shown[*narrowest].width;
    }
    for (size_t k : p.at) p.above = std::max(p.above, shown[k].header->size());
    placed.push_back(std::move(p));
  }
  return placed;
}

// Runs of shown positions that a panel keeps together: the columns of one
// span, when they fit a panel, else single columns.
std::vector<std::vector<size_t>> units_of(const std::vector<size_t> &rest, const std::vector<PlacedSpan> &spans,
                                          const std::vector<Shown> &shown, size_t room) {
  std::vector<std::vector<size_t>> units;
  for (size_t i = 0; i < rest.size();) {
    const size_t k = rest[i];
    std::vector<size_t> unit{k};
    for (const PlacedSpan &s : spans) {
      if (s.at.front() == k && joint_width(shown, s.at) + kGap <= room) unit = s.at;
    }
    // A span's columns follow each other, so the unit is a run of rest.
    const size_t end = std::min(rest.size(), i + unit.size());
    units.emplace_back(rest.begin() + static_cast<std::ptrdiff_t>(i), rest.begin() + static_cast<std::ptrdiff_t>(end));
    i = end;
  }
  return units;
}

// Splits the columns into panels.  Every panel repeats the identifying
// columns (Parameter or Row and Effect, the CLASS and Response columns), so
// that each row reads on its own; when they are so wide that little room is
// left beside them, the panels grow past the line to keep a third of it
// for the other columns.
std::vector<std::vector<size_t>> panels_of(const std::vector<Shown> &shown, const std::vector<PlacedSpan> &spans,
                                           size_t line) {
  std::vector<size_t> ids, rest;
  for (size_t k = 0; k < shown.size(); ++k) (shown[k].identifying ? ids : rest).push_back(k);
  size_t id_width = 0;
  for (size_t k : ids) id_width += shown[k].width + kGap;
  const size_t width_limit = std::max(line, id_width + line / 3);
  std::vector<std::vector<size_t>> panels;
  std::vector<size_t> current = ids;
  size_t width = id_width;
  for (const std::vector<size_t> &unit : units_of(rest, spans, shown, width_limit - id_width)) {
    const size_t unit_width = joint_width(shown, unit);
    if (current.size() > ids.size() && width + unit_width > width_limit) {
      panels.push_back(current);
      current = ids;
      width = id_width;
    }
    current.insert(current.end(), unit.begin(), unit.end());
    width += unit_width + kGap;
  }
  if (current.size() > ids.size() || panels.empty()) panels.push_back(current);
  return panels;
}

// Writes text into a line at a column, widening the line as needed.
void put_at(std::string &line, size_t at, const std::string &text) {
  if (line.size() < at + text.size()) line.resize(at + text.size(), ' ');
  line.replace(at, text.size(), text);
}

// The header block of a panel: spans over the headers of their columns,
// every header on the bottom lines of the block.
std::vector<std::string> header_block(const std::vector<Shown> &shown, const std::vector<size_t> &panel,
                                      const std::vector<size_t> &start, const std::vector<PlacedSpan> &spans) {
  struct Part {
    const PlacedSpan *span;
    size_t from, to;  // panel positions covered
  };
  std::vector<Part> parts;
  size_t height = 0;
  for (size_t k : panel) height = std::max(height, shown[k].header->size());
  for (const PlacedSpan &s : spans) {
    std::vector<size_t> in;
    for (size_t k : s.at) {
      if (std::find(panel.begin(), panel.end(), k) != panel.end()) in.push_back(k);
    }
    if (in.empty()) continue;
    parts.push_back({&s, start[in.front()], start[in.back()] + shown[in.back()].width});
    height = std::max(height, s.above + s.lines.size());
  }
  std::vector<std::string> block(height);
  for (const Part &p : parts) {
    const size_t width = p.to - p.from;
    const std::vector<std::string> &lines = p.span->lines;
    const size_t top = height - p.span->above - lines.size();
    // A part of a span cut by a panel break may be too narrow for its text.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      if (lines[i].size() <= width) put_at(block[top + i], p.from, centred(lines[i], width));
    }
    const std::string framed = " " + lines.back() + " ";
    put_at(block[top + lines.size() - 1], p.from,
           framed.size() + 4 <= width ? centred(framed, width, '-') : std::string(width, '-'));
  }
  for (size_t k : panel) {
    const Shown &c = shown[k];
    const std::vector<std::string> &header = *c.header;
    for (size_t h = 0; h < header.size(); ++h) {
      put_at(block[height - header.size() + h], start[k], aligned(header[h], c.width, c.right));
    }
  }
  return block;
}

// Appends text and a line end to out, trailing blanks left out.
void put_line(std::string &out, std::string_view text) {
  const size_t end = text.find_last_not_of(' ');
  if (end != std::string_view::npos) out.append(text.data(), end + 1);
  out += '\n';
}

PanelText make_panel(const std::vector<Shown> &shown, const std::vector<size_t> &panel,
                     const std::vector<PlacedSpan> &spans, size_t line) {
  PanelText p{panel, std::vector<size_t>(shown.size(), 0), {}, {}};
  size_t width = 0;
  for (size_t k : panel) {
    if (width > 0) width += kGap;
    p.start[k] = width;
    width += shown[k].width;
  }
  p.margin.assign(width < line ? (line - width) / 2 : 0, ' ');
  const std::vector<std::string> block = header_block(shown, panel, p.start, spans);
  for (const std::string &text : block) put_line(p.header, p.margin + text);
  if (!block.empty()) p.header += '\n';
  return p;
}

void print_panel(std::string &out, const std::vector<Shown> &shown, const PanelText &p, size_t rows) {
  out += p.header;
  size_t width = 0;  // of the panel's lines before their trailing blanks go
  for (size_t k : p.panel) width = std::max(width, p.margin.size() + p.start[k] + shown[k].width);
  // Each line blank, then the cells copied over it (no cell is wider than
  // its column), then the trailing blanks cut.
  for (size_t r = 0; r < rows; ++r) {
    const size_t line = out.size();
    out.resize(line + width + 1, ' ');
    char *const text = out.data() + line + p.margin.size();
    for (size_t k : p.panel) {
      const Shown &c = shown[k];
      const std::string &cell = c.cells[r];
      const size_t pad = c.right && c.width > cell.size() ? c.width - cell.size() : 0;
      std::memcpy(text + p.start[k] + pad, cell.data(), cell.size());
    }
    size_t end = line + width;
    while (end > line && out[end - 1] == ' ') --end;
    out[end] = '\n';
    out.resize(end + 1);
  }
  out += '\n';
}

// The panels of the shown columns, as laid out for a table of the layout
// whose values took the same widths, else anew (spans widen their columns,
// which then split into panels) in place of the layout made longest ago.
const std::vector<PanelText> &panels_for(LaidOut &laid, std::vector<Shown> &shown, size_t line) {
  std::vector<size_t> &value_widths = laid.value_widths;
  value_widths.resize(shown.size());
  for (size_t k = 0; k < shown.size(); ++k) value_widths[k] = shown[k].value_width;
  for (const Panels &p : laid.panels) {
    if (p.value_widths != value_widths) continue;
    for (size_t k = 0; k < shown.size(); ++k) shown[k].width = p.widths[k];
    return p.panels;
  }
  if (laid.panels.size() == kKeptPanels) laid.panels.erase(laid.panels.begin());
  Panels &p = laid.panels.emplace_back();
  const std::vector<PlacedSpan> placed = place_spans(laid.spans, shown);
  for (const std::vector<size_t> &panel : panels_of(shown, placed, line)) {
    p.panels.push_back(make_panel(shown, panel, placed, line));
  }
  p.value_widths = value_widths;
  p.widths.resize(shown.size());
  for (size_t k = 0; k < shown.size(); ++k) p.widths[k] = shown[k].width;
  return p.panels;
}

std::string by_line(const Table &t) {
  std::string text;
  for (const auto &b : t.by) {
    if (!text.empty()) text += ' ';
    std::string value = b.numeric ? plain_number(b.number) : b.text;
    value.erase(0, value.find_first_not_of(' '));
    text += b.name + "=" + trim_right(value);
  }
  return text;
}

bool same_by(const std::vector<kav::data::ByValue> &a, const std::vector<kav::data::ByValue> &b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto &x, const auto &y) {
    return x.numeric == y.numeric && std::bit_cast<uint64_t>(x.number) == std::bit_cast<uint64_t>(y.number) &&
           x.name == y.name && x.text == y.text;
  });
}

}  // namespace

const std::string &ListingWriter::by_line_of(const Table &t) {
  if (!same_by(t.by, by_values_)) {
    by_values_ = t.by;
    by_text_ = by_line(t);
  }
  return by_text_;
}

void ListingWriter::begin_step() {
  step_titled_ = false;
  last_by_.clear();
  last_group_.clear();
}

void ListingWriter::headings(std::string &out, const Table &t) {
  const size_t line = kLineSize;
  if (!step_titled_ && !t.procedure_title.empty()) {
    out += trim_right(centred(t.procedure_title, line)) + "\n\n";
  }
  step_titled_ = true;
  const std::string &by = by_line_of(t);
  if (by != last_by_) {
    if (!by.empty()) out += centred(" " + by + " ", line, '-') + "\n\n";
    last_by_ = by;
    last_group_.clear();
  }
  // Every group shows its title above its first table, so two TEST
  // statements with the same label stay two groups.
  if (!t.in_group) {
    last_group_.clear();
  } else if (t.opens_group || t.group_title != last_group_) {
    out += trim_right(centred(t.group_title, line)) + "\n\n";
    last_group_ = t.group_title;
  }
}

void ListingWriter::table(const Table &t) {
  const size_t line = kLineSize;
  std::string &out = text_;  // the table's text, written in one piece
  out.clear();
  headings(out, t);
  out += trim_right(centred(t.label, line)) + "\n\n";

  const Template &tmpl = template_for(t.template_path);
  LaidOut &laid = laid_out(t, tmpl);
  std::vector<Shown> &shown = shown_columns(t, tmpl, laid);
  for (const PanelText &panel : panels_for(laid, shown, line)) {
    print_panel(out, shown, panel, t.rows.size());
  }
  out_.write(out.data(), static_cast<std::streamsize>(out.size()));
  out_.flush();
}

void ListingWriter::set_state(const State &state) {
  step_titled_ = state.titled;
  last_by_ = state.by;
  last_group_ = state.group;
}

// The fresh state shows the first table's BY line (it has none shown) and
// its group title after it; so does this writer when the BY line changes,
// and when neither has a BY line or a group title shown.
bool ListingWriter::fits_fresh(const Table &first) const {
  const std::string by = by_line(first);
  return by.empty() ? last_by_.empty() && last_group_.empty() : by != last_by_;
}

void ListingWriter::title_before(const Table &first) {
  if (!step_titled_ && !first.procedure_title.empty())
    out_ << trim_right(centred(first.procedure_title, kLineSize)) << "\n\n";
  step_titled_ = true;
}

void ListingWriter::note(const std::string &line) {
  out_ << line << "\n";
  out_.flush();
}

}  // namespace kav::output
