// Fuzzes the step parser and the program splitter with arbitrary text.
//
// The input is split as a program; every step found, and the whole input
// as one step, is parsed with the module's grammar against an in-memory
// data set, so that resolution runs too.  Any crash, hang or sanitizer
// report is a fault.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/program/parser.hpp"
#include "host/program/program.hpp"
#include "module/syntax/grammar.hpp"

namespace {

using namespace kav;

struct Env final : program::ParseEnv {
  std::vector<std::unique_ptr<char[]>> blocks;
  KavMemPool methods{&alloc, nullptr};
  static inline Env *self = nullptr;
  int opened = 0;

  static void *alloc(KavMemPool *, size_t size, int32_t) {
    self->blocks.emplace_back(new char[size]);
    return self->blocks.back().get();
  }
  KavMemPool *pool() override { return &methods; }
  KavDataSet *open_dataset(const data::DataSetName &) override {
    return reinterpret_cast<KavDataSet *>(static_cast<uintptr_t>(++opened) * 16);
  }
  std::vector<data::VariableInfo> variables(KavDataSet *) override {
    return {{"x1", true}, {"x2", true}, {"name", false}, {"se1", true}, {"se2", true}};
  }
  bool set_by(KavDataSet *, const std::vector<data::ByVariable> &, bool) override { return true; }
  std::string default_dataset() override { return "work.est"; }
  void set_main_input(KavDataSet *) override {}
  void log(host::Severity, const std::string &) override {}
};

const program::KeywordIndex &keywords() {
  static program::KeywordIndex index = [] {
    KavGrammarDescriptor d;
    syntax::fill_grammar_descriptor(&d);
    program::KeywordIndex k{};
    program::build_keyword_index(d, &k);
    return k;
  }();
  return index;
}

void parse(const std::string &text, int line) {
  Env env;
  Env::self = &env;
  KavProcContext context{};
  program::parse_step(keywords(), text, line, env, &context, program::kDebugSyn | program::kDebugSem);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  for (const program::ProgramItem &item : program::split_program(text))
    if (item.kind == program::ProgramItem::Kind::Step) parse(item.text, item.line);
  parse(text, 1);
  return 0;
}
