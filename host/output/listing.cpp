// Laying out one table as text.
//
// The work is in three passes over the table: format every cell and take
// each column's width (its widest value, its header wrapped at blanks, room
// for a spanning header over it); split the columns into panels that fit the
// line; then print each panel centred on the line.
#include "host/output/listing.hpp"

#include <algorithm>
#include <sstream>
#include <vector>

#include "host/output/numbers.hpp"
#include "host/output/templates.hpp"

namespace kav::output {

namespace {

constexpr size_t kGap = 2;            // blanks between columns
constexpr size_t kHeaderWrapMin = 12;  // a header up to this long is never wrapped

// A column as the listing shows it.
struct Shown {
  size_t index;                        // into Table::columns
  bool right;                          // right-aligned (numbers)
  bool identifying;                    // repeated in every panel
  std::vector<std::string> header;     // header lines, top first
  std::vector<std::string> cells;      // one per row
  size_t width = 0;
};

std::string centred(const std::string &text, size_t width, char fill = ' ') {
  if (text.size() >= width) return text;
  const size_t left = (width - text.size()) / 2;
  return std::string(left, fill) + text + std::string(width - text.size() - left, fill);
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

std::vector<std::string> words_of(const std::string &text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Greedy wrap at blanks into lines of at most width (a longer word stands alone).
std::vector<std::string> wrap(const std::string &text, size_t width) {
  std::vector<std::string> lines;
  for (const std::string &w : words_of(text)) {
    if (!lines.empty() && lines.back().size() + 1 + w.size() <= width) {
      lines.back() += " " + w;
    } else {
      lines.push_back(w);
    }
  }
  return lines;
}

void fit_header(Shown &c, const std::string &header) {
  size_t longest_word = 0;
  for (const std::string &w : words_of(header)) longest_word = std::max(longest_word, w.size());
  const size_t limit = std::max({c.width, longest_word, kHeaderWrapMin});
  c.header = header.size() <= limit ? std::vector<std::string>{header} : wrap(header, limit);
  if (header.empty()) c.header.clear();
  for (const std::string &line : c.header) c.width = std::max(c.width, line.size());
}

std::vector<Shown> shown_columns(const Table &t, const Template &tmpl) {
  std::vector<Shown> shown;
  bool leading = true;
  for (size_t i = 0; i < t.columns.size(); ++i) {
    const TableColumn &col = t.columns[i];
    const ColumnView view = view_of(tmpl, col);
    if (view.hidden) continue;
    Shown c{i, col.numeric, false, {}, {}, 0};
    if (col.numeric) {
      std::vector<double> values;
      for (const auto &row : t.rows) {
        if (!row[i].missing) values.push_back(row[i].number);
      }
      const ColumnFormat f = fit_format(view.format, values);
      for (const auto &row : t.rows) c.cells.push_back(format_value(f, row[i].number, row[i].missing));
    } else {
      for (const auto &row : t.rows) c.cells.push_back(row[i].text);
    }
    for (const std::string &cell : c.cells) c.width = std::max(c.width, cell.size());
    if (tmpl.headers) fit_header(c, view.header);
    c.width = std::max<size_t>(c.width, 1);
    leading = leading && (view.format == Format::Text || view.format == Format::Count || col.group == "ClassVars");
    c.identifying = leading;
    shown.push_back(std::move(c));
  }
  // A table of identifying columns only has nothing to repeat.
  if (std::all_of(shown.begin(), shown.end(), [](const Shown &c) { return c.identifying; })) {
    for (Shown &c : shown) c.identifying = false;
  }
  return shown;
}

// Positions of the shown columns that a span covers.
std::vector<size_t> span_positions(const Span &span, const std::vector<Shown> &shown) {
  std::vector<size_t> at;
  for (size_t k = 0; k < shown.size(); ++k) {
    if (std::find(span.columns.begin(), span.columns.end(), shown[k].index) != span.columns.end()) at.push_back(k);
  }
  return at;
}

// Widens the columns under a span, evenly, until the span's text fits over it.
void make_room_for_spans(const std::vector<Span> &spans, std::vector<Shown> &shown) {
  for (const Span &span : spans) {
    const std::vector<size_t> at = span_positions(span, shown);
    if (at.empty()) continue;
    size_t width = 0;
    for (size_t k : at) width += shown[k].width;
    width += kGap * (at.size() - 1);
    const size_t needed = span.text.size() + 6;  // dashes and a blank each side
    for (size_t extra = needed > width ? needed - width : 0, i = 0; extra > 0; --extra, ++i) {
      ++shown[at[i % at.size()]].width;
    }
  }
}

// Splits the non-identifying columns into panels that fit the line.
std::vector<std::vector<size_t>> panels_of(const std::vector<Shown> &shown, size_t line) {
  std::vector<size_t> ids, rest;
  for (size_t k = 0; k < shown.size(); ++k) (shown[k].identifying ? ids : rest).push_back(k);
  size_t id_width = 0;
  for (size_t k : ids) id_width += shown[k].width + kGap;
  if (id_width > line / 2) {  // too wide to repeat: the columns simply follow each other
    ids.clear();
    rest.clear();
    for (size_t k = 0; k < shown.size(); ++k) rest.push_back(k);
    id_width = 0;
  }
  std::vector<std::vector<size_t>> panels;
  std::vector<size_t> current = ids;
  size_t width = id_width;
  for (size_t k : rest) {
    if (current.size() > ids.size() && width + shown[k].width > line) {
      panels.push_back(current);
      current = ids;
      width = id_width;
    }
    current.push_back(k);
    width += shown[k].width + kGap;
  }
  if (current.size() > ids.size() || panels.empty()) panels.push_back(current);
  return panels;
}

void print_panel(std::ostream &out, const std::vector<Shown> &shown, const std::vector<size_t> &panel,
                 const std::vector<Span> &spans, size_t rows, size_t line) {
  std::vector<size_t> start(shown.size(), 0);
  size_t width = 0;
  for (size_t k : panel) {
    if (width > 0) width += kGap;
    start[k] = width;
    width += shown[k].width;
  }
  const std::string margin(width < line ? (line - width) / 2 : 0, ' ');

  for (const Span &span : spans) {
    std::vector<size_t> at;
    for (size_t k : span_positions(span, shown)) {
      if (std::find(panel.begin(), panel.end(), k) != panel.end()) at.push_back(k);
    }
    if (at.empty()) continue;
    const size_t from = start[at.front()], to = start[at.back()] + shown[at.back()].width;
    std::string text = std::string(from, ' ') + centred(" " + span.text + " ", to - from, '-');
    out << trim_right(margin + text) << '\n';
  }

  size_t header_lines = 0;
  for (size_t k : panel) header_lines = std::max(header_lines, shown[k].header.size());
  for (size_t h = 0; h < header_lines; ++h) {
    std::string text;
    for (size_t k : panel) {
      const Shown &c = shown[k];
      const size_t blank_above = header_lines - c.header.size();  // headers sit on the bottom line
      const std::string cell = h >= blank_above ? c.header[h - blank_above] : "";
      text += std::string(start[k] - text.size(), ' ') + aligned(cell, c.width, c.right);
    }
    out << trim_right(margin + text) << '\n';
  }
  if (header_lines > 0) out << '\n';

  for (size_t r = 0; r < rows; ++r) {
    std::string text;
    for (size_t k : panel) {
      text += std::string(start[k] - text.size(), ' ') + aligned(shown[k].cells[r], shown[k].width, shown[k].right);
    }
    out << trim_right(margin + text) << '\n';
  }
  out << '\n';
}

std::string by_line(const Table &t) {
  std::string text;
  for (const auto &b : t.by) {
    if (!text.empty()) text += ' ';
    std::string value = b.text;
    value.erase(0, value.find_first_not_of(' '));
    text += b.name + "=" + trim_right(value);
  }
  return text;
}

}  // namespace

void ListingWriter::begin_step() {
  step_titled_ = false;
  last_by_.clear();
  last_group_.clear();
}

void ListingWriter::headings(const Table &t) {
  const size_t line = kLineSize;
  if (!step_titled_ && !t.procedure_title.empty()) {
    out_ << trim_right(centred(t.procedure_title, line)) << "\n\n";
  }
  step_titled_ = true;
  const std::string by = by_line(t);
  if (by != last_by_) {
    if (!by.empty()) out_ << centred(" " + by + " ", line, '-') << "\n\n";
    last_by_ = by;
    last_group_.clear();
  }
  if (!t.in_group) {
    last_group_.clear();
  } else if (t.group_title != last_group_) {
    out_ << trim_right(centred(t.group_title, line)) << "\n\n";
    last_group_ = t.group_title;
  }
}

void ListingWriter::table(const Table &t) {
  const size_t line = kLineSize;
  headings(t);
  out_ << trim_right(centred(t.label, line)) << "\n\n";

  const Template &tmpl = template_for(t.template_path);
  std::vector<Shown> shown = shown_columns(t, tmpl);
  const std::vector<Span> spans = tmpl.headers ? spans_of(tmpl, t) : std::vector<Span>{};
  make_room_for_spans(spans, shown);
  for (const std::vector<size_t> &panel : panels_of(shown, line)) {
    print_panel(out_, shown, panel, spans, t.rows.size(), line);
  }
  out_.flush();
}

}  // namespace kav::output
