// The module's grammar descriptor: its fixed layout, the sentences its
// productions derive (which the host parser must accept, and reject once
// mutated), and the module's parse call over a stand-in host.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>

#include "../program/parse_fixture.hpp"
#include "module/shell/host.hpp"
#include "tests/support/block_pool.hpp"

namespace kav::syntax {
namespace {

using program::testing::Parsed;

// Tests the grammar descriptor in three ways. First the tables are checked against fixed values.
// Then the productions are used as a generator: derive() expands them into random statements,
// step_of() wraps each in a step, and parse() runs it, so that the tables and the parser must
// agree on the language, including its errors. Last, HostStandIn replaces the host services to
// check how the module allocates the descriptor, creates the parser objects and ends the step on
// failure.
KavGrammarDescriptor descriptor() {
  KavGrammarDescriptor d;
  fill_grammar_descriptor(&d);
  return d;
}

// Terminals count from 1 and the offset table from 0. A keyword record is a length byte followed
// by the text, so terminal 1 at offset 0 reads as 5 and ENDJB.
std::string keyword(const KavGrammarDescriptor &d, int terminal) {
  const uint8_t *record = d.keywords + d.keyword_offsets[terminal - 1];
  return std::string(reinterpret_cast<const char *>(record + 1), record[0]);
}

TEST(Descriptor, FixedFieldsAndKeywordList) {
  KavGrammarDescriptor d = descriptor();
  EXPECT_EQ(d.one, 1);
  EXPECT_EQ(d.first_nonterminal, 81);
  EXPECT_EQ(d.n_terminals, 80);
  EXPECT_EQ(d.action_length, 600);
  EXPECT_EQ(d.constants128[0], 127);
  EXPECT_EQ(d.constants128[1], 63);
  EXPECT_EQ(d.constants128[2], 64);
  EXPECT_EQ(d.token_classes, 19);
  EXPECT_EQ(d.parser_object_a, nullptr);
  EXPECT_EQ(d.parser_default, 0u);
  const uint8_t zeros[8] = {};
  EXPECT_EQ(std::memcmp(d.tail320, zeros, 8), 0);
  for (int t = 1; t <= 80; ++t) EXPECT_EQ(d.keyword_terminals[t - 1], t);
  EXPECT_EQ(d.keyword_offsets[0], 0);
  EXPECT_EQ(keyword(d, 1), "ENDJB");
  EXPECT_EQ(keyword(d, 19), "RESERVED5");
  EXPECT_EQ(keyword(d, 20), "(");
  EXPECT_EQ(keyword(d, 28), "=");
  EXPECT_EQ(keyword(d, 29), "ALPHA");
  EXPECT_EQ(keyword(d, 36), "CLASSES$");
  EXPECT_EQ(keyword(d, 77), "_NUMERIC_");
  EXPECT_EQ(keyword(d, 80), "$$$");
  // Compares neighbours from terminal 29 to 77. The order is strict, so no keyword appears twice
  // in that range.
  for (int t = 30; t <= 77; ++t) EXPECT_LT(keyword(d, t - 1), keyword(d, t)) << "keywords in byte order";
  // The last record starts at its offset and takes one length byte plus the three characters of
  // $$$.
  int end = d.keyword_offsets[79] + 1 + 3;
  EXPECT_EQ(end, 510);  // then two zero bytes: 512
  EXPECT_EQ(d.keywords[510] | d.keywords[511], 0);
  // A longer spelling maps to the terminal of its short form, while a keyword without one maps to
  // itself.
  EXPECT_EQ(d.primary_terminals[T_MULTIVARIATE - 1], T_MULT);
  EXPECT_EQ(d.primary_terminals[T_COVB - 1], T_COVB);
}

TEST(Descriptor, ProductionRecordsAreReversedAndEndWithTenEmptyOnes) {
  KavGrammarDescriptor d = descriptor();
  // Production 0: start -> statement-line "$$$", stored reversed.
  EXPECT_EQ(d.lhs[0], 0);
  const int16_t *start = d.rhs + d.rhs_start[0];
  // The first entry of a record is the number of symbols that follow, here two.
  EXPECT_EQ(start[0], 2);
  EXPECT_EQ(start[1], T_END);
  EXPECT_EQ(start[2], 82);
  // Steps over the last real record: its start, one entry for the count, and the symbols
  // themselves. The ten zeros behind it are records with a count of 0.
  int at = d.rhs_start[187] + 1 + d.rhs[d.rhs_start[187]];
  for (int i = 0; i < 10; ++i) EXPECT_EQ(d.rhs[at + i], 0);
  EXPECT_EQ(d.rhs_start[188], 0);
  for (int p = 0; p < 188; ++p) {
    EXPECT_GE(d.lhs[p], 0);
    // There are 92 nonterminals, numbered from 81 as symbols, so the highest symbol is 81 + 91 =
    // 172, the upper bound tested below. Negative entries are allowed, but 0 is not.
    EXPECT_LT(d.lhs[p], 92);
    const int16_t *r = d.rhs + d.rhs_start[p];
    for (int i = 1; i <= r[0]; ++i) EXPECT_TRUE(r[i] >= -98 && r[i] != 0 && r[i] <= 172) << p;
  }
}

// ------------------------------------------------------------ derivation

const char *token_text(int16_t t) {
  // Gives a sample text for terminals that stand for a class of tokens. Null tells the caller to
  // use the keyword itself.
  switch (t) {
    case T_ENDJB: return ";";
    case T_NAMEX: return "x1";
    case T_QS: return "'/tmp/est.csv'";
    case T_INT: return "1";
    case T_NBR: return "0.5";
    case T_COMPOUND: return "lib.covb";
    case T_FMT: return "est.";
    case T_DATE: return "'01jan2020'd";
    case T_TIME: return "'10:30't";
    case T_DATETIME: return "'01jan2020:10:30:00'dt";
    case T_VLITERAL: return "'x1'n";
    default: return nullptr;
  }
}

// A random sentence of symbol, in tokens; past the depth limit each
// nonterminal takes its shortest production, so derivation ends.
void derive(const KavGrammarDescriptor &d, int16_t symbol, int depth, std::mt19937 &rng,
            std::vector<std::string> &out) {
  // Negative symbols and the end marker contribute no text to a sentence.
  if (symbol < 0 || symbol == T_END) return;
  if (symbol <= 80) {
    const char *text = token_text(symbol);
    std::string k = keyword(d, symbol);
    // A trailing $ in the table is not part of the written word: CLASSES$ is written CLASSES.
    if (!k.empty() && k.back() == '$') k.pop_back();
    out.push_back(text ? text : k);
    return;
  }
  int n = symbol - 81;
  int production = d.shortest_production[n];
  // Below depth 12 any production of the nonterminal may be drawn; its productions lie next to
  // each other in the tables, so first plus offset reaches them.
  if (depth < 12) production = d.first_production[n] + static_cast<int>(rng() % d.production_counts[n]);
  const int16_t *r = d.rhs + d.rhs_start[production];
  for (int i = r[0]; i >= 1; --i) derive(d, r[i], depth + 1, rng, out);  // stored reversed
}

std::string join(const std::vector<std::string> &tokens) {
  std::string text;
  for (const std::string &t : tokens) text += t + " ";
  return text;
}

// The step around a derived statement: a PROC statement needs only the PROC
// keyword before it; any other statement follows a minimal PROC statement.
std::string step_of(const std::vector<std::string> &tokens) {
  // There must be at least one token, because the first one decides which wrapper is used.
  return (tokens.front() == "POOLSTATS" ? "proc " : "proc poolstats data=est;\n") + join(tokens);
}

int16_t parse(const std::string &text) {
  Parsed p;
  p.run("proc poolstats;");  // fills the stand-in data sets
  // The sample tokens x1 and lib.covb can stand where a data set is named, so both names get a
  // copy of the EST data set.
  for (const char *name : {"X1", "LIB.COVB"}) p.env.sets[name] = p.env.sets["EST"];
  // Drops what the preparing run logged, so that the log and the code returned belong to the text
  // under test.
  p.env.logged.clear();
  p.run(text);
  return p.code;
}

std::vector<std::vector<std::string>> sentences(int count) {
  KavGrammarDescriptor d = descriptor();
  // The fixed seed yields the same sentences in every run, so a failing one can be reproduced. A
  // smaller count gives the beginning of the longer series.
  std::mt19937 rng(20240601);
  std::vector<std::vector<std::string>> out;
  for (int i = 0; i < count; ++i) {
    std::vector<std::string> tokens;
    // Symbol 81 is the first nonterminal and the start of the grammar.
    derive(d, 81, 0, rng, tokens);
    out.push_back(tokens);
  }
  return out;
}

TEST(Derivation, EverySentenceOfTheGrammarParses) {
  for (const auto &tokens : sentences(3000)) {
    std::string text = step_of(tokens);
    // Statement errors (a range BY ALT, DATA= with PARMS=) are meaning, not syntax.
    ASSERT_NE(parse(text), program::kParseSyntaxError) << text;
  }
}

TEST(Derivation, ShortestTextsOfTheConstructsParse) {
  KavGrammarDescriptor d = descriptor();
  const uint8_t *record = d.construct_texts + 1;
  EXPECT_EQ(d.construct_texts[0], 0);
  std::vector<std::string> texts;
  // Each record is a length byte and its text, so the next one lies 1 + length bytes on.
  for (int i = 0; i < 26; ++i, record += 1 + record[0])
    texts.emplace_back(reinterpret_cast<const char *>(record + 1), record[0]);
  EXPECT_EQ(texts[2], "CLASSVAR = FULL");
  EXPECT_EQ(texts[6], "( EFFECTVAR = STACKING )");
  EXPECT_EQ(texts[24], "TEST INT");
  // The statement constructs (BY, CLASS, VAR, STDERR, MODELEFFECTS, TEST) are whole statements.
  for (int i : {15, 18, 19, 21, 22, 24}) {
    std::vector<std::string> tokens;
    std::istringstream words(texts[static_cast<size_t>(i)]);
    for (std::string w; words >> w;) {
      const char *text = nullptr;
      // Terminals 1 to 19 are token classes. Where a word is the name of one, a sample takes its
      // place, so TEST INT is tried as TEST 1 followed by the semicolon.
      for (int16_t t = 1; t <= 19; ++t)
        if (keyword(d, t) == w) text = token_text(t);
      tokens.push_back(text ? text : w);
    }
    tokens.push_back(";");
    EXPECT_EQ(parse(step_of(tokens)), 0) << join(tokens);
  }
}

TEST(Derivation, MutatedSentencesAreSyntaxErrors) {
  int mutated = 0;
  for (const auto &tokens : sentences(300)) {
    // Changes every third token position, which spreads the errors over the sentence without
    // parsing one variant per token.
    for (size_t at = 0; at < tokens.size(); at += 3) {
      std::vector<std::string> stray = tokens;
      // Inserted behind the token, never before the first one, so step_of() still sees the
      // original first word and picks the same wrapper.
      stray.insert(stray.begin() + static_cast<long>(at) + 1, "}");
      ASSERT_EQ(parse(step_of(stray)), program::kParseSyntaxError) << join(stray);
      ++mutated;
      if (tokens[at] == "=") {
        std::vector<std::string> twice = tokens;
        twice.insert(twice.begin() + static_cast<long>(at), "=");
        ASSERT_EQ(parse(step_of(twice)), program::kParseSyntaxError) << join(twice);
      }
    }
  }
  // Guards against passing with hardly any work done. Only the stray brackets are counted, not the
  // doubled equals signs.
  EXPECT_GT(mutated, 300);
}

// ------------------------------------------------------------ module calls

struct HostStandIn {
  // Thrown in place of ending the step, since the service must not return to its caller.
  struct Ended {
    int32_t code;
  };
  // The services are plain function pointers without an object argument, so what they record has
  // to be static.
  static inline std::vector<std::pair<int32_t, int32_t>> messages;
  static inline bool maker_fails = false;
  static inline int makers_called = 0;
  static inline int32_t debug_flags_seen = -1;
  static inline KavProcContext context{};
  static inline KavTaskProcRecord record{&context};
  static inline testing::BlockPool pool;
  static inline KavTask task{&pool, &record};

  static void message(int32_t set, int32_t number, int32_t, const KavInsertion *) { messages.emplace_back(set, number); }
  [[noreturn]] static void end_step(int32_t code, int32_t) { throw Ended{code}; }
  static KavTask *current() { return &task; }
  // Calls the maker directly and passes its return code on unchanged.
  static int32_t protect(KavParserObjectMaker maker, void **object, KavTask *t, void *loader) {
    return maker(object, t, loader);
  }
  static int32_t maker(void **object, KavTask *, void *) {
    ++makers_called;
    *object = maker_fails ? nullptr : &context;
    return maker_fails ? 1 : 0;
  }
  static uint64_t default_value() { return 7; }
  static int32_t parse(KavGrammarDescriptor *, KavProcContext *, int32_t flags, int32_t, int32_t, int32_t) {
    debug_flags_seen = flags;
    return 0;
  }

  KavStepServices step{};
  KavTaskServices tasks{};
  KavParserServices parser{};
  KavHostVector vector{};

  HostStandIn() {
    // The static members outlive each test, so the counters, messages and pool are reset here. The
    // context and the recorded debug flags are not: a test that depends on them has to set them
    // itself.
    messages.clear(), pool.reset(), maker_fails = false, makers_called = 0;
    step.host_message = message;
    step.host_end_step = end_step;
    tasks.task_current = current;
    // Both parser objects use the same maker, so one complete set counts as two calls.
    parser = {protect, maker, maker, default_value, parse, nullptr, nullptr};
    vector.step = &step;
    vector.task = &tasks;
    vector.parser = &parser;
    // The installed vector points into this object, which must therefore outlive every module call
    // of the test. The destructor takes it out again.
    service::set_vector(&vector, nullptr);
  }
  ~HostStandIn() { service::set_vector(nullptr, nullptr); }
};

TEST(ModuleCalls, TheDescriptorComesFromTheTaskPool) {
  HostStandIn host;
  KavGrammarDescriptor *d = build_grammar_descriptor();
  // A single entry means the descriptor is obtained with one request. The flag lets that request
  // fail, so ending the step is left to the module, as the refusal below shows.
  EXPECT_EQ(HostStandIn::pool.flags(), std::vector<int32_t>{KAV_POOL_MAY_FAIL});
  EXPECT_EQ(d->n_terminals, 80);
  EXPECT_NE(d->keywords, nullptr);
  HostStandIn::pool.refuse = true;
  try {
    build_grammar_descriptor();
    FAIL() << "no memory must end the step";
  } catch (const HostStandIn::Ended &e) {
    EXPECT_EQ(e.code, 1016);
  }
}

TEST(ModuleCalls, ParseStatementsMakesTheParserObjectsOnceAndPassesTheDebugFlags) {
  HostStandIn host;
  // A freshly filled descriptor has no parser objects yet, so the first parse has to make them.
  KavGrammarDescriptor d = descriptor();
  HostStandIn::context.debug_syn = 1;
  HostStandIn::context.debug_sem = 1;
  EXPECT_EQ(parse_step_statements(&d), 0);
  EXPECT_EQ(HostStandIn::makers_called, 2);
  EXPECT_NE(d.parser_object_a, nullptr);
  EXPECT_NE(d.parser_object_b, nullptr);
  EXPECT_EQ(d.parser_default, 7u);
  // debug_syn contributes 2 and debug_sem 1: both set give 3, and debug_syn alone gives 2 further
  // down.
  EXPECT_EQ(HostStandIn::debug_flags_seen, 3);
  HostStandIn::context.debug_sem = 0;
  parse_step_statements(&d);
  // Still two: the objects are kept in the descriptor and used again by the second parse.
  EXPECT_EQ(HostStandIn::makers_called, 2);
  EXPECT_EQ(HostStandIn::debug_flags_seen, 2);
}

TEST(ModuleCalls, AParserObjectThatCannotBeMadeEndsTheStep) {
  HostStandIn host;
  KavGrammarDescriptor d = descriptor();
  HostStandIn::maker_fails = true;
  try {
    parse_step_statements(&d);
    FAIL() << "a failed parser object must end the step";
  } catch (const HostStandIn::Ended &e) {
    EXPECT_EQ(e.code, 1012);
  }
  // Exactly one message is logged before the step ends, although two objects were due.
  EXPECT_EQ(HostStandIn::messages, (std::vector<std::pair<int32_t, int32_t>>{{129, 54}}));
}

TEST(ListItem, FindsItemsAcrossChunksAndStopsAfterTheLast) {
  // Two chunks: items 0..1 ("ab", "c") and 2..2 ("def").
  alignas(8) uint8_t second[KAV_NAME_CHUNK_ITEMS + 8] = {};
  // The alignment is needed because the bytes are used as a chunk header that holds a pointer. The
  // items follow the header in the same buffer.
  alignas(8) uint8_t first[KAV_NAME_CHUNK_ITEMS + 8] = {};
  auto *c2 = reinterpret_cast<KavNameChunk *>(second);
  auto *c1 = reinterpret_cast<KavNameChunk *>(first);
  *c1 = {8, 5, c2, 0, 1};
  *c2 = {8, 4, nullptr, 2, 2};
  // Each item is a length byte and its text, which makes 1 + 2 + 1 + 1 = 5 bytes, the second value
  // in the header. The octal escapes end at the first letter, where a hexadecimal one would
  // swallow the a and b.
  std::memcpy(first + KAV_NAME_CHUNK_ITEMS, "\2ab\1c", 5);
  std::memcpy(second + KAV_NAME_CHUNK_ITEMS, "\3def", 4);
  const char *text = nullptr;
  int32_t length = 0;
  const std::pair<int32_t, std::string> cases[] = {{0, "ab"}, {1, "c"}, {2, "def"}};
  for (const auto &[index, expected] : cases) {
    ASSERT_EQ(kav_name_list_item(c1, index, &text, &length), 0);
    EXPECT_EQ(std::string(text, static_cast<size_t>(length)), expected);
  }
  // Index 3 lies behind the last item of the last chunk and gives 1 instead of 0.
  EXPECT_EQ(kav_name_list_item(c1, 3, &text, &length), 1);
}

}  // namespace
}  // namespace kav::syntax
