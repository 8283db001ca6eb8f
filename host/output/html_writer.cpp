// Writing the HTML report step by step.
//
// A table is formatted once, column by column, with the listing's display
// formats; the same texts fill the HTML table and the value column of the
// table's forest plot.  Every table carries its name (data-t) and the names
// of its columns (data-c, blank-separated), so that a reader of the page's
// structure can find each table of the JSON document in it.
#include "host/output/html_writer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <fmt/format.h>

#include "host/output/numbers.hpp"
#include "host/output/templates.hpp"

namespace kav::output {

// What a table's layout gives (the same in every BY group): the views of its
// columns and its start tag, caption and header rows.
struct HtmlTableLayout {
  // Compared with layout_key(t) in layout_of. It is empty in a fresh layout, and layout_key puts a
  // separator after each part, so its result is not empty and the first table of a name is laid
  // out.
  std::string key;                // everything the rest derives from
  // Parallel to Table::columns, hidden columns included, so an index into the columns is also an
  // index here. Shown keeps pointers into this vector, so it must not be refilled while a Shown
  // from it is in use.
  std::vector<ColumnView> views;  // one per column
  // Everything from the table tag up to and including <tbody>. table_html appends the rows and the
  // closing tags.
  std::string start;
};

using html::escape;

namespace {

// Closes the elements that the constructor leaves open. finish writes it once, so step sections
// must be written before that.
constexpr const char *kDocumentEnd = "</main></body></html>\n";

// One accent colour (--a) marks what matters; everything else is grey, so
// that shape and position carry the meaning in a greyscale print.
constexpr const char *kStyle =
    ":root{--a:#1b5e9e;--g:#c4c4c4;--k:#1d1d1d}"
    "body{font:14px/1.45 system-ui,'DejaVu Sans',Lato,sans-serif;color:var(--k);margin:0 auto;max-width:1180px;"
    "padding:0 28px 56px;background:#fff}"
    "h1{font-size:26px;font-weight:650;margin:28px 0 4px}h1+p{margin:0 0 20px;color:#555}"
    "h2{font-size:21px;margin:36px 0 2px;padding-top:10px;border-top:4px solid var(--a)}"
    "h2 small{font-size:14px;font-weight:400;color:#555;margin-left:12px}h2 small b{color:var(--k)}"
    "h3{font-size:17px;margin:26px 0 6px}h4{font-size:15px;margin:20px 0 4px}"
    "section.by{border-top:1px solid #bbb;margin-top:26px}"
    "section.test{margin:18px 0 0 0;padding-left:14px;border-left:3px solid #ddd}"
    ".msgs{list-style:none;padding:0;margin:8px 0}.msgs li{padding:3px 8px;margin:2px 0;border-left:3px solid #ccc}"
    ".msgs .w{border-left:5px solid #777;background:#f5f5f5}.msgs .e{border-left:8px solid var(--k);background:#eee;"
    "font-weight:600}.msgs a{margin-left:6px}.sev{font-weight:700;margin-right:6px}"
    "figure{margin:14px 0 4px}figcaption{font-weight:650;padding:4px 0 2px}p.key{font-size:12px;color:#555;margin:0}"
    "i.k{display:inline-block;width:9px;height:9px;border:1.5px solid var(--k);margin:0 4px 0 10px;vertical-align:-1px}"
    "i.k.on{background:var(--a);border-color:var(--a)}i.k.ln{width:14px;height:0;border:0;border-top:2px dashed #555}"
    "i.k.gv{background:var(--g);border-color:var(--g)}"
    "table.t{border-collapse:collapse;margin:6px 0 18px;font-variant-numeric:tabular-nums}"
    "table.t caption{text-align:left;font-weight:650;padding:4px 0 6px}"
    "table.t th,table.t td{padding:2px 10px;white-space:nowrap}"
    "table.t thead th{font-weight:600;text-align:right;vertical-align:bottom;border-bottom:1px solid #777;"
    "white-space:normal;max-width:110px}"
    "table.t thead th.sp{text-align:center;border-bottom:1px solid #777}table.t thead td{border:0}"
    "table.t thead th.s{text-align:left}"
    "table.t td{text-align:right}table.t td.s,table.t tbody th{text-align:left;font-weight:400}"
    "table.t tbody tr:nth-child(even){background:#f3f3f3}table.t td.b{font-weight:700}"
    "table.nh thead{position:absolute;left:-9999px}.stop{font-weight:700;border-left:8px solid var(--k);padding-left:8px}"
    ".ftest{font-size:15px;margin:6px 0 4px}.ftest b{color:var(--a)}"
    ".plot{max-width:100%;height:auto}.plot text{font:12px system-ui,'DejaVu Sans',Lato,sans-serif;fill:var(--k)}"
    ".plot .c{text-anchor:middle}.plot .r{text-anchor:end}.plot .ttl{fill:#555;font-size:11px}"
    ".plot .hd{font-weight:650}.plot .v{fill:#333;font-size:11.5px}"
    ".ax path{stroke:#e2e2e2}.ref{stroke:#555;stroke-width:1.2;stroke-dasharray:4 3}"
    ".plot path{fill:none}.ci{stroke:#555;stroke-width:1.6}.ci.on{stroke:var(--a)}.ci.lt{stroke:#a8a8a8}"
    ".pt{stroke:var(--k);stroke-width:10;stroke-linecap:square}.pt.in{stroke:#fff;stroke-width:6.4}"
    ".pt.on{stroke:var(--a)}.fm,.ri,.bv,.wv{stroke:var(--a);stroke-width:14}.ri{stroke-opacity:.7}"
    ".wv{stroke:var(--g)}.plot .hb{fill:var(--a)}"
    ".dot{stroke:var(--k);stroke-width:3.2;stroke-linecap:round}.dot.on{stroke:var(--a)}.dot.lt{stroke:#9a9a9a}"
    ".across{display:flex;flex-wrap:wrap;gap:6px 18px;align-items:flex-start}"
    ".across h4{flex-basis:100%;margin:14px 0 0}.across h4 small{font-weight:400;color:#555;margin-left:8px}"
    "ol.idx{columns:14em auto;column-gap:24px;padding-left:3.2em;font-size:13px;font-variant-numeric:tabular-nums}"
    "@media print{body{max-width:none;padding:0}section.by~section.by,section.test,section.step~section.step"
    "{break-before:page}table.t,figure{break-inside:avoid}}";

// "name=value ..." as the log appends it to the messages of a BY group.
std::string by_key(const Table &t) {
  // messages_html looks up the end of a message in group_of_key_ under this text, so blanks and
  // separators here have to agree with the log's, or the link to the group is lost.
  std::string text;
  for (const kav::data::ByValue &by : t.by) {
    if (!text.empty()) text += ' ';
    // Only trailing blanks go; leading ones stay, unlike in by_label. For a value of nothing but
    // blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the value becomes empty.
    text += by.name + '=' + by.text.substr(0, by.text.find_last_not_of(' ') + 1);
  }
  return text;
}

std::string trimmed(const std::string &s) {
  // Cuts blanks at both ends: for "  ab " the first non-blank is at 2 and the last at 3, so
  // substr(2, 2) gives "ab". Text of blanks alone has to leave early, since npos is no valid start
  // for substr.
  const size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(' ') + 1 - a);
}

std::string by_label(const Table &t) {
  // The form for readers, with values trimmed at both ends. It serves headings, links and the
  // index; groups are told apart by by_key instead.
  std::string text;
  for (const kav::data::ByValue &by : t.by) {
    if (!text.empty()) text += ' ';
    text += by.name + '=' + trimmed(by.text);
  }
  return text;
}

const char *severity_word(kav::host::Severity s) {
  switch (s) {
    case kav::host::Severity::Note: return "NOTE";
    case kav::host::Severity::Warning: return "WARNING";
    case kav::host::Severity::Error: return "ERROR";
  }
  return "NOTE";
}

// A column as the report shows it: its view and its cells as text.
struct Shown {
  // Hidden columns have no Shown, so a position in the vector of Shown is not a column index. This
  // field leads back to the column, and shown_of searches by it.
  size_t index;                     // into Table::columns
  const ColumnView *view;
  std::vector<std::string> cells;   // one per row
};

// The listing's formats, so that a number reads the same in both (an
// estimate, its standard error and its limits share one count of decimals).
std::vector<Shown> shown_columns(const Table &t, const std::vector<ColumnView> &views) {
  // Formats are worked out for each table, not kept in the layout, because they are given the
  // table itself and not only its views. The result is read by column index, like the views.
  const std::vector<ColumnFormat> formats = table_formats(views, t);
  std::vector<Shown> shown;
  shown.reserve(t.columns.size());
  for (size_t i = 0; i < t.columns.size(); ++i) {
    const TableColumn &col = t.columns[i];
    // The position i still counts hidden columns, which keeps views, formats and row cells
    // aligned.
    if (views[i].hidden) continue;
    Shown c{i, &views[i], {}};
    c.cells.reserve(t.rows.size());
    if (col.numeric) {
      for (const auto &row : t.rows) c.cells.push_back(format_value(formats[i], row[i].number, row[i].missing));
    } else {
      for (const auto &row : t.rows) c.cells.push_back(row[i].text);
    }
    shown.push_back(std::move(c));
  }
  return shown;
}

size_t column_of(const Table &t, const char *name) {
  for (size_t i = 0; i < t.columns.size(); ++i) {
    // A column inside a group does not match, so a CLASS variable that happens to be called
    // "Estimate" is not taken for the estimate. When there is no match the result is
    // columns.size(), which number_at turns into NaN and shown_of into a null pointer.
    if (t.columns[i].name == name && t.columns[i].group.empty()) return i;
  }
  return t.columns.size();
}

const Shown *shown_of(const std::vector<Shown> &shown, size_t index) {
  // Gives null both for a hidden column and for the "not found" index of column_of, so callers
  // need one check for the two cases. The pointer goes into the vector and lasts only while that
  // is unchanged.
  for (const Shown &c : shown) {
    if (c.index == index) return &c;
  }
  return nullptr;
}

double number_at(const Table &t, size_t row, size_t column) {
  // An absent column, a text column and a missing cell all come out as NaN. Callers can therefore
  // ask for columns a table may lack, and the plots take NaN as missing.
  if (column >= t.columns.size() || !t.columns[column].numeric) return NAN;
  const Cell &c = t.rows[row][column];
  return c.missing ? NAN : c.number;
}

// The header rows: spanning headers over their columns, then one header per
// column.  End tags that HTML lets a parser infer (</th>, </td>, </tr>) are
// left out: a report of thousands of groups holds millions of cells.
std::string table_head(const Table &t, const std::vector<ColumnView> &views, const std::vector<size_t> &shown,
                       const std::vector<Span> &spans) {
  std::string out = "<thead>";
  const auto starts_span = [&](size_t index) -> const Span * {
    // Recognises a span only by its first column, so each span must list at least one column.
    for (const Span &s : spans) {
      if (s.columns.front() == index) return &s;
    }
    return nullptr;
  };
  if (!spans.empty()) {
    out += "<tr>";
    // Each round covers a run of n columns and moves on by n. With columns 0 to 4 shown and one
    // span over 2 and 3, the rounds give an empty cell of colspan 2, a header of colspan 2 and a
    // single empty cell. The first column of a run passes its own test, so n is at least 1 and the
    // loop ends.
    for (size_t k = 0; k < shown.size();) {
      const Span *span = starts_span(shown[k]);
      size_t n = 0;
      if (!span) {
        while (k + n < shown.size() && !starts_span(shown[k + n])) ++n;
        out += n > 1 ? fmt::format("<td colspan={}>", n) : std::string("<td>");
      } else {
        while (k + n < shown.size() &&
               std::find(span->columns.begin(), span->columns.end(), shown[k + n]) != span->columns.end()) {
          ++n;
        }
        out += fmt::format("<th class=sp colspan={} scope=colgroup>{}", n, escape(span->text));
      }
      k += n;
    }
  }
  out += "<tr>";
  for (size_t i : shown) {
    out += t.columns[i].numeric ? "<th scope=col>" : "<th scope=col class=s>";
    html::append_escaped(out, views[i].header);
  }
  out += "</thead>";
  return out;
}

// The key of a table's layout among the tables of its name: its template,
// label, columns and dynamic texts.
std::string layout_key(const Table &t) {
  std::string key;
  key.reserve(256);
  const auto add = [&key](std::string_view part) {
    key += part;
    // The separator keeps neighbouring parts apart: without it "ab" then "c" would give the same
    // key as "a" then "bc", and a table could get another's header.
    key += '\x1f';
  };
  // The table's name is left out because layouts_ is already indexed by it. Anything new that
  // lay_out reads from a table must be added here, or a stale header would be reused for a table
  // that differs in it.
  add(t.template_path);
  add(t.label);
  for (const TableColumn &c : t.columns) {
    add(c.name);
    add(c.label);
    add(c.group);
    add(c.numeric ? "n" : "c");
  }
  for (const auto &[name, text] : t.dynamic) {
    add(name);
    add(text);
  }
  return key;
}

void lay_out(HtmlTableLayout &layout, const Table &t, const Template &tmpl) {
  // A layout is filled again when its key changes, so the old views have to go first; the start
  // text is replaced by assignment below.
  layout.views.clear();
  std::vector<size_t> shown;
  for (size_t i = 0; i < t.columns.size(); ++i) {
    layout.views.push_back(view_of(tmpl, t.columns[i]));
    if (!layout.views.back().hidden) shown.push_back(i);
  }
  std::string &out = layout.start;
  // Without headers the table still gets its header row, which the style sheet's "nh" rule moves
  // off the page, so that screen readers can name the columns. Spanning headers are dropped in
  // that case.
  out = tmpl.headers ? "<table class=t data-t=\"" : "<table class=\"t nh\" data-t=\"";
  out += escape(t.name) + "\" data-c=\"";
  for (size_t k = 0; k < shown.size(); ++k) {
    if (k > 0) out += ' ';
    html::append_escaped(out, t.columns[shown[k]].name);
  }
  out += "\"><caption>" + escape(t.label) + "</caption>";
  out += table_head(t, layout.views, shown, tmpl.headers ? spans_of(tmpl, t) : std::vector<Span>{});
  out += "<tbody>";
}

// The table itself; the first text column heads its rows; p-values below
// alpha are set in bold.
void table_html(std::string &out, const Table &t, const HtmlTableLayout &layout, const std::vector<Shown> &shown,
                double alpha) {
  // A rough guess of 16 bytes per cell that saves repeated growth; a longer text still fits
  // because the string grows on demand.
  out.reserve(out.size() + layout.start.size() + 64 + t.rows.size() * shown.size() * 16);
  out += layout.start;
  // When the first shown column is numeric, or none is shown, the value is shown.size(), which k
  // does not reach in the loop, so no cell becomes a row header.
  const size_t row_head = shown.empty() || t.columns[shown.front().index].numeric ? shown.size() : 0;
  for (size_t r = 0; r < t.rows.size(); ++r) {
    out += "<tr>";
    for (size_t k = 0; k < shown.size(); ++k) {
      const Shown &c = shown[k];
      if (k == row_head) {
        out += "<th scope=row>";
      } else if (!t.columns[c.index].numeric) {
        // The order of the branches matters: the row header comes first, then the other text
        // cells, so the p-value test is reached only by numeric columns. A missing p-value is NaN,
        // compares false with alpha and stays in normal type.
        out += "<td class=s>";
      } else if (c.view->format == Format::PValue && number_at(t, r, c.index) < alpha) {
        out += "<td class=b>";
      } else {
        out += "<td>";
      }
      const std::string &cell = c.cells[r];
      if (!t.columns[c.index].numeric) {
        html::append_escaped(out, cell);
      } else if (cell.starts_with('<')) {
        out += "&lt;" + cell.substr(1);  // "<.0001"; numbers hold no other markup character
      } else {
        out += cell;
      }
    }
  }
  out += "</tbody></table>\n";
}

// Each row's parameter: its effect, and its CLASS levels and Response value.
std::vector<html::PlotLabel> labels_of(const Table &t) {
  // Starts as the "not found" index; a table without a Parm column then gets labels with an empty
  // effect.
  size_t parm = t.columns.size();
  std::vector<size_t> levels;
  for (size_t i = 0; i < t.columns.size(); ++i) {
    const TableColumn &c = t.columns[i];
    if (c.name == "Parm" && c.group.empty()) parm = i;
    // Collected in column order, which is also the order of the values in the label: cells "1" and
    // "u" give the level "1 u".
    if (c.group == "ClassVars" || (c.name == "Response" && c.group.empty())) levels.push_back(i);
  }
  std::vector<html::PlotLabel> labels(t.rows.size());
  for (size_t r = 0; r < t.rows.size(); ++r) {
    html::PlotLabel &label = labels[r];
    if (parm < t.columns.size()) label.effect = trimmed(t.rows[r][parm].text);
    for (size_t i : levels) {
      const Cell &cell = t.rows[r][i];
      // A missing numeric level shows as "." and so still takes its place in the label, while a
      // blank text level is skipped.
      const std::string value =
          t.columns[i].numeric ? (cell.missing ? "." : shortest(cell.number)) : trimmed(cell.text);
      if (value.empty()) continue;
      if (!label.level.empty()) label.level += ' ';
      label.level += value;
    }
  }
  return labels;
}

// The key of a series in series_of_label_. names must accept exactly the strings built here, so
// change the two together.
std::string joined(const html::PlotLabel &l) { return l.level.empty() ? l.effect : l.effect + " " + l.level; }

// Whether name is joined(l).
bool names(std::string_view name, const html::PlotLabel &l) {
  if (l.level.empty()) return name == l.effect;
  // Compares piece by piece to avoid building the joined string for each row of each group. The
  // size test comes first: it makes the index of the blank valid and keeps effect and level from
  // overlapping. For "a*b" and "1 u" the name must have 3 + 1 + 3 = 7 characters, with a blank at
  // index 3.
  return name.size() == l.effect.size() + 1 + l.level.size() && name.starts_with(l.effect) &&
         name[l.effect.size()] == ' ' && name.ends_with(l.level);
}

// "95%" of "95% Confidence Limits".
std::string level_of(const Table &t) {
  const auto it = t.dynamic.find("SpanInterval");
  // An empty result means the level is unknown: the figure titles then leave it out, and table
  // keeps the alpha it had.
  if (it == t.dynamic.end()) return {};
  const size_t percent = it->second.find('%');
  return percent == std::string::npos ? std::string() : trimmed(it->second.substr(0, percent + 1));
}

void figure(std::string &out, const std::string &title, const std::string &svg, const std::string &key) {
  // Title and key go in as markup, so callers escape any text from a table before passing it.
  out += "<figure><figcaption>";
  out += title;
  out += "</figcaption>";
  out += svg;
  out += "<p class=\"key\">";
  out += key;
  out += "</p></figure>";
}

// The forest plot of an estimates table; with odds_ratios first the plot of
// the exponentiated estimates of a logit model on a log scale (intercepts,
// which are odds and not ratios, left out).
void forest_figure(std::string &out, const Table &t, const std::vector<Shown> &shown,
                   std::vector<html::PlotLabel> labels, bool odds_ratios) {
  const size_t est = column_of(t, "Estimate"), lo = column_of(t, "LCLMean"), hi = column_of(t, "UCLMean");
  size_t ref = column_of(t, "Theta0");
  // The null value is in Theta0 or, failing that, in C. With neither column the index stays "not
  // found", and each row's reference is NaN.
  if (ref == t.columns.size()) ref = column_of(t, "C");
  const Shown *est_text = shown_of(shown, est), *lo_text = shown_of(shown, lo), *hi_text = shown_of(shown, hi);
  std::vector<html::ForestRow> rows, ratios;
  for (size_t r = 0; r < t.rows.size(); ++r) {
    // Takes over the label, so labels[r] is not to be read after this; the odds ratio below copies
    // it from the row, before the row itself is moved.
    html::ForestRow row{std::move(labels[r]), number_at(t, r, est), number_at(t, r, lo), number_at(t, r, hi),
                        number_at(t, r, ref), {}};
    if (est_text && lo_text && hi_text) {
      row.text = est_text->cells[r] + "  (" + lo_text->cells[r] + ", " + hi_text->cells[r] + ")";
    }
    if (odds_ratios && row.label.effect != "Intercept") {
      // The exponential keeps order, so an interval that excludes the reference still does so
      // here, and a reference of 0 becomes 1. Missing values stay NaN.
      html::ForestRow ratio{row.label, std::exp(row.estimate), std::exp(row.lower), std::exp(row.upper),
                            std::exp(row.reference), {}};
      char text[96];
      // The # flag keeps trailing zeros, so values show four significant digits: an estimate of
      // 0.5 with limits 0.1 and 0.9 gives "1.649  (1.105, 2.460)".
      std::snprintf(text, sizeof text, "%#.4g  (%#.4g, %#.4g)", ratio.estimate, ratio.lower, ratio.upper);
      ratio.text = text;
      ratios.push_back(std::move(ratio));
    }
    rows.push_back(std::move(row));
  }
  // The name can only be "Theta0", "C" or the fixed phrase, so it goes into the key without
  // escaping.
  const std::string null_name = ref < t.columns.size() ? t.columns[ref].name : "the null value";
  const std::string level = level_of(t);
  const std::string limits = (level.empty() ? "" : level + " ") + "confidence limits";
  const auto key = [](const std::string &null) {
    return "<i class=\"k on\"></i>interval excludes " + null + "<i class=\"k\"></i>includes it<i class=\"k ln\"></i>" +
           null;
  };
  if (!ratios.empty()) {
    figure(out, escape(t.label) + ": odds ratios (exponentiated estimates) with " + limits + ", log scale",
           html::forest_plot(ratios, level, true), key("exp(" + null_name + ")"));
  }
  figure(out, escape(t.label) + ": estimates with " + limits, html::forest_plot(rows, level), key(null_name));
}

// Whether the step's statements ask for a logit link (LINK=LOGIT, GLOGIT or
// MLOGIT), outside comments and quoted strings.
bool logit_link(std::string_view text) {
  std::string plain;  // upper case, comments and quoted strings blanked
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 2) == "/*") {
      i = text.find("*/", i + 2);
      if (i == std::string_view::npos) break;
      ++i;
      plain += ' ';
    } else if (text[i] == '\'' || text[i] == '"') {
      i = text.find(text[i], i + 1);
      if (i == std::string_view::npos) break;
      plain += ' ';
    } else {
      plain += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    }
  }
  const auto blank = [&](size_t &i) {
    while (i < plain.size() && std::isspace(static_cast<unsigned char>(plain[i]))) ++i;
  };
  for (size_t at = plain.find("LINK"); at != std::string::npos; at = plain.find("LINK", at + 4)) {
    // LINK must begin a word, so a name such as MYLINK or MY_LINK does not count. What follows
    // needs no such test, since only blanks may stand before the equals sign.
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(plain[at - 1])) || plain[at - 1] == '_')) continue;
    size_t i = at + 4;
    blank(i);
    if (i >= plain.size() || plain[i] != '=') continue;
    ++i;
    blank(i);
    size_t end = i;
    while (end < plain.size() && std::isalpha(static_cast<unsigned char>(plain[end]))) ++end;
    // Takes the whole run of letters after the equals sign and compares it in full, so a longer
    // word that merely begins with LOGIT is not accepted.
    const std::string_view word = std::string_view(plain).substr(i, end - i);
    if (word == "LOGIT" || word == "GLOGIT" || word == "MLOGIT") return true;
  }
  return false;
}

void info_figure(std::string &out, const Table &t, std::vector<html::PlotLabel> labels) {
  const size_t fm = column_of(t, "FracMiss"), ri = column_of(t, "RIVar"), w = column_of(t, "WinVar"),
               tot = column_of(t, "TotVar");
  std::vector<html::InfoRow> rows;
  for (size_t r = 0; r < t.rows.size(); ++r) {
    rows.push_back({std::move(labels[r]), number_at(t, r, fm), number_at(t, r, ri), number_at(t, r, w),
                    number_at(t, r, tot)});
  }
  figure(out, escape(t.label) + ": missing information", html::missing_info_panel(rows),
                "<i class=\"k gv\"></i>within-imputation variance<i class=\"k on\"></i>"
                "between-imputation variance, with its 1/m term");
}

// "F(3.00, 27.54) = 46.71, Pr > F <.0001" in the table's formats.
std::string f_test_line(const Table &t, const std::vector<Shown> &shown) {
  const Shown *num = shown_of(shown, column_of(t, "NumDF")), *den = shown_of(shown, column_of(t, "DenDF")),
              *f = shown_of(shown, column_of(t, "FValue")), *p = shown_of(shown, column_of(t, "ProbF"));
  // Needs all four columns to be shown, as the line is built from the formatted cells. A template
  // that hides one of them gives no line, and the table follows on its own.
  if (!num || !den || !f || !p || t.rows.empty()) return {};
  const char *what = t.name == "TestMultStat" ? "the test's hypotheses" : "all parameters";
  std::string out;
  for (size_t r = 0; r < t.rows.size(); ++r) {
    const std::string &pv = p->cells[r];
    out += fmt::format("<p class=\"ftest\">F test of {} together: <b>F({}, {}) = {}</b>, Pr &gt; F {}</p>", what,
                       escape(num->cells[r]), escape(den->cells[r]), escape(f->cells[r]),
                       pv.starts_with("<") ? escape(pv) : "= " + escape(pv));
  }
  return out;
}

void set_at(std::vector<double> &values, size_t at, double v) {
  // Groups between the last entry and this one did not have the parameter and are filled with NaN,
  // so the index in each vector stays the group's number.
  if (values.size() <= at) values.resize(at + 1, NAN);
  values[at] = v;
}

}  // namespace

HtmlWriter::HtmlWriter(OutputFile &out) : out_(out) {
  // The head goes out at once and leaves <main> open; the steps are added inside it, and finish
  // closes it.
  write(std::string("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                    "<title>Pooled inference report</title><style>") +
        kStyle + "</style></head><body><main><h1>Pooled inference report</h1><p>Written by poolstats.</p>\n");
}

HtmlWriter::~HtmlWriter() {
  // Still open only when a step was begun and not ended; closing a file from tmpfile also removes
  // it.
  if (sections_) std::fclose(sections_);
}

void HtmlWriter::write(const std::string &text) { out_.write(text); }

void HtmlWriter::section(const std::string &text) {
  // Group sections go to a temporary file, not to the report, because the step's heading, messages
  // and summary stand before them and are known only in end_step. Without the file the text is
  // dropped.
  if (sections_) std::fwrite(text.data(), 1, text.size(), sections_);
}

void HtmlWriter::begin_step(const kav::host::Step &step) {
  if (finished_) return;
  // A step that was begun but not ended leaves its file open. It must be closed before the buffer
  // below is touched, since the stream uses that buffer.
  if (sections_) std::fclose(sections_);
  sections_ = std::tmpfile();
  if (!sections_) {
    kav::host::log_message(kav::host::Severity::Error, std::nullopt, 0,
                           "No temporary file could be made for the HTML report's sections of this step; "
                           "the report shows the step without its tables.");
  } else {
    // A write per mebibyte, not per page (glibc takes a size only with a buffer).
    sections_buffer_.resize(1 << 20);
    // Has to come before the first write to the stream. The buffer is a member because it must
    // outlive the stream.
    std::setvbuf(sections_, sections_buffer_.data(), _IOFBF, sections_buffer_.size());
  }
  in_step_ = true;
  ++step_number_;
  title_.clear();
  by_key_.clear();
  in_by_section_ = false;
  test_title_.clear();
  test_number_ = 0;
  // Holds until a ParameterEstimates table outside a TEST states its confidence level.
  alpha_ = 0.05;
  odds_ratios_ = logit_link(step.text());
  // Series and row lookups hold group numbers and series indices of one step, so they are all
  // cleared together.
  groups_.clear();
  group_of_key_.clear();
  series_.clear();
  series_of_label_.clear();
  estimate_row_series_.clear();
  variance_row_series_.clear();
}

// Opens the sections a table belongs in: its BY group's and its TEST's.
void HtmlWriter::enter_group(const Table &t) {
  const std::string key = by_key(t);
  // The test for an empty list is needed for a step without BY: its key is empty, just like the
  // cleared by_key_, and without the test no group would be made for record_summary to write into.
  if (groups_.empty() || key != by_key_) {
    // The TEST section lies inside the BY section, so it is closed first.
    if (!test_title_.empty()) section("</section>");
    if (in_by_section_) section("</section>\n");
    test_title_.clear();
    by_key_ = key;
    groups_.push_back({by_label(t)});
    // If a key comes back after another group, a second group is opened and the key then leads to
    // the newer one.
    group_of_key_[key] = groups_.size() - 1;
    in_by_section_ = !t.by.empty();
    if (in_by_section_) {
      section(fmt::format("<section class=\"by\" id=\"s{}g{}\"><h3>BY group: {}</h3>", step_number_, groups_.size(),
                          escape(groups_.back().label)));
    }
  }
  if (t.in_group && t.group_title != test_title_) {
    if (!test_title_.empty()) section("</section>");
    test_title_ = t.group_title.empty() ? "Test" : t.group_title;
    // The TEST number runs on through the whole step and does not restart in a new group; an id
    // such as s2g3t5 is the fifth TEST section of step 2, in its group 3.
    section(fmt::format("<section class=\"test\" id=\"s{}g{}t{}\"><h4>{}</h4>", step_number_, groups_.size(),
                        ++test_number_, escape(test_title_)));
  } else if (!t.in_group && !test_title_.empty()) {
    section("</section>");
    test_title_.clear();
  }
}

// Keeps what the pictures across groups need of ParameterEstimates and VarianceInfo.
void HtmlWriter::record_summary(const Table &t, const std::vector<html::PlotLabel> &labels) {
  const bool variances = t.name == "VarianceInfo";  // else ParameterEstimates
  // Relies on enter_group having run for this table, which leaves at least one group.
  const size_t g = groups_.size() - 1;
  GroupEntry &entry = groups_.back();
  const size_t est = column_of(t, "Estimate"), lo = column_of(t, "LCLMean"), hi = column_of(t, "UCLMean"),
               ref = column_of(t, "Theta0"), p = column_of(t, "Probt"), fm = column_of(t, "FracMiss");
  // One list for each kind of table, since the two may order their rows differently. Both lead
  // into the same series by label, so the estimates and the missing information of a parameter
  // meet in one entry.
  std::vector<size_t> &row_series = variances ? variance_row_series_ : estimate_row_series_;
  for (size_t r = 0; r < t.rows.size(); ++r) {
    // Groups mostly list the same parameters in the same order: the series
    // this row had in the last group is tried before the map.
    if (r >= row_series.size() || !names(series_[row_series[r]].name, labels[r])) {
      const std::string label = joined(labels[r]);
      // A new label takes the next index in series_, and try_emplace leaves a known label's index
      // alone. The push_back has to follow directly so that map and vector stay in step.
      auto [it, added] = series_of_label_.try_emplace(label, series_.size());
      if (added) series_.push_back({label, NAN, {}, {}, {}, {}, {}});
      row_series.resize(std::max(row_series.size(), r + 1));
      row_series[r] = it->second;
    }
    html::GroupSeries &s = series_[row_series[r]];
    if (variances) {
      const double f = number_at(t, r, fm);
      set_at(s.frac_miss, g, f);
      // The group's largest fraction starts as NaN, which std::max could not be relied on to
      // replace, so the first finite value is taken as it is.
      if (std::isfinite(f)) entry.most_missing = std::isnan(entry.most_missing) ? f : std::max(entry.most_missing, f);
      continue;
    }
    const double e = number_at(t, r, est), l = number_at(t, r, lo), u = number_at(t, r, hi), z = number_at(t, r, ref);
    // Takes the first null value that is not missing; later groups do not change it.
    if (std::isnan(s.reference)) s.reference = z;
    set_at(s.estimate, g, e);
    set_at(s.lower, g, l);
    set_at(s.upper, g, u);
    set_at(s.p_value, g, number_at(t, r, p));
    ++entry.parameters;
    // Counts intervals that lie wholly on one side of this row's null value: (0.44, 2.03) counts
    // against 0, and (0, 2.03), which touches it, does not. With a missing limit or null value the
    // comparison concerned is false.
    if (l > z || u < z) ++entry.clear;
  }
}

// The layout of the last table of t's name, laid out anew when t's differs.
const HtmlTableLayout &HtmlWriter::layout_of(const Table &t) {
  // The layout is held by pointer, so it stays where it is when other names are added to the map,
  // and the reference returned here stays good.
  std::unique_ptr<HtmlTableLayout> &layout = layouts_[t.name];
  if (!layout) layout = std::make_unique<HtmlTableLayout>();
  std::string key = layout_key(t);
  if (key != layout->key) {
    lay_out(*layout, t, template_for(t.template_path));
    layout->key = std::move(key);
  }
  return *layout;
}

void HtmlWriter::table(const Table &t) {
  if (!in_step_) return;
  // The first table's title names the step in its heading.
  if (title_.empty()) title_ = t.procedure_title;
  // Comes before record_summary and before any output, because it opens the sections and the group
  // entry that both use.
  enter_group(t);
  if (t.name == "ParameterEstimates" && !t.in_group) {
    const std::string level = level_of(t);
    // strtod stops at the percent sign: "95%" gives 95 and an alpha of 0.05. This is done before
    // table_html so that the bold p-values of this same table use it.
    if (!level.empty()) alpha_ = 1.0 - std::strtod(level.c_str(), nullptr) / 100.0;
  }
  const bool estimates = t.name == "ParameterEstimates" || t.name == "TestParameterEstimates";
  const bool variances = t.name == "VarianceInfo" || t.name == "TestVarianceInfo";
  std::vector<html::PlotLabel> labels = estimates || variances ? labels_of(t) : std::vector<html::PlotLabel>{};
  // Reads the labels before they are moved into the figure below. Tables of a TEST are left out,
  // so the summary covers the step's main parameters only.
  if (!t.in_group && (estimates || variances)) record_summary(t, labels);

  const HtmlTableLayout &layout = layout_of(t);
  const std::vector<Shown> shown = shown_columns(t, layout.views);
  std::string &out = buffer_;
  // The buffer is a member so that its capacity is kept from one table to the next.
  out.clear();
  if (estimates) {
    forest_figure(out, t, shown, std::move(labels), odds_ratios_ && !t.in_group);
  } else if (variances) {
    info_figure(out, t, std::move(labels));
  } else if (t.name == "MultStat" || t.name == "TestMultStat") {
    out += f_test_line(t, shown);
  }
  table_html(out, t, layout, shown, alpha_);
  section(out);
}

std::string HtmlWriter::messages_html(const kav::host::Step &step, const std::string &step_id) const {
  if (step.messages.empty()) return {};
  static constexpr std::string_view kByMark = " BY group: ";
  std::string out = "<ul class=\"msgs\">";
  for (const kav::host::LoggedMessage &m : step.messages) {
    std::string text = m.text, link;
    // The last mark is searched, as the log puts the group at the end. From "... BY group: a=1
    // b=2." the key is "a=1 b=2": the mark in front and the final full stop are cut off. The mark
    // itself ends in a blank, so a text ending in a full stop has a character to cut.
    const size_t at = text.rfind(kByMark);
    if (at != std::string::npos && text.ends_with(".")) {
      const std::string key = text.substr(at + kByMark.size(), text.size() - at - kByMark.size() - 1);
      const auto g = group_of_key_.find(key);
      // An empty key belongs to tables without BY, for which no section with an id was opened, so
      // there would be no target for a link. A group that is not found leaves the message as it
      // was.
      if (g != group_of_key_.end() && !key.empty()) {
        text.erase(at);
        // Groups are counted from 0 here and from 1 in the ids, since enter_group writes the id
        // after adding the group.
        link = fmt::format("<a href=\"#{}g{}\">BY group {}</a>", step_id, g->second + 1, escape(groups_[g->second].label));
      }
    }
    const char *cls = m.severity == kav::host::Severity::Error     ? " class=\"e\""
                      : m.severity == kav::host::Severity::Warning ? " class=\"w\""
                                                                    : "";
    out += fmt::format("<li{}><span class=\"sev\">{}</span>{}{}</li>", cls, severity_word(m.severity), escape(text), link);
  }
  out += "</ul>";
  return out;
}

std::string HtmlWriter::summary_html(const std::string &step_id) const {
  std::string out = fmt::format("<section class=\"sum\"><h3>Across {} BY groups</h3>"
                                "<div class=\"across\">",
                                groups_.size());
  for (size_t k = 0; k < series_.size(); ++k) {
    // A copy, because the vectors are padded below and this method is const. A series ends at the
    // last group that had the parameter; padding with NaN gives all five vectors one entry per
    // group.
    html::GroupSeries s = series_[k];
    for (auto *v : {&s.estimate, &s.lower, &s.upper, &s.frac_miss, &s.p_value}) v->resize(groups_.size(), NAN);
    size_t shown = 0, clear = 0;
    for (size_t g = 0; g < s.estimate.size(); ++g) {
      // Only groups with both limits count towards the "of" number, so a parameter absent from
      // some groups is measured against those that have it.
      if (std::isnan(s.lower[g]) || std::isnan(s.upper[g])) continue;
      ++shown;
      // Compares with the series' one null value, whereas record_summary uses each row's own.
      clear += s.lower[g] > s.reference || s.upper[g] < s.reference;
    }
    out += fmt::format("<h4>{} <small>{} of {} intervals exclude the null value</small></h4>", escape(s.name), clear,
                       shown);
    out += html::across_groups_plot(s) + html::frac_miss_histogram(s) + html::p_against_estimate(s, alpha_);
  }
  out += "</div><h3>Index of BY groups</h3><p class=\"key\">Each group with the number of its intervals that "
         "exclude the null value and its largest fraction of missing information.</p><ol class=\"idx\">";
  for (size_t g = 0; g < groups_.size(); ++g) {
    const GroupEntry &e = groups_[g];
    out += fmt::format("<li><a href=\"#{}g{}\">{}</a> {}/{} \u00b7 {}</li>", step_id, g + 1, escape(e.label), e.clear,
                       e.parameters,
                       std::isnan(e.most_missing) ? std::string(".") : fmt::format("{:.2f}", e.most_missing));
  }
  out += "</ol></section>\n";
  return out;
}

// Appends the step's group sections to the report.
void HtmlWriter::copy_sections() {
  // The copy goes through the file descriptor, which does not see what stdio still holds in its
  // buffer, so the buffer must be flushed first. ferror also catches a write that failed earlier
  // in the step.
  if (std::fflush(sections_) != 0 || std::ferror(sections_)) {
    kav::host::log_message(kav::host::Severity::Error, std::nullopt, 0,
                           "The HTML report's sections of this step could not be kept in a temporary file; "
                           "they are left out.");
    return;
  }
  out_.append_file(::fileno(sections_));
}

void HtmlWriter::end_step(const kav::host::Step &step) {
  if (!in_step_) return;
  in_step_ = false;
  // Closes what enter_group left open, inner section first, while the temporary file still takes
  // text.
  if (!test_title_.empty()) section("</section>");
  if (in_by_section_) section("</section>\n");
  const std::string step_id = fmt::format("s{}", step_number_);
  const std::string title = title_.empty() ? step.procedure() : title_;
  const std::string code = fmt::to_string(step.return_code);
  std::string head = fmt::format("<section class=\"step\" id=\"{}\"><h2>{}<small>step {}, {}, return code {}</small></h2>",
                                 step_id, escape(title), step_number_, escape(step.procedure()),
                                 step.return_code == 0 ? code : "<b>" + code + "</b>");
  head += messages_html(step, step_id);
  // The pictures across groups and the index appear only from kSummaryGroups groups on.
  if (groups_.size() >= kSummaryGroups) head += summary_html(step_id);
  if (groups_.empty()) head += "<p>This step wrote no tables.</p>";
  // The heading, messages and summary go to the report before the group sections are copied behind
  // them; the links in them point forward to ids in those sections.
  write(head + "\n");
  if (sections_) {
    copy_sections();
    std::fclose(sections_);
    sections_ = nullptr;
  }
  write("</section>\n");
  out_.flush();
}

void HtmlWriter::finish(const std::string &interruption) {
  // A second call does nothing, so the closing tags are written once. An open step is not ended
  // here: its sections reach the report only through end_step, which has to come first.
  if (finished_) return;
  finished_ = true;
  if (!interruption.empty()) {
    write("<p class=\"stop\">" + escape(interruption) + " stopped the run; the report holds what was done before.</p>");
  }
  write(kDocumentEnd);
  out_.flush();
}

}  // namespace kav::output
