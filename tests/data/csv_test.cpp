// Reading CSV files: record splitting against a naive reference, the forms
// RFC 4180 allows and how columns are typed, and every malformed file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cstddef>
#include <cstring>
#include <random>
#include <system_error>
#include <thread>

#include "fixture.hpp"
#include "host/data/csv.hpp"
#include "host/data/dataset.hpp"
#include "host/data/mapped_file.hpp"
#include "host/data/values.hpp"
#include "rows.hpp"

namespace kav::data::testing {
namespace {

using ::testing::HasSubstr;

std::vector<std::vector<std::string>> scan_all(const std::string &text) {
  Scanner scanner(text.data(), text.data() + text.size());
  std::vector<Field> fields;
  CsvProblem problem;
  std::vector<std::vector<std::string>> records;
  while (scanner.next(fields, problem)) {
    std::vector<std::string> record;
    for (const Field &f : fields) {
      std::string value;
      unescape(f, value);
      record.push_back(value);
    }
    records.push_back(record);
  }
  EXPECT_EQ(problem.fault, CsvFault::None);
  return records;
}

// The obvious reading of a file without quotes: split on line ends, then on commas.
std::vector<std::vector<std::string>> naive_split(const std::string &text) {
  std::vector<std::vector<std::string>> records;
  std::stringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::vector<std::string> record;
    size_t start = 0;
    for (size_t comma; (comma = line.find(',', start)) != std::string::npos; start = comma + 1)
      record.push_back(line.substr(start, comma - start));
    record.push_back(line.substr(start));
    records.push_back(record);
  }
  return records;
}

TEST(CsvScanner, AgreesWithNaiveSplitOnFilesWithoutQuotes) {
  std::mt19937 random(20240601);
  const std::string alphabet = "ab1.-e ,,,\n\r\n";
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Short files, and files of several 64-byte blocks whose fields cross
    // block edges or span whole blocks.
    size_t length = random() % (round < 2000 ? 60 : 400);
    for (size_t i = 0; i < length; ++i) {
      if (round >= 2500 && random() % 50 == 0) {
        text.append(64 + random() % 130, 'b');
        continue;
      }
      char c = alphabet[random() % alphabet.size()];
      if (c == '\r') {
        text += "\r\n";  // a carriage return only as part of CRLF
        continue;
      }
      text += c;
    }
    ASSERT_EQ(scan_all(text), naive_split(text)) << "input: " << ::testing::PrintToString(text);
  }
}

// RFC 4180 as the scanner reads it, byte by byte: each record's values and
// the line it starts on; false for a malformed file.
bool plain_read(const std::string &text, std::vector<std::vector<std::string>> &records,
                std::vector<int64_t> &lines) {
  size_t i = 0;
  const size_t n = text.size();
  int64_t line = 1;
  while (i < n) {
    if (text[i] == '\n' || (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n')) {  // a blank line
      i += text[i] == '\r' ? 2 : 1;
      ++line;
      continue;
    }
    lines.push_back(line);
    std::vector<std::string> record;
    for (;;) {
      std::string value;
      if (i < n && text[i] == '"') {
        for (++i;; ++i) {
          if (i == n) return false;
          if (text[i] == '"' && (i + 1 == n || text[i + 1] != '"')) break;
          if (text[i] == '"') ++i;  // a doubled quote
          if (text[i] == '\n') ++line;
          value += text[i];
        }
        ++i;
        if (i < n && text[i] != ',' && text[i] != '\n' && !(text[i] == '\r' && (i + 1 == n || text[i + 1] == '\n')))
          return false;
      } else {
        while (i < n && text[i] != ',' && text[i] != '\n') value += text[i++];
        if (!value.empty() && value.back() == '\r' && (i == n || text[i] == '\n')) value.pop_back();
      }
      record.push_back(value);
      if (i < n && text[i] == ',') {
        ++i;
        continue;
      }
      if (i < n && text[i] == '\r') ++i;
      if (i < n) ++i;  // the line feed
      ++line;
      break;
    }
    records.push_back(record);
  }
  return true;
}

// Quoted fields, carriage returns inside fields and before line feeds, and
// blank lines, in files of many 64-byte blocks: the scanner reads whole
// blocks without quotes or carriage returns by their masks alone.
TEST(CsvScanner, AgreesWithAPlainReadingOnFilesWithQuotesAndCarriageReturns) {
  std::mt19937 random(20261219);
  // Fields, each with its delimiter, and now and then a piece that may make
  // the file malformed (a stray quote, text after a closing quote).
  const std::vector<std::string> fields = {"", "a", "1.5", "b\"c", "x\ry", "\"a,b\"", "\"x\ny\"", "\"q\"\"\"", "\"\""};
  const std::vector<std::string> delimiters = {",", ",", ",", "\n", "\r\n", "\n\n", "\r\n\r\n"};
  const std::vector<std::string> hazards = {"\"", "\"a\"b", "\r", "\"\r\r"};
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    const size_t count = random() % 120;
    for (size_t i = 0; i < count; ++i) {
      if (random() % 20 == 0) text.append(random() % 150, 'x');  // fields that span blocks
      text += fields[random() % fields.size()];
      if (random() % 100 == 0) text += hazards[random() % hazards.size()];
      if (i + 1 < count || random() % 2) text += delimiters[random() % delimiters.size()];
    }
    std::vector<std::vector<std::string>> expected;
    std::vector<int64_t> expected_lines;
    const bool well_formed = plain_read(text, expected, expected_lines);
    Scanner scanner(text.data(), text.data() + text.size());
    std::vector<Field> fields;
    CsvProblem problem;
    std::vector<std::vector<std::string>> records;
    std::vector<int64_t> lines;
    while (scanner.next(fields, problem)) {
      std::vector<std::string> record;
      for (const Field &f : fields) unescape(f, record.emplace_back());
      records.push_back(record);
      lines.push_back(scanner.record_start().line);
    }
    ASSERT_EQ(problem.fault == CsvFault::None, well_formed) << ::testing::PrintToString(text);
    if (!well_formed) continue;
    ASSERT_EQ(records, expected) << ::testing::PrintToString(text);
    ASSERT_EQ(lines, expected_lines) << ::testing::PrintToString(text);
  }
}

TEST(CsvScanner, CountsLinesInsideQuotedFields) {
  std::string text = "a,b\n\"x\ny\",1\n\n2,\"3\"\"\"\n";
  Scanner scanner(text.data(), text.data() + text.size());
  std::vector<Field> fields;
  CsvProblem problem;
  ASSERT_TRUE(scanner.next(fields, problem));
  ASSERT_TRUE(scanner.next(fields, problem));
  EXPECT_EQ(scanner.record_start().line, 2);
  ASSERT_TRUE(scanner.next(fields, problem));
  EXPECT_EQ(scanner.record_start().line, 5);  // after the two-line field and a blank line
  EXPECT_EQ(scanner.record_start().row, 2);
  EXPECT_TRUE(fields[1].escaped);
  EXPECT_EQ(value_length(fields[1]), 2u);  // 3"
}

// Records of a file with quoted fields (commas and line ends inside), read in
// order, then again after seeking back and forth to where each one starts.
TEST(CsvScanner, SeekingToARecordReadsItAgain) {
  std::mt19937 random(7);
  const std::vector<std::string> pieces = {"12.5", "\"a,b\"", "\"x\ny\"", "\"q\"\"\"", "", "text", "-3"};
  std::string text;
  for (int row = 0; row < 200; ++row) {
    for (int c = 0; c < 4; ++c) text += (c ? "," : "") + pieces[random() % pieces.size()];
    text += random() % 3 ? "\n" : "\r\n";
  }
  auto fields_as_text = [](const std::vector<Field> &fields) {
    std::vector<std::string> record;
    for (const Field &f : fields) record.emplace_back(f.raw());
    return record;
  };
  Scanner scanner(text.data(), text.data() + text.size());
  std::vector<Field> fields;
  CsvProblem problem;
  std::vector<Position> starts;
  std::vector<std::vector<std::string>> records;
  while (scanner.next(fields, problem)) {
    starts.push_back(scanner.record_start());
    records.push_back(fields_as_text(fields));
  }
  ASSERT_EQ(problem.fault, CsvFault::None);
  ASSERT_EQ(records.size(), 200u);
  for (int round = 0; round < 1000; ++round) {
    size_t r = random() % starts.size();
    scanner.seek(starts[r]);
    ASSERT_TRUE(scanner.next(fields, problem)) << "row " << r;
    EXPECT_EQ(fields_as_text(fields), records[r]) << "row " << r;
    EXPECT_EQ(scanner.record_start().line, starts[r].line) << "row " << r;
  }
}

TEST(FieldKinds, QuickTestInsideABufferAgreesWithTheGeneralOne) {
  std::mt19937 random(99);
  const std::string alphabet = "0123456789..--+eE x\xB9";
  std::string buffer(64, ',');
  for (int round = 0; round < 200000; ++round) {
    size_t length = random() % 24;
    for (size_t i = 0; i < length; ++i) buffer[i] = alphabet[random() % alphabet.size()];
    buffer[length] = ',';
    std::string_view field(buffer.data(), length);
    ASSERT_EQ(classify_field_in(field, buffer.data() + buffer.size()), classify_field(field)) << field;
  }
}

// Numbers far from one, long or with an exponent: most are known to be in a
// double's range without from_chars; at the edges of the range it decides.
TEST(FieldKinds, NumbersFarFromOneAreNumbersOnlyInADoublesRange) {
  const std::pair<std::string, FieldKind> cases[] = {
      {"0." + std::string(297, '0') + "1", FieldKind::Number},  // 300 characters: 1e-298
      {"-" + std::string(299, '9'), FieldKind::Number},
      {"1" + std::string(309, '0'), FieldKind::Text},            // 1e309
      {"0." + std::string(330, '0') + "1", FieldKind::Text},     // below the least denormal
      {"-9.99e300", FieldKind::Number},
      {"1.7e308", FieldKind::Number},
      {"100e306", FieldKind::Number},
      {"1000e306", FieldKind::Text},
      {"1" + std::string(20, '0') + "e290", FieldKind::Text},
      {"0.0001e-297", FieldKind::Number},
      {"1e-320", FieldKind::Number},                             // a denormal
      {"1e-400", FieldKind::Text},
      {"5e0000400", FieldKind::Text},
      {"0e99999999999", FieldKind::Number},
  };
  for (const auto &[text, kind] : cases) {
    const std::string buffer = text + std::string(32, ',');
    EXPECT_EQ(classify_field(text), kind) << text.size() << " characters";
    EXPECT_EQ(classify_field_in(std::string_view(buffer.data(), text.size()), buffer.data() + buffer.size()), kind);
  }
}

// Reading a field inside a buffer takes a short cut for short plain
// decimals; both ways of taking it must give the very double from_chars
// gives, sign of zero and last bit included, and leave every other field to
// the general reading.
TEST(FieldNumbers, ShortCutInsideABufferGivesTheBitsOfTheGeneralReading) {
  std::mt19937_64 random(2024);
  const std::string any = "0123456789.-+e x", junk = "0123456789.-,\n";
  std::string buffer(40, ',');
  auto bits = [](double value) { return std::bit_cast<uint64_t>(value); };
  auto same_bits = [&](std::string_view field) {
    const double general = field_number(field);
    double shifted = general, shuffled = general;  // as they are when a reader declines
    short_decimal_by_shifts(field.data(), field.size(), shifted);
    short_decimal_value(field.data(), field.size(), shuffled);  // by shuffle where the processor can
    return bits(field_number_in(field, buffer.data() + buffer.size())) == bits(general) &&
           bits(shifted) == bits(general) && bits(shuffled) == bits(general);
  };
  for (int round = 0; round < 2000000; ++round) {
    const size_t length = random() % 18;
    const bool digits_only = random() % 4 != 0;  // mostly numbers, with a dot anywhere
    for (size_t i = 0; i < length; ++i) buffer[i] = digits_only ? char('0' + random() % 10) : any[random() % any.size()];
    if (digits_only && length > 0 && random() % 4 != 0) buffer[random() % length] = '.';
    if (digits_only && length > 0 && random() % 3 == 0) buffer[0] = '-';
    for (size_t i = length; i < buffer.size(); ++i) buffer[i] = junk[random() % junk.size()];
    std::string_view field(buffer.data(), length);
    ASSERT_TRUE(same_bits(field)) << field;
  }
  for (const char *text : {"9007199254740992", "9007199254740993", "900719925474099.3", "-0", "-0.", "0.", ".5",
                           "-.5", "-.", "-", ".", "123456789012345.", ".123456789012345", "-1234567890123.45",
                           "0000000000000001", "1.000000000000000", "1e5", "+5", " 5", "5 ",
                           "9999999999999999"}) {
    std::copy_n(text, std::strlen(text), buffer.begin());
    buffer[std::strlen(text)] = ',';
    EXPECT_TRUE(same_bits(std::string_view(buffer.data(), std::strlen(text)))) << text;
  }
}

struct FormCase {
  const char *title;
  std::string content;
  std::vector<std::string> names;
  std::vector<bool> numeric;
  std::vector<int32_t> lengths;  // as var_info gives them
  Rows rows;
  friend void PrintTo(const FormCase &c, std::ostream *os) { *os << c.title; }
};

class CsvForms : public DataTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(CsvForms, TypesColumnsAndReadsValues) {
  const FormCase &c = GetParam();
  KavDataSet *ds = load("forms", c.content);
  ASSERT_NE(ds, nullptr) << errors();
  int32_t count = 0;
  svc.ds_info(ds, KAV_DS_VAR_COUNT, &count);
  ASSERT_EQ(count, static_cast<int32_t>(c.names.size()));
  for (int32_t v = 1; v <= count; ++v) {
    KavVarRecord record;
    ASSERT_EQ(svc.var_info(ds, v, &record), 0);
    size_t i = static_cast<size_t>(v - 1);
    EXPECT_EQ(std::string(record.name, static_cast<size_t>(record.name_length)), c.names[i]);
    EXPECT_EQ(record.type, c.numeric[i] ? KAV_VAR_NUMERIC : KAV_VAR_CHARACTER) << c.names[i];
    EXPECT_EQ(record.length, c.lengths[i]) << c.names[i];
  }
  Rows rows;
  for (const Rows &group : RowReader(svc, ds).groups()) rows.insert(rows.end(), group.begin(), group.end());
  EXPECT_EQ(rows, c.rows);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CsvForms,
    ::testing::Values(
        FormCase{"QuotedComma", "a,b\n\"x,y\",1\n", {"a", "b"}, {false, true}, {3, 8}, {{"x,y", "1"}}},
        FormCase{"DoubledQuotes", "a\n\"say \"\"hi\"\"\"\n", {"a"}, {false}, {8}, {{"say \"hi\""}}},
        FormCase{"QuotedLineEnd", "a,b\n\"one\ntwo\",1\n", {"a", "b"}, {false, true}, {7, 8}, {{"one\ntwo", "1"}}},
        FormCase{"Crlf", "a,b\r\n1,x\r\n2,yy\r\n", {"a", "b"}, {true, false}, {8, 2}, {{"1", "x"}, {"2", "yy"}}},
        FormCase{"EmptyFields", "a,b\n,x\n3,\n", {"a", "b"}, {true, false}, {8, 1}, {{".", "x"}, {"3", ""}}},
        FormCase{"DotIsMissing", "a\n.\n2\n", {"a"}, {true}, {8}, {{"."}, {"2"}}},
        FormCase{"NumberForms", "a\n1e3\n-2.5E-2\n+4\n.5\n7.\n 8 \n", {"a"}, {true}, {8},
                 {{"1000"}, {"-0.025"}, {"4"}, {"0.5"}, {"7"}, {"8"}}},
        FormCase{"QuotedNumbers", "a\n\"1.5\"\n\"2\"\n", {"a"}, {true}, {8}, {{"1.5"}, {"2"}}},
        FormCase{"NoFinalNewline", "a,b\n1,2", {"a", "b"}, {true, true}, {8, 8}, {{"1", "2"}}},
        FormCase{"BlankLinesSkipped", "a\n\n1\n\r\n2\n\n\n", {"a"}, {true}, {8}, {{"1"}, {"2"}}},
        FormCase{"TextAmongNumbers", "a\n1\nn/a\n2.25\n", {"a"}, {false}, {4}, {{"1"}, {"n/a"}, {"2.25"}}},
        FormCase{"MissingWords", "a,b\n1,x\nNA,y\nNaN,z\n nan ,na\n", {"a", "b"}, {true, false}, {8, 2},
                 {{"1", "x"}, {".", "y"}, {".", "z"}, {".", "na"}}},
        FormCase{"EmptyNames", "\"\",a,\n\"1\",2,x\n", {"", "a", ""}, {true, true, false}, {8, 8, 1},
                 {{"1", "2", "x"}}},
        FormCase{"NotNumbers", "a,b,c\ninf,0x10,1e\nnan,1,2\n", {"a", "b", "c"}, {false, false, false}, {3, 4, 2},
                 {{"inf", "0x10", "1e"}, {"nan", "1", "2"}}},
        FormCase{"AllMissingIsNumeric", "a,b\n,x\n.,y\n", {"a", "b"}, {true, false}, {8, 1}, {{".", "x"}, {".", "y"}}},
        FormCase{"OutOfRangeIsText", "a\n1e999\n", {"a"}, {false}, {5}, {{"1e999"}}},
        FormCase{"ByteOrderMark", "\xEF\xBB\xBF" "a\n1\n", {"a"}, {true}, {8}, {{"1"}}},
        FormCase{"Utf8LengthInBytes", "a\n\xC3\xA9t\xC3\xA9\n", {"a"}, {false}, {5}, {{"\xC3\xA9t\xC3\xA9"}}},
        FormCase{"HeaderOnly", "a,b\n", {"a", "b"}, {true, true}, {8, 8}, {}}),
    [](const auto &info) { return std::string(info.param.title); });

struct MalformedCase {
  const char *title;
  std::string content;
  std::string message;  // a part of the ERROR that names what and where
  friend void PrintTo(const MalformedCase &c, std::ostream *os) { *os << c.title; }
};

class MalformedFiles : public DataTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedFiles, AreRejectedWithLineAndColumn) {
  const MalformedCase &c = GetParam();
  EXPECT_EQ(load("bad", c.content), nullptr);
  EXPECT_THAT(errors(), HasSubstr(c.message));
  EXPECT_THAT(errors(), HasSubstr((dir / "bad.csv").string()));
}

INSTANTIATE_TEST_SUITE_P(
    Files, MalformedFiles,
    ::testing::Values(
        MalformedCase{"TooManyFields", "a,b\n1,2\n1,2,3\n", "line 3, column 5: row 2 has 3 fields but the header has 2"},
        MalformedCase{"TooFewFields", "a,b,c\n1,2\n", "line 2, column 4: row 1 has 2 fields but the header has 3"},
        MalformedCase{"RaggedAfterQuotedLineEnd", "a,b\n\"x\ny\",1\n1\n", "line 4, column 2: row 2 has 1 field"},
        MalformedCase{"UnterminatedQuote", "a,b\n1,\"abc\n2,3\n",
                      "line 2, column 3: the quoted field that starts here is not closed"},
        MalformedCase{"TextAfterClosingQuote", "a\n\"x\"y\n", "line 2, column 4: a closing quote must be followed"},
        MalformedCase{"DuplicateName", "a,b,A\n", "line 1, column 5: the name 'A' of column 3 repeats 'a' of column 1"},
        MalformedCase{"NameNotUtf8", "a,b\xFF\n1,2\n", "line 1, column 3: the name of column 2 in the header holds bytes"},
        MalformedCase{"NameWithSurrogate", "a,\xED\xA0\x80\n1,2\n", "the name of column 2 in the header holds bytes"},
        MalformedCase{"EmptyFile", "", "the file is empty: it has no header row"},
        MalformedCase{"OnlyBlankLines", "\n\r\n\n", "the file is empty"}),
    [](const auto &info) { return std::string(info.param.title); });

// Typing with several threads gives the serial pass's layout, or leaves the
// file to it: the same variables, lengths, checkpoints at record starts,
// and the same message for a malformed file.
struct ThreadedTypingCase {
  const char *title;
  std::string rows;     // after the header "g,x,t"
  bool threaded;        // the threads take it on (else the serial pass does)
  friend void PrintTo(const ThreadedTypingCase &c, std::ostream *os) { *os << c.title; }
};

std::string repeated(const std::string &row, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += row;
  return out;
}

class ThreadedTyping : public ::testing::TestWithParam<ThreadedTypingCase> {};

TEST_P(ThreadedTyping, AgreesWithTheSerialPass) {
  const std::string text = "g,x,t\n" + GetParam().rows;
  MappedFile file;
  file.view(text.data(), text.size());
  Layout serial, threaded, probe;
  std::string serial_error, threaded_error, probe_error;
  const bool serial_ok = scan_layout(file, serial, serial_error, 1);
  const bool threaded_ok = scan_layout(file, threaded, threaded_error, 4);
  ASSERT_EQ(threaded_ok, serial_ok);
  EXPECT_EQ(threaded_error, serial_error);
  ASSERT_EQ(threaded.variables.size(), serial.variables.size());
  for (size_t c = 0; c < serial.variables.size(); ++c) {
    EXPECT_EQ(threaded.variables[c].numeric, serial.variables[c].numeric) << c;
    EXPECT_EQ(threaded.variables[c].length, serial.variables[c].length) << c;
  }
  EXPECT_EQ(threaded.cell_notes.size(), serial.cell_notes.size());
  // A checkpoint is a record start with its line and row.
  for (const Position &p : threaded.checkpoints) {
    Scanner scanner(text.data(), text.data() + text.size());
    scanner.seek(serial.data_start);
    std::vector<Field> fields;
    CsvProblem problem;
    while (scanner.next(fields, problem) && scanner.record_start().offset < p.offset) {
    }
    EXPECT_EQ(scanner.record_start().offset, p.offset);
    EXPECT_EQ(scanner.record_start().line, p.line);
    EXPECT_EQ(scanner.record_start().row, p.row);
  }
  ASSERT_TRUE(scan_layout(file, probe, probe_error, 1) || !serial_ok);
  if (serial_ok) {
    probe.checkpoints.clear();
    EXPECT_EQ(type_rows_in_parallel(file, probe, 4), GetParam().threaded);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThreadedTyping,
    ::testing::Values(
        ThreadedTypingCase{"Numbers", repeated("1,0.5,2e-3\n2,-1.25,.\n", 400), true},
        ThreadedTypingCase{"TextFromTheStart", repeated("a,1,x\nbb,2,yyyy\n", 300) + "ccccc,3,z\n", true},
        ThreadedTypingCase{"CrLfAndBlankLines", repeated("1,2,3\r\n\r\n\n4,5,6\r\n", 300), true},
        ThreadedTypingCase{"NoLineFeedAtTheEnd", repeated("1,2,3\n", 500) + "7,8,9", true},
        ThreadedTypingCase{"TextAfterNumbers", repeated("1,2,3\n", 500) + "1,two,3\n" + repeated("1,2,3\n", 50), false},
        ThreadedTypingCase{"QuotedLineBreak", repeated("1,2,3\n", 300) + "1,2,\"a\nb\"\n" + repeated("1,2,3\n", 300), false},
        ThreadedTypingCase{"NotUtf8", repeated("a,1,x\n", 500) + "a,1,\xff\n" + repeated("a,1,x\n", 50), false},
        ThreadedTypingCase{"RaggedRow", repeated("1,2,3\n", 700) + "1,2\n" + repeated("1,2,3\n", 10), false}),
    [](const auto &info) { return std::string(info.param.title); });

// A process that may start no more threads (a limit on processes, a
// container's pids limit) types with one: the threads' failure to start is
// not the step's.  The child here is refused every new thread.
#if defined(__x86_64__)
bool refuse_new_threads() {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),  // how threads are made
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST(ThreadedTypingWithoutThreads, OneThreadTypesTheFile) {
  const std::string text = "g,x,t\n" + repeated("1,0.5,a\n2,-1.25,bb\n", 400);
  MappedFile file;
  file.view(text.data(), text.size());
  Layout serial;
  std::string error;
  ASSERT_TRUE(scan_layout(file, serial, error, 1));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!refuse_new_threads()) _exit(2);
    try {
      std::thread([] {}).join();
      _exit(2);  // a thread started: no test
    } catch (const std::system_error &) {
    }
    Layout threaded;
    const bool typed = scan_layout(file, threaded, error, 4);
    const bool same = typed && threaded.variables.size() == serial.variables.size() &&
                      std::equal(serial.variables.begin(), serial.variables.end(), threaded.variables.begin(),
                                 [](const Variable &a, const Variable &b) {
                                   return a.numeric == b.numeric && a.length == b.length;
                                 });
    _exit(same ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "this system cannot refuse threads to a process";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "typed otherwise than by one thread";
}
#endif

TEST_F(DataTest, MissingFileNamesBothPathsTried) {
  EXPECT_EQ(open("Sims"), nullptr);
  EXPECT_THAT(errors(), HasSubstr("Data set Sims is not found: neither " + (dir / "Sims.csv").string() + " nor " +
                                  (dir / "sims.csv").string() + " exists"));
}

TEST_F(DataTest, UnreadableFilesAreErrors) {
  std::filesystem::create_directory(dir / "folder.csv");
  EXPECT_EQ(open("folder"), nullptr);
  EXPECT_THAT(errors(), HasSubstr("folder.csv) cannot be read: it is a directory"));
  if (geteuid() != 0) {  // root reads any file whatever its mode
    write("locked.csv", "a\n1\n");
    chmod((dir / "locked.csv").c_str(), 0);
    EXPECT_EQ(open("locked"), nullptr);
    EXPECT_THAT(errors(), HasSubstr("locked.csv) cannot be read: it cannot be opened: Permission denied"));
  }
}

}  // namespace
}  // namespace kav::data::testing
