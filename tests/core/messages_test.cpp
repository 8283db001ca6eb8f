// Message texts: insertion handling, severities, and a text for every
// message the procedure issues, with room for each of its insertions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/core/messages.hpp"
#include "step_fixture.hpp"

namespace {

using kav::host::Severity;

// Stores the pointer as given, with the length counted without the ending null. The characters
// must stay alive and in place until the message has been formatted.
KavInsertion txt(const char *s) { return {KAV_INSERT_TEXT, static_cast<int32_t>(std::char_traits<char>::length(s)), s, 0, 0.0}; }
KavInsertion num(int64_t v) { return {KAV_INSERT_INT, 0, nullptr, v, 0.0}; }
KavInsertion dbl(double v) { return {KAV_INSERT_DOUBLE, 0, nullptr, 0, v}; }

std::string format(int32_t set, int32_t number, std::vector<KavInsertion> ins) {
  return kav::host::format_message(set, number, ins);
}

TEST(Messages, InsertionsAreFilledByKindAndPosition) {
  // Insertions are listed in call order, which need not be the order in which the text shows them.
  struct Case {
    int32_t number;
    std::vector<KavInsertion> insertions;
    std::string expected;
  };
  const Case cases[] = {
      {178, {txt("age"), txt("COVB=")}, "The variable age was not found in the COVB= data set; the step ends."},
      {349, {num(3), txt("DATA=")},
       "Imputation 3 of the DATA= data set is out of order: imputations must be numbered 1, 2, 3, ...; this BY group "
       "is skipped."},
      {138, {dbl(95.0)}, "95% Confidence Limits"},
      {138, {dbl(97.5)}, "97.5% Confidence Limits"},
      // positional insertions: the variable's name comes second in the call
      {295, {txt("se_age"), txt("STDERR")}, "The STDERR variable se_age is character; it must be numeric. The step ends."},
      // fixed-width texts lose their trailing blanks
      {356, {txt("COVB    "), num(2), txt("COVB=")},
       "The COVB matrix of imputation 2 in the COVB= data set is not symmetric; this BY group is skipped."},
      // a missing insertion shows as "?"
      {178, {txt("age")}, "The variable age was not found in the ? data set; the step ends."},
      // an unknown number still says what it was given
      {999, {txt("x"), num(4)}, "Message 999 of set 661 (no text for it): x, 4."},
  };
  // Number 999 has no text, so it goes through the fallback, which names the number and set and
  // joins the insertions with commas: "x" and 4 become "x, 4".
  for (const Case &c : cases) EXPECT_EQ(format(661, c.number, c.insertions), c.expected) << c.number;
}

TEST(Messages, SeverityFollowsWhatHappensAfterTheMessage) {
  struct Case {
    int32_t set, number;
    Severity severity;
  };
  // Severity is looked up by set and number together, and a number without a text, such as 999,
  // counts as a note.
  const Case cases[] = {
      {661, 3, Severity::Note},      {661, 178, Severity::Error},   {661, 200, Severity::Error},
      {661, 346, Severity::Warning}, {661, 347, Severity::Warning}, {661, 353, Severity::Warning},
      {661, 368, Severity::Error},   {661, 370, Severity::Warning}, {661, 412, Severity::Warning},
      {129, 54, Severity::Error},    {661, 999, Severity::Note},
  };
  for (const Case &c : cases) EXPECT_EQ(kav::host::message_severity(c.set, c.number), c.severity) << c.number;
}

// Every message the procedure issues, with the kinds of its insertions
// (s text, d integer): each must have a text that shows every insertion.
TEST(Messages, EveryIssuedMessageShowsAllItsInsertions) {
  // One letter for each insertion in call order, and an empty string for a message that takes
  // none. "sds" means text, integer, text.
  struct Issued {
    int32_t number;
    const char *kinds;
  };
  const Issued issued[] = {
      {3, ""},      {178, "ss"},   {179, "ssssss"}, {180, ""},     {181, ""},     {200, "s"},    {201, ""},
      {277, "s"},   {279, ""},     {280, ""},       {281, ""},     {282, ""},     {283, "s"},    {284, ""},
      {285, "s"},   {286, ""},     {287, ""},       {288, ""},     {289, ""},     {291, ""},     {292, ""},
      {293, "s"},   {294, ""},     {295, "ss"},     {296, ""},     {297, ""},     {298, "s"},    {299, "s"},
      {300, "ss"},  {301, ""},     {302, ""},       {303, ""},     {304, ""},     {305, ""},     {306, ""},
      {307, "s"},   {308, ""},     {309, ""},       {310, ""},     {311, "s"},    {312, "s"},    {313, "s"},
      {314, "s"},   {334, ""},     {342, "s"},      {343, "s"},    {344, "s"},    {346, ""},     {347, "s"},
      {348, ""},    {349, "ds"},   {350, "sds"},    {351, "ssds"}, {352, "ssds"}, {353, "ssds"}, {354, "ssds"},
      {356, "sds"}, {357, "sds"},  {358, "d"},      {359, "d"},    {360, "d"},    {361, "d"},    {362, "d"},
      {363, "d"},   {364, "s"},    {365, "s"},      {366, "s"},    {367, "d"},    {368, "s"},    {370, ""},
      {371, "ss"},  {372, "s"},    {412, ""},
  };
  for (const Issued &m : issued) {
    // Needed besides the checks below: the fallback for an unknown number also shows its
    // insertions, so a missing text could otherwise pass.
    EXPECT_TRUE(kav::host::message_known(661, m.number)) << m.number;
    // Filled completely before any pointer into it is taken. Growing the vector moves its strings,
    // and short strings keep their characters inside the object, so pointers taken earlier would
    // dangle.
    std::vector<std::string> values;  // "Zq0", "9001", ...: easy to find in the text
    for (const char *k = m.kinds; *k != '\0'; ++k) {
      size_t i = values.size();
      // The position is part of the value, so two insertions of one message differ. "ssds" gives
      // "Zq0", "Zq1", "9002", "Zq3", and a text that shows one of them twice and drops another is
      // caught.
      values.push_back(*k == 's' ? "Zq" + std::to_string(i) : std::to_string(9000 + i));
    }
    std::vector<KavInsertion> ins;
    for (size_t i = 0; i < values.size(); ++i) {
      // The integer is built from the same position as its text form above: position 2 gives 9002
      // here and "9002" in values.
      ins.push_back(m.kinds[i] == 's' ? txt(values[i].c_str()) : num(9000 + static_cast<int64_t>(i)));
    }
    std::string text = format(661, m.number, ins);
    // A "?" appears where a text asks for an insertion the call did not give, so this catches
    // texts with more places than kinds has letters. The loop below catches the opposite, an
    // insertion the text leaves out. A message text with a question mark of its own would fail
    // here.
    EXPECT_EQ(text.find('?'), std::string::npos) << m.number << ": " << text;
    for (const std::string &v : values) EXPECT_NE(text.find(v), std::string::npos) << m.number << " lacks " << v;
  }
}

TEST(Messages, LabelsAndWordsTheOutputReads) {
  EXPECT_EQ(kav::host::label_string(0, 54), "Parameter Estimates");
  EXPECT_EQ(kav::host::label_string(0, 28), "Model Information");
  EXPECT_EQ(kav::host::label_string(661, 95), "Number of Imputations");
  // A lookup that finds nothing to show gives an empty string, not the "no text for it" wording of
  // format_message.
  EXPECT_EQ(kav::host::label_string(0, 1), "");
  // The ModelInfo descriptions fit the column, whose width is the longer of 84 and 95.
  size_t width = std::max(kav::host::label_string(661, 84).size(), kav::host::label_string(661, 95).size());
  for (int32_t n : {99, 100, 101, 102}) EXPECT_LE(kav::host::label_string(661, n).size(), width) << n;
}

using TextServices = StepFixture;

TEST_F(TextServices, MessageTextAndBufferThroughTheVector) {
  const char *text = nullptr;
  int32_t length = 0;
  vector.text->message_text(661, 9, &text, &length);
  // The text comes back as pointer and length, so the string is built from both and does not rely
  // on an ending null.
  EXPECT_EQ(std::string(text, static_cast<size_t>(length)), "Test: ");

  char buffer[16];
  // The filler shows which bytes the service writes. Message 8 with the value 12 yields two
  // characters, and the other fourteen must stay '#': no blank padding and no ending null.
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(vector.text->message_to_buffer(buffer, 16, 661, 8, 12), 2);
  EXPECT_EQ(std::string(buffer, 16), "12##############");
  // cut to the buffer's size
  char small[4];
  // Label 95 is "Number of Imputations", 21 characters. With room for 4 the service returns 4, the
  // count written and not the full length.
  EXPECT_EQ(vector.text->message_to_buffer(small, 4, 661, 95, 0), 4);
  EXPECT_EQ(std::string(small, 4), "Numb");
}

TEST_F(TextServices, HostMessageLogsWithSeverityAndRecordsWithTheStep) {
  KavInsertion ins[] = {txt("age"), txt("DATA=")};
  // The third argument is the number of insertions in the array; a message without any passes 0
  // and a null pointer.
  vector.step->host_message(661, 178, 2, ins);
  vector.step->host_message(661, 346, 0, nullptr);
  EXPECT_EQ(log.str(),
            "ERROR: The variable age was not found in the DATA= data set; the step ends.\n"
            "WARNING: This BY group has fewer than two imputations, so nothing can be pooled; it is skipped.\n");
  // Has to be an assertion that stops the test, because the lines below index both entries.
  ASSERT_EQ(step->messages.size(), 2u);
  EXPECT_EQ(step->messages[0].set, 661);
  EXPECT_EQ(step->messages[0].number, 178);
  EXPECT_EQ(step->messages[1].severity, Severity::Warning);
}

}  // namespace
