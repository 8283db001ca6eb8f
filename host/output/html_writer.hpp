// The HTML report: one self-contained page (inline stylesheet and SVG, no
// scripts, nothing fetched) to look at rather than read.
//
// Each step is a section: its title and return code, then every message of
// the step (a warning or error of a BY group links to that group's
// section), then one section per BY group and, inside it, one per TEST
// statement.  Every table is an HTML table in the listing's number formats;
// ParameterEstimates and TestParameterEstimates get a forest plot (a logit
// model's ParameterEstimates also one of odds ratios on a log scale),
// VarianceInfo and TestVarianceInfo the missing-information panel,
// MultStat and TestMultStat a one-line F test summary.  From kSummaryGroups
// BY groups on, a step leads with pictures of each parameter across the
// groups and an index of the groups.
//
// Messages and the pictures across groups are only complete when a step
// ends, yet they come first: a step's group sections are kept in a
// temporary file and copied behind them at the end of the step; what the
// pictures across groups need (five numbers per parameter and group, and a
// label per group) stays in memory until then.  The page
// is written front to back and closed by finish(); the output file puts it
// into place whole.
#pragma once

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/core/step.hpp"
#include "host/output/html_plots.hpp"
#include "host/output/output_file.hpp"
#include "host/output/table.hpp"

namespace kav::output {

struct HtmlTableLayout;  // a table's views and header rows, kept for its next BY group

class HtmlWriter {
 public:
  static constexpr size_t kSummaryGroups = 50;  // BY groups from which a step leads with pictures across them

  // Writes into out, which the caller keeps open and completes.
  explicit HtmlWriter(OutputFile &out);
  ~HtmlWriter();
  HtmlWriter(const HtmlWriter &) = delete;
  HtmlWriter &operator=(const HtmlWriter &) = delete;

  void begin_step(const kav::host::Step &step);
  void table(const Table &table);
  void end_step(const kav::host::Step &step);
  // Ends the document; interruption names the signal that stopped the run, if any.
  void finish(const std::string &interruption);

 private:
  // What the index of groups shows of one BY group.
  struct GroupEntry {
    std::string label;          // "clinic=north"
    int parameters = 0;         // rows of its ParameterEstimates
    int clear = 0;              // of them, intervals that exclude the null value
    double most_missing = NAN;  // largest fraction of missing information
  };

  void write(const std::string &text);
  const HtmlTableLayout &layout_of(const Table &t);
  void section(const std::string &text);  // into the step's group sections
  void copy_sections();
  void enter_group(const Table &t);
  void record_summary(const Table &t, const std::vector<html::PlotLabel> &labels);
  std::string summary_html(const std::string &step_id) const;
  std::string messages_html(const kav::host::Step &step, const std::string &step_id) const;

  OutputFile &out_;
  bool finished_ = false;

  std::unordered_map<std::string, std::unique_ptr<HtmlTableLayout>> layouts_;  // by table name, its last layout

  // The running step.
  std::string buffer_;              // one table's HTML, kept for its capacity
  std::vector<char> sections_buffer_;  // the stdio buffer of sections_ while it is open
  std::FILE *sections_ = nullptr;   // its group sections, copied behind its head at the end
  bool in_step_ = false;
  int step_number_ = 0;
  std::string title_;               // the procedure title of its first table
  std::string by_key_;              // "name=value ..." of the current BY group; empty before the first
  bool in_by_section_ = false;
  std::string test_title_;          // title of the open TEST section; empty when none is open
  int test_number_ = 0;
  double alpha_ = 0.05;             // from the confidence level of ParameterEstimates
  bool odds_ratios_ = false;        // a logit model: its estimates are also shown as odds ratios
  std::vector<GroupEntry> groups_;
  std::unordered_map<std::string, size_t> group_of_key_;  // BY key -> index into groups_
  std::vector<html::GroupSeries> series_;                 // per parameter, values across groups
  std::unordered_map<std::string, size_t> series_of_label_;
  std::vector<size_t> estimate_row_series_;  // per row of the last ParameterEstimates, its series
  std::vector<size_t> variance_row_series_;  // the same of VarianceInfo
};

}  // namespace kav::output
