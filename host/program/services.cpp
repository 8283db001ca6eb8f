// The parser services of the service vector, over the real host.
//
// parse_statements parses the current step's text with the descriptor's
// keywords.  The descriptor's two parser objects are the host's: object b
// caches the keyword index built from the descriptor, object a counts the
// steps and syntax errors met, for the debug trace.  parser_default is the
// largest number of syntax errors reported for one step.
#include <cstring>
#include <exception>
#include <fmt/format.h>
#include <new>

#include "host/core/step.hpp"
#include "host/data/datasets.hpp"
#include "host/program/parser.hpp"
#include "host/program/program.hpp"

namespace kav::program {
namespace {

// Serves twice: as the answer of parser_default() and as the fallback when the descriptor holds 0.
constexpr uint64_t kMaxSyntaxErrorsPerStep = 20;

// Lives in a zeroed block of the task's pool, so both counts start at 0 without a constructor.
struct ParseCounters {
  int32_t steps;         // steps parsed with this descriptor
  int32_t failed_steps;  // of them, steps with a nonzero parse code
};

// Made anew for each call of parse_statements, as it is bound to the step current at that moment.
class StepEnv final : public ParseEnv {
 public:
  explicit StepEnv(host::Step &step) : step_(step) {}
  KavMemPool *pool() override {
    // Created on first request and then reused. The syntax pass never asks for it, so a step that
    // fails there makes no pool.
    if (!pool_) pool_ = step_.create_pool(true);
    return pool_;
  }
  KavDataSet *open_dataset(const data::DataSetName &name) override { return data::open_dataset(name); }
  std::vector<data::VariableInfo> variables(KavDataSet *ds) override { return data::variables(ds); }
  bool set_by(KavDataSet *ds, const std::vector<data::ByVariable> &by, bool notsorted) override {
    return data::set_by(ds, by, notsorted);
  }
  std::string default_dataset() override { return step_.settings().last_dataset; }
  void set_main_input(KavDataSet *ds) override { step_.main_input = ds; }
  void log(host::Severity severity, const std::string &text) override {
    host::log_message(severity, std::nullopt, 0, text);
  }

 private:
  host::Step &step_;
  KavMemPool *pool_ = nullptr;
};

// Returns null when there is no task, no pool or no memory, which the makers turn into return code
// 1.
void *task_block(KavTask *task, size_t size) {
  if (!task || !task->pool) return nullptr;
  void *block = task->pool->pool_alloc(task->pool, size, KAV_POOL_ZERO);
  // The zero fill is what the callers rely on: counts of 0 and an index whose built field is 0.
  if (block) std::memset(block, 0, size);
  return block;
}

int32_t make_counters(void **object, KavTask *task, void *) {
  *object = task_block(task, sizeof(ParseCounters));
  return *object ? 0 : 1;
}

// Only reserves the block; the index is filled by parse_statements on first use, when it finds
// built at 0. KeywordIndex must therefore stay a type for which all-zero bytes are a valid empty
// state.
int32_t make_keyword_index(void **object, KavTask *task, void *) {
  *object = task_block(task, sizeof(KeywordIndex));
  return *object ? 0 : 1;
}

// Turns a standard exception from a maker into 1, the same code the makers return on failure.
int32_t call_protected(KavParserObjectMaker maker, void **object, KavTask *task, void *loader_context) {
  try {
    return maker(object, task, loader_context);
  } catch (const std::exception &) {
    return 1;
  }
}

uint64_t parser_default() { return kMaxSyntaxErrorsPerStep; }

int32_t parse_statements(KavGrammarDescriptor *grammar, KavProcContext *context, int32_t debug_flags, int32_t,
                         int32_t, int32_t) {
  // Stands in when the descriptor has no object b; the index is then built afresh on every call.
  KeywordIndex local{};
  auto *keywords = grammar->parser_object_b ? static_cast<KeywordIndex *>(grammar->parser_object_b) : &local;
  if (!keywords->built && !(build_keyword_index(*grammar, keywords) && parser_terminals_match(*keywords))) {
    // The build may have succeeded and only the terminal check failed. Without this reset the next
    // call would skip both and parse with wrong numbers.
    keywords->built = 0;
    host::log_message(host::Severity::Error, std::nullopt, 0,
                      "the grammar's keyword list is malformed or numbers a keyword otherwise than the parser");
    // parse_step, which otherwise stores the code, is not reached on this path, so it is stored
    // here.
    context->parse_error = kParseSyntaxError;
    return kParseSyntaxError;
  }
  host::Step &step = host::current_step();
  StepEnv env(step);
  int max_errors = grammar->parser_default ? static_cast<int>(grammar->parser_default)
                                           : static_cast<int>(kMaxSyntaxErrorsPerStep);
  int16_t code = parse_step(*keywords, step.text(), step.first_line(), env, context, debug_flags, max_errors);
  if (auto *counters = static_cast<ParseCounters *>(grammar->parser_object_a)) {
    counters->steps += 1;
    // The comparison adds 1 for a nonzero code and 0 otherwise.
    counters->failed_steps += code != kParseOk;
    if (debug_flags & kDebugSyn)
      host::log_message(host::Severity::Note, std::nullopt, 0,
                        fmt::format("SYN: parse code {}; {} of {} steps parsed had errors", code,
                                    counters->failed_steps, counters->steps));
  }
  return code;
}

int32_t parse_list_count(const KavTokenList *list) { return token_list_count(list); }
int32_t parse_list_item(const KavTokenList *list, int32_t index, const char **text, int32_t *length) {
  return token_list_item(list, index, text, length);
}

// Filled by position, so the order must follow the members of KavParserServices.
const KavParserServices kServices = {call_protected, make_counters, make_keyword_index, parser_default,
                                     parse_statements, parse_list_count, parse_list_item};

}  // namespace

const KavParserServices *parser_services() { return &kServices; }

}  // namespace kav::program
