// Walking BY groups: order checks, NOTSORTED, rewinding, and matching the
// groups of a second data set to those of the main input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "fixture.hpp"
#include "host/data/dataset.hpp"
#include "host/data/mapped_file.hpp"
#include "resident.hpp"
#include "rows.hpp"

namespace kav::data::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Shared tools for walking groups: grouped loads a file and gives it BY variables, ended turns the
// exception that ends a step into a code, and by_line prints the current group's key.
class ByGroups : public DataTest {
 protected:
  KavDataSet *grouped(const std::string &member, const std::string &content, std::vector<ByVariable> by,
                      bool notsorted = false) {
    KavDataSet *ds = load(member, content);
    // EXPECT is used because ASSERT cannot appear in a function that returns a value; on failure
    // the caller gets null.
    EXPECT_NE(ds, nullptr) << errors();
    if (ds) {
      EXPECT_TRUE(set_by(ds, by, notsorted)) << errors();
    }
    return ds;
  }

  // The code the step ended with while fn ran, or -1 when it did not end.
  template <typename Fn>
  int32_t ended(Fn fn) {
    // Only StepEnded is turned into a code; another exception passes on and fails the test.
    try {
      fn();
    } catch (const host::StepEnded &e) {
      return e.code;
    }
    return -1;
  }

  std::string by_line(KavDataSet *ds) {
    std::string out;
    // Each pair ends with a blank, so expected texts look like "Study=a rep=3 ", and without BY
    // variables the line is empty.
    for (const ByValue &b : current_by(ds)) out += b.name + "=" + b.text + " ";
    return out;
  }
};

TEST_F(ByGroups, WalksGroupsInAscendingAndDescendingOrder) {
  // BY names are matched without regard to case, but current_by reports the header's spelling:
  // study gives Study and REP gives rep.
  KavDataSet *ds = grouped("g",
                           "Study,rep,x\n"
                           "a,3,1\na,3,2\na,1,3\nb,2,4\nb,2,5\n",
                           {{"study", false}, {"REP", true}});
  RowReader reader(svc, ds);
  std::vector<std::string> lines;
  std::vector<Rows> groups;
  std::vector<ByValue> last;
  while (svc.by_next(ds) > 0) {
    lines.push_back(by_line(ds));
    groups.push_back(reader.group());
    last = current_by(ds);  // still the group's values after its rows
  }
  ASSERT_EQ(last.size(), 2u);
  EXPECT_FALSE(last[0].numeric);
  // A character BY value carries NaN as its number, so numeric has to be looked at before number
  // is used.
  EXPECT_TRUE(std::isnan(last[0].number));
  EXPECT_TRUE(last[1].numeric);
  EXPECT_EQ(last[1].number, 2);
  EXPECT_THAT(lines, ElementsAre("Study=a rep=3 ", "Study=a rep=1 ", "Study=b rep=2 "));
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0], (Rows{{"a", "3", "1"}, {"a", "3", "2"}}));
  EXPECT_EQ(groups[1], (Rows{{"a", "1", "3"}}));
  EXPECT_EQ(groups[2], (Rows{{"b", "2", "4"}, {"b", "2", "5"}}));
  // Asking again after the end still gives 0 and does not begin a new walk.
  EXPECT_EQ(svc.by_next(ds), 0);
}

TEST_F(ByGroups, GroupValuesCompareAsValuesNotTexts) {
  // 1 and 1.0 are one group; missing sorts first; trailing blanks do not count.
  KavDataSet *ds = grouped("g", "k,c,x\n.,a,1\n1,a,2\n1.0,\"a \",3\n2,a,4\n", {{"k", false}, {"c", false}});
  RowReader reader(svc, ds);
  std::vector<size_t> sizes;
  for (const Rows &g : reader.groups()) sizes.push_back(g.size());
  // The groups are the missing key, then the rows 1,a and 1.0,"a " together, then 2. Comparing
  // texts would have split the middle one.
  EXPECT_THAT(sizes, ElementsAre(1, 2, 1));
  EXPECT_EQ(errors(), "");
}

TEST_F(ByGroups, WithoutByTheFileIsOneGroup) {
  KavDataSet *ds = load("g", "x\n1\n2\n3\n");
  RowReader reader(svc, ds);
  std::vector<Rows> groups = reader.groups();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].size(), 3u);
  // The single group has no key, so there are no BY values to report.
  EXPECT_TRUE(current_by(ds).empty());
}

TEST_F(ByGroups, AFileWithoutRowsHasNoGroupsAndSaysSo) {
  KavDataSet *ds = grouped("g", "k,x\n", {{"k", false}});
  EXPECT_EQ(svc.by_next(ds), 0);
  ASSERT_FALSE(step->messages.empty());
  // An empty file is only a note and the step goes on; by_next simply reports that there is no
  // group.
  EXPECT_EQ(step->messages.back().severity, host::Severity::Note);
  EXPECT_THAT(step->messages.back().text, HasSubstr("g.csv) has no rows"));
}

TEST_F(ByGroups, NextGroupSkipsRowsNotRead) {
  KavDataSet *ds = grouped("g", "k,x\n1,1\n1,2\n2,3\n", {{"k", false}});
  RowReader reader(svc, ds);
  // No row of the first group is read, so the second by_next has to pass over both of them by
  // itself.
  ASSERT_EQ(svc.by_next(ds), 1);
  ASSERT_EQ(svc.by_next(ds), 1);
  EXPECT_EQ(reader.group(), (Rows{{"2", "3"}}));
}

TEST_F(ByGroups, RewindReturnsToTheGroupsFirstRow) {
  KavDataSet *ds = grouped("g", "k,x\n1,1\n2,2\n2,3\n2,4\n3,5\n", {{"k", false}});
  RowReader reader(svc, ds);
  ASSERT_EQ(svc.by_next(ds), 1);
  ASSERT_EQ(svc.by_next(ds), 1);
  int32_t status = 0;
  ASSERT_EQ(svc.read_next(ds, &status), 1);  // part way in
  // Rewinding has to work from the middle of a group and, further down, after read_next has
  // reported its end, since the group stays current until the next by_next.
  EXPECT_EQ(svc.by_rewind(ds, KAV_BY_REWIND_GROUP), 0);
  Rows whole = {{"2", "2"}, {"2", "3"}, {"2", "4"}};
  EXPECT_EQ(reader.group(), whole);
  EXPECT_EQ(svc.by_rewind(ds, KAV_BY_REWIND_GROUP), 0);  // after the group's end
  EXPECT_EQ(reader.group(), whole);
  // Having read the group several times does not disturb the walk: it continues with the group
  // that follows.
  ASSERT_EQ(svc.by_next(ds), 1);
  EXPECT_EQ(reader.group(), (Rows{{"3", "5"}}));
}

TEST_F(ByGroups, RewindOutsideAGroupFails) {
  KavDataSet *ds = grouped("g", "k\n1\n", {{"k", false}});
  // Before the first by_next there is no current group to return to.
  EXPECT_NE(svc.by_rewind(ds, KAV_BY_REWIND_GROUP), 0);
  ASSERT_EQ(svc.by_next(ds), 1);
  EXPECT_NE(svc.by_rewind(ds, 0), 0);  // only rewinding to the group's start exists
}

TEST_F(ByGroups, NotsortedStartsAGroupAtEveryChange) {
  KavDataSet *ds = grouped("g", "k,x\n2,1\n2,2\n1,3\n2,4\n", {{"k", false}}, true);
  RowReader reader(svc, ds);
  std::vector<size_t> sizes;
  for (const Rows &g : reader.groups()) sizes.push_back(g.size());
  // Key 2 forms two groups, rows 1 to 2 and row 4, because only neighbouring rows are compared and
  // a fall from 2 to 1 is accepted.
  EXPECT_THAT(sizes, ElementsAre(2, 1, 1));
}

struct OrderCase {
  const char *title;
  std::string content;
  std::vector<ByVariable> by;
  std::string message;
  friend void PrintTo(const OrderCase &c, std::ostream *os) { *os << c.title; }
};

// Each case is a small file with one row out of place, together with the message that must name
// it.
class ByOrder : public ByGroups, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(ByOrder, ARowOutOfOrderEndsTheStep) {
  const OrderCase &c = GetParam();
  KavDataSet *ds = grouped("g", c.content, c.by);
  RowReader reader(svc, ds);
  // Setting the BY variables succeeds; the row out of order is only found when the walk reaches
  // it.
  EXPECT_EQ(ended([&] { reader.groups(); }), KAV_END_INVALID_INPUT);
  EXPECT_THAT(errors(), HasSubstr((dir / "g.csv").string() + ") is not sorted by the BY variables"));
  EXPECT_THAT(errors(), HasSubstr(c.message));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ByOrder,
    ::testing::Values(OrderCase{"Ascending", "k,x\n1,1\n2,2\n1,3\n", {{"k", false}},
                                "row 3 (line 4) has k = 1 after k = 2, which is not in ascending order"},
                      OrderCase{"Descending", "k,x\nb,1\nc,2\n", {{"k", true}},
                                "row 2 (line 3) has k = 'c' after k = 'b', which is not in descending order"},
                      OrderCase{"SecondVariable", "a,b\n1,2\n1,1\n", {{"a", false}, {"b", false}},
                                "row 2 (line 3) has b = 1 after b = 2"}),
    [](const auto &info) { return std::string(info.param.title); });

TEST_F(ByGroups, AMissingByVariableIsAnError) {
  KavDataSet *ds = load("g", "k,x\n1,1\n");
  // An unknown variable makes set_by return false with a message; it does not end the step.
  EXPECT_FALSE(set_by(ds, {{"rep", false}}, false));
  EXPECT_THAT(errors(), HasSubstr("The BY variable rep is not in data set g ("));
}

// Adds the walk over two data sets, in which main sets the pace and other is moved to the same
// key.
class Matching : public ByGroups {
 protected:
  // Matches other to each group of main in turn; records what each group found.
  std::vector<std::string> match_all(KavDataSet *main, KavDataSet *other) {
    // One reader serves the whole loop: by_match moves other, and the reader takes its rows from
    // wherever it was placed.
    RowReader reader(svc, other);
    std::vector<std::string> found;
    while (svc.by_next(main) > 0) {
      std::string entry = by_line(main) + "->";
      // A nonzero result only means that other has no such group; the walk of main continues and
      // later keys can still be found.
      if (svc.by_match(main, other) != 0) {
        found.push_back(entry + " none");
        continue;
      }
      // The last column of each row tells which rows of other were matched.
      for (const auto &row : reader.group()) entry += " " + row.back();
      found.push_back(entry);
    }
    return found;
  }
};

TEST_F(Matching, FindsEachGroupAndReportsTheMissingOnes) {
  KavDataSet *main = grouped("main", "g,x\n1,0\n2,0\n3,0\n3,0\n5,0\n", {{"g", false}});
  // The key is the second column here and written G, so the match goes by name, not by position.
  // Group 4 has no partner in main and is passed over without notice.
  KavDataSet *other = load("other", "w,G,v\n1,0,a\n1,1,b\n1,1,c\n1,3,d\n1,4,e\n");
  EXPECT_THAT(match_all(main, other),
              ElementsAre("g=1 -> b c", "g=2 -> none", "g=3 -> d", "g=5 -> none"));
}

TEST_F(Matching, MatchingTheSameGroupAgainStartsItOver) {
  KavDataSet *main = grouped("main", "g\n1\n2\n", {{"g", false}});
  KavDataSet *other = load("other", "g,y\n1,a\n2,b\n2,c\n");
  RowReader reader(svc, other);
  ASSERT_EQ(svc.by_next(main), 1);
  ASSERT_EQ(svc.by_next(main), 1);
  ASSERT_EQ(svc.by_match(main, other), 0);
  int32_t status = 0;
  ASSERT_EQ(svc.read_next(other, &status), 1);
  // One row was already taken, yet the repeated match must put other back at the group's first
  // row, giving both b and c.
  ASSERT_EQ(svc.by_match(main, other), 0);
  EXPECT_EQ(reader.group(), (Rows{{"2", "b"}, {"2", "c"}}));
}

TEST_F(Matching, FollowsDescendingAndCharacterKeys) {
  KavDataSet *sorted = grouped("sorted", "s,r\na,9\nz,2\nz,1\n", {{"s", false}, {"r", true}});
  // No BY variables are set on other; it takes them from main, including the descending order of
  // r, or its rows 2 then 1 would count as unsorted.
  KavDataSet *other = load("other", "S,R,v\na,9,p\nz,2,q\nz,1,r\n");
  EXPECT_THAT(match_all(sorted, other), ElementsAre("s=a r=9 -> p", "s=z r=2 -> q", "s=z r=1 -> r"));
}

TEST_F(Matching, NotsortedGroupsAreFoundInAnyOrder) {
  // The keys of main go 3, 1, 2 while other ascends, so a search that only moved forward from the
  // last match would miss 1.
  KavDataSet *main = grouped("main", "g\n3\n1\n2\n", {{"g", false}}, true);
  KavDataSet *other = load("other", "g,v\n1,a\n2,b\n3,c\n");
  EXPECT_THAT(match_all(main, other), ElementsAre("g=3 -> c", "g=1 -> a", "g=2 -> b"));
}

// A key that starts several groups: each lookup takes the first of them after
// the group matched last, else the first from the top; a key of no group
// finds none, and the next lookup still works.
TEST_F(Matching, NotsortedRepeatedKeysTakeTheNextGroupOfTheKey) {
  KavDataSet *main = grouped("main", "g\n2\n1\n2\n9\n2\n1\n", {{"g", false}}, true);
  KavDataSet *other = load("other", "g,v\n1,a\n2,b\n3,c\n2,d\n1,e\n");
  // Key 2 takes b, then key 1 takes e, the first 1 after b. The next 2 has nothing after e and
  // wraps round to b. After 9 is not found, the following 2 gives b rather than d, so the search
  // starts from the top again after a miss.
  EXPECT_THAT(match_all(main, other),
              ElementsAre("g=2 -> b", "g=1 -> e", "g=2 -> b", "g=9 -> none", "g=2 -> b", "g=1 -> e"));
}

TEST_F(Matching, WithoutByTheWholeFileMatches) {
  KavDataSet *main = load("main", "x\n1\n");
  KavDataSet *other = load("other", "v\na\nb\n");
  // Without BY variables by_line is empty and every row of other belongs to the one group.
  EXPECT_THAT(match_all(main, other), ElementsAre("-> a b"));
}

TEST_F(Matching, AnOtherDataSetOutOfOrderEndsTheStep) {
  KavDataSet *main = grouped("main", "g\n1\n3\n", {{"g", false}});
  KavDataSet *other = load("other", "g\n2\n1\n3\n");
  // main is in order itself; the check applies equally to other while it is searched, and the
  // message names the file at fault.
  EXPECT_EQ(ended([&] { match_all(main, other); }), KAV_END_INVALID_INPUT);
  EXPECT_THAT(errors(), HasSubstr("other.csv) is not sorted by the BY variables: row 2 (line 3) has g = 1"));
}

// A BY group far larger than a release step (a COVB= matrix of hundreds of
// parameters) does not keep its pages while its rows are read, neither the
// first time nor after a rewind to read it again.
TEST_F(ByGroups, OneLargeGroupKeepsOnlyThePagesNearTheRow) {
  std::string content = "g,x,y\n";
  while (content.size() < (size_t{24} << 20)) content += "1,0.12345678901234567,0.98765432109876543\n";
  KavDataSet *ds = grouped("large", content, {{"g", false}});
  ASSERT_NE(ds, nullptr);
  ASSERT_EQ(svc.by_next(ds), 1);
  // The shift turns bytes into the kilobytes that resident_kb reports.
  const long bound_kb = static_cast<long>(MappedFile::kReleaseStep >> 10) + 2048 + 256;  // one step, a folio, slack
  // The second pass follows a rewind, which has to let pages go just as the first reading does.
  for (int pass = 0; pass < 2; ++pass) {
    long peak = 0, rows = 0;
    int32_t status = 0;
    // Resident size is sampled every 20000 rows, about 840,000 bytes of file, and the highest
    // sample is kept, since a single measurement at the end would miss pages held part way.
    while (svc.read_next(ds, &status) == 1)
      if (++rows % 20000 == 0) peak = std::max(peak, resident_kb(ds->file.begin()));
    // Each row takes 42 bytes, so 24 MB hold about 599,000 rows; this confirms that the walk
    // covered the file and the peak is not low merely because reading stopped early.
    EXPECT_GT(rows, 500000) << "pass " << pass;
    EXPECT_LE(peak, bound_kb) << "pass " << pass;
    ASSERT_EQ(svc.by_rewind(ds, KAV_BY_REWIND_GROUP), 0);
  }
}

// Typing a large file with threads, and cutting its walk into shares for
// workers, read pages all over it: neither leaves them resident (each thread
// and each cut's search maps the folios around where it stopped).
TEST_F(ByGroups, TypingAndCuttingIntoSharesKeepNoPages) {
  std::string content = "g,x,y\n";
  // The size is tested only between groups, so every group, the last included, has twenty rows.
  for (int g = 0; content.size() < (size_t{24} << 20); ++g)
    for (int r = 0; r < 20; ++r) content += std::to_string(g) + ",0.12345678901234567,0.98765432109876543\n";
  set_typing_threads(8);
  KavDataSet *ds = grouped("many", content, {{"g", false}});
  // Set back as soon as the file is loaded and before any assertion can leave the test, so later
  // tests do not run with eight threads.
  set_typing_threads(1);
  ASSERT_NE(ds, nullptr);
  const long bound_kb = static_cast<long>(MappedFile::kReleaseStep >> 10) + 2048 + 256;  // one step, a folio, slack
  EXPECT_LE(resident_kb(ds->file.begin()), bound_kb) << "after typing";
  // Enough cuts to be sure that the search touched places all over the file before the second
  // measurement.
  EXPECT_GT(ds->group_starts(200).size(), 100u);
  EXPECT_LE(resident_kb(ds->file.begin()), bound_kb) << "after cutting";
}

// Dividing the groups among workers: every share starts where a group
// starts, and the shares walked one after another give exactly the groups
// of the whole walk, whatever the group sizes (a group larger than a share,
// groups of one row, a quoted line break near a cut, a character key).
struct ShareCase {
  const char *title;
  std::string content;
  // The most shares wanted; fewer may come back when there are not enough groups.
  size_t parts;
  friend void PrintTo(const ShareCase &c, std::ostream *os) { *os << c.title; }
};

std::string rows_of_groups(const std::vector<int> &sizes, bool quoted) {
  std::string out = "g,x,t\n";
  // Keys are g + 1, so they ascend as the check of BY order needs. When quoted is set, the rows
  // with r = 0, 3, 6 and so on hold a line break inside quotes, which a cut must not take for the
  // end of a row.
  for (size_t g = 0; g < sizes.size(); ++g)
    for (int r = 0; r < sizes[g]; ++r)
      out += std::to_string(g + 1) + "," + std::to_string(r) + (quoted && r % 3 == 0 ? ",\"a\nb\"\n" : ",t\n");
  return out;
}

class GroupShares : public ByGroups, public ::testing::WithParamInterface<ShareCase> {};

TEST_P(GroupShares, ShareOutTheWholeWalk) {
  const std::string &content = GetParam().content;
  KavDataSet *ds = grouped("g", content, {{"g", false}});
  ASSERT_NE(ds, nullptr);
  std::vector<Rows> whole = RowReader(svc, ds).groups();
  // Goes back to the start after the full walk, whose groups are the reference for the shares.
  ds->restart();
  std::vector<Position> starts = ds->group_starts(GetParam().parts);
  ASSERT_FALSE(starts.empty());
  EXPECT_LE(starts.size(), GetParam().parts);
  std::vector<Rows> shared;
  for (size_t k = 0; k < starts.size(); ++k) {
    // Each share stops at the offset where the next one starts, so nothing is skipped or read
    // twice; the last has no limit and runs to the end of the file.
    ds->limit_to(starts[k], k + 1 < starts.size() ? starts[k + 1].offset : SIZE_MAX);
    std::vector<Rows> share = RowReader(svc, ds).groups();
    // Every start is meant to be the first row of a group, so a share without groups would mean a
    // wrong or repeated cut.
    EXPECT_FALSE(share.empty()) << "share " << k;
    shared.insert(shared.end(), share.begin(), share.end());
  }
  // Compares lists of groups, not just rows, so a group divided between two shares would appear as
  // two and fail.
  EXPECT_EQ(shared, whole);
  EXPECT_EQ(errors(), "");
}

// In OneLargeGroup 900 of 907 rows share one key, so most even cuts fall inside it and have to
// move to a boundary. FewerGroupsThanParts asks for ten shares of two groups, so at most two can
// come back.
INSTANTIATE_TEST_SUITE_P(
    Cases, GroupShares,
    ::testing::Values(ShareCase{"EvenGroups", rows_of_groups(std::vector<int>(200, 5), false), 4},
                      ShareCase{"OneLargeGroup", rows_of_groups({3, 900, 2, 2}, false), 8},
                      ShareCase{"SingleRowGroups", rows_of_groups(std::vector<int>(3000, 1), false), 15},
                      ShareCase{"QuotedLineBreaks", rows_of_groups(std::vector<int>(300, 7), true), 6},
                      ShareCase{"FewerGroupsThanParts", rows_of_groups({4, 4}, false), 10},
                      ShareCase{"CharacterKey", "g,x\n" + [] {
                        std::string s;
                        // Ten rows per key from k1000 to k1199, 200 groups; four digits throughout
                        // make the order of the texts agree with that of the numbers.
                        for (int i = 0; i < 2000; ++i) s += "k" + std::to_string(1000 + i / 10) + "," + std::to_string(i) + "\n";
                        return s;
                      }(), 5}),
    [](const auto &info) { return std::string(info.param.title); });

struct MismatchCase {
  const char *title;
  // Contents of the second data set; the main one is the same in each case, with a numeric g.
  std::string other;
  std::string message;
  friend void PrintTo(const MismatchCase &c, std::ostream *os) { *os << c.title; }
};

class MatchMismatch : public Matching, public ::testing::WithParamInterface<MismatchCase> {};

TEST_P(MatchMismatch, EndsTheStepNamingTheVariable) {
  KavDataSet *main = grouped("main", "g,x\n1,1\n", {{"g", false}});
  KavDataSet *other = load("other", GetParam().other);
  ASSERT_EQ(svc.by_next(main), 1);
  // A BY variable that is absent or of the other type ends the step, unlike a key that is merely
  // not found, for which by_match returns nonzero.
  EXPECT_EQ(ended([&] { svc.by_match(main, other); }), KAV_END_INVALID_INPUT);
  EXPECT_THAT(errors(), HasSubstr("other.csv) " + GetParam().message));
}

// In OtherType the single value A makes the column character, so it cannot be compared with the
// numeric g of main.
INSTANTIATE_TEST_SUITE_P(
    Cases, MatchMismatch,
    ::testing::Values(MismatchCase{"Missing", "h,y\n1,1\n", "does not have the BY variable g of data set main"},
                      MismatchCase{"OtherType", "g,y\nA,1\n", "has the BY variable g as character values"}),
    [](const auto &info) { return std::string(info.param.title); });

}  // namespace
}  // namespace kav::data::testing
