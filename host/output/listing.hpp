// The listing: tables laid out as text for a person to read.
//
// Each step opens with the procedure's title; each BY group with a line
// naming its BY values; each output group (a TEST statement) with its
// title.  A table is its title, optional spanning headers, column headers
// (wrapped at blanks when longer than the column), then the rows: numbers
// right-aligned with one count of decimals per column, texts left-aligned,
// missing values as ".".  A table wider than the line is cut into panels
// that each repeat the leading identifying columns (Parameter, CLASS levels).
// The stream is flushed after every table, so that a terminal or pipe shows
// each table as it is made and nothing already shown is lost when a later
// step fails (a file is completed when the run ends, failed steps or not).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "host/output/table.hpp"

namespace kav::output {

class ListingWriter {
 public:
  static constexpr int kLineSize = 120;  // columns of a listing line

  explicit ListingWriter(std::ostream &out) : out_(out) {}
  void begin_step();
  void table(const Table &table);
  // A line of its own after the tables (the run was interrupted).
  void note(const std::string &line);

  // Where the listing stands between tables.  A worker process (host/jobs)
  // lays out each of its runs of tables from a fresh state (the step
  // titled, no BY line or group title shown); its text is what this writer
  // would write when fits_fresh(first table of the run) holds, after
  // title_before(first), and this writer then stands where the worker's did.
  struct State {
    bool titled = false;
    std::string by, group;
  };
  static State fresh() { return {true, {}, {}}; }
  State state() const { return {step_titled_, last_by_, last_group_}; }
  void set_state(const State &state);
  bool fits_fresh(const Table &first) const;
  void title_before(const Table &first);

 private:
  void headings(std::string &out, const Table &table);
  const std::string &by_line_of(const Table &table);

  std::ostream &out_;
  std::string text_;           // the text of the table being laid out
  bool step_titled_ = false;   // the procedure title of this step is out
  std::string last_by_;        // BY line last shown in this step
  std::string last_group_;     // group title last shown, within the current BY group
  // The BY values of the last table and their line: every table of a BY
  // group has them.
  std::vector<kav::data::ByValue> by_values_;
  std::string by_text_;
};

}  // namespace kav::output
