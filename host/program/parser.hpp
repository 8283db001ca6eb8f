// The step parser: statements of one POOLSTATS step to the parse result.
//
// Parsing runs in two passes.  The syntax pass reads the tokens into a
// StepTree, one small function per construct of the language; a syntax
// error is reported with its position, source line and caret, and the pass
// goes on at the next statement so that later errors are reported too.
// When the syntax is sound, the resolution pass opens the data sets, picks
// the main input, resolves the STDERR and BY variable lists against it and
// writes the records the module reads into memory of the step's pool.
//
// The parser reaches the rest of the host only through ParseEnv, so that it
// can be tested and fuzzed without files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/core/step.hpp"
#include "host/data/datasets.hpp"
#include "host/program/lexer.hpp"
#include "kavpools/kavpools.h"

namespace kav::program {

// Parse codes left at context offset 24.
constexpr int16_t kParseOk = 0;
constexpr int16_t kParseSyntaxError = 1000;     // a statement does not follow the grammar
constexpr int16_t kParseStatementError = 1004;  // well formed, but names a missing data set or variable

// Debug flags of parse_statements.
constexpr int32_t kDebugSem = 1;  // trace what is recorded
constexpr int32_t kDebugSyn = 2;  // trace the statements read

class ParseEnv {
 public:
  virtual ~ParseEnv() = default;
  virtual KavMemPool *pool() = 0;  // memory of the parse result, released with the step
  virtual KavDataSet *open_dataset(const data::DataSetName &name) = 0;  // null: error already logged
  virtual std::vector<data::VariableInfo> variables(KavDataSet *ds) = 0;
  virtual bool set_by(KavDataSet *ds, const std::vector<data::ByVariable> &by, bool notsorted) = 0;
  virtual std::string default_dataset() = 0;  // _LAST_= / --last, empty when none
  virtual void set_main_input(KavDataSet *ds) = 0;
  virtual void log(host::Severity severity, const std::string &text) = 0;
};

// Parses text (the step from its PROC keyword on; first_line is its program
// line) and fills context->statements; returns the parse code, which is also
// stored at context->parse_error.  max_errors bounds the syntax errors reported.
int16_t parse_step(const KeywordIndex &keywords, const std::string &text, int first_line, ParseEnv &env,
                   KavProcContext *context, int32_t debug_flags, int max_errors = 20);

// True when the descriptor's keyword list gives every keyword and
// punctuation text the parser knows by meaning the terminal number the
// parser gives it.
bool parser_terminals_match(const KeywordIndex &keywords);

// The token list services: number of items, and item index (0 when found).
int32_t token_list_count(const KavTokenList *list);
int32_t token_list_item(const KavTokenList *list, int32_t index, const char **text, int32_t *length);

}  // namespace kav::program
