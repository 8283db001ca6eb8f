// The messages page of the guide: every message the command knows has an
// entry there, with the severity and text the log shows, and --explain
// prints that entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

#include "host/core/messages.hpp"
#include "host/docs/explain.hpp"

namespace {

using kav::host::Severity;

// Set 661 is left out of the key: message 356 of that set is 356, while message 54 of set 129 is
// 129/54. The result must match the page's headings and what --explain accepts.
std::string key_of(const kav::host::MessageKey &m) {
  return m.set == 661 ? std::to_string(m.number) : std::to_string(m.set) + "/" + std::to_string(m.number);
}

const char *severity_word(Severity s) {
  switch (s) {
    case Severity::Note: return "NOTE";
    case Severity::Warning: return "WARNING";
    case Severity::Error: return "ERROR";
  }
  // Reached only for a value that is none of the enumerators.
  return "?";
}

TEST(MessagesPage, EveryKnownMessageHasAnEntryWithItsSeverityAndText) {
  for (const kav::host::MessageKey &m : kav::host::known_messages()) {
    std::string entry = kav::host::explain_entry(kav::host::messages_page(), key_of(m));
    // A missing entry ends the test here, while a wrong first line below is recorded and the loop
    // goes on to the next message.
    ASSERT_FALSE(entry.empty()) << "docs/messages.md has no entry '### " << key_of(m)
                                << "'; add one with the message's text, cause and what to do";
    std::string first = std::string(severity_word(kav::host::message_severity(m.set, m.number))) + ": `" +
                        kav::host::message_template(m.set, m.number) + "`";
    // The line breaks around the text make it match a whole line that follows a blank one, not a
    // part of a longer line.
    EXPECT_NE(entry.find("\n\n" + first + "\n"), std::string::npos)
        << "the entry of " << key_of(m) << " in docs/messages.md must begin with the line\n" << first;
  }
}

TEST(MessagesPage, EntryRunsToTheNextHeadingOutsideCode) {
  // The first ### 7 is inside a code fence and must be passed over. The fenced # line does not end
  // the entry, but ## Next part does, and the blank lines before it are dropped.
  const std::string page =
      "# Messages\n\n```console\n$ poolstats --explain 7\n### 7\n```\n\n### 7\n\nNOTE: `a`\n\n"
      "```\n# not a heading\n```\n\n\n## Next part\n\n### 8\n\nNOTE: `b`\n";
  EXPECT_EQ(kav::host::explain_entry(page, "7"), "### 7\n\nNOTE: `a`\n\n```\n# not a heading\n```\n");
  EXPECT_EQ(kav::host::explain_entry(page, "8"), "### 8\n\nNOTE: `b`\n");
  EXPECT_EQ(kav::host::explain_entry(page, "9"), "");
  // The heading ### 7 is only the start of this key and must not match it.
  EXPECT_EQ(kav::host::explain_entry(page, "71"), "");
}

struct Outcome {
  int status;
  std::string out;
};

// The shell splits and expands args, so callers must quote them. Standard error is merged into
// out.
Outcome poolstats(const std::string &args) {
  std::string command = "'" + std::string(KAV_BINARY_DIR) + "/bin/poolstats' " + args + " 2>&1";
  FILE *pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  // Reading to the end before pclose keeps the command from blocking on a full pipe or being cut
  // off while it writes.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  int raw = ::pclose(pipe);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, out};
}

TEST(MessagesPage, ExplainPrintsTheEntryOrSaysThereIsNone) {
  Outcome known = poolstats("--explain 356");
  EXPECT_EQ(known.status, 0);
  // As out also holds standard error, equality shows that nothing but the entry was printed.
  EXPECT_EQ(known.out, kav::host::explain_entry(kav::host::messages_page(), "356"));
  EXPECT_EQ(poolstats("--explain 129/54").out, kav::host::explain_entry(kav::host::messages_page(), "129/54"));
  // The quoted pair is the shell's way to pass an empty argument.
  for (const char *unknown : {"9999", "abc", "''"}) {
    Outcome r = poolstats(std::string("--explain ") + unknown);
    EXPECT_EQ(r.status, 64) << unknown;
    EXPECT_NE(r.out.find("poolstats: no message"), std::string::npos) << r.out;
  }
}

}  // namespace

namespace {

TEST(ManualPage, IsBuiltWithTheOptionsAndTheMessageEntries) {
  // The great width keeps man from wrapping lines, which could split a phrase searched for below.
  // If man fails, its error text lands in page and the searches fail.
  std::string command = "MANWIDTH=2000 man -l '" + std::string(KAV_BINARY_DIR) + "/man/poolstats.1' 2>&1";
  FILE *pipe = ::popen(command.c_str(), "r");
  std::string page;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) page.append(buffer, n);
  ::pclose(pipe);
  for (const char *part : {"POOLSTATS(1)", "--explain N", "EXIT STATUS", "not symmetric; this BY group is skipped."}) {
    EXPECT_NE(page.find(part), std::string::npos) << part;
  }
}

}  // namespace
