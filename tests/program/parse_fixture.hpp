// A parser environment without files: data sets are variable lists held in
// memory, the pool is a list of heap blocks, and the log is kept for the
// test to read.  Parses run with the module's own grammar descriptor.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/program/parser.hpp"
#include "module/syntax/grammar.hpp"

namespace kav::program::testing {

struct HeapPool {
  KavMemPool methods;  // first, so that a KavMemPool* is a HeapPool*
  std::vector<std::unique_ptr<char[]>> blocks;
  size_t fail_after = SIZE_MAX;  // blocks handed out before the pool reports no memory

  HeapPool() : methods{&alloc, &release} {}
  static void *alloc(KavMemPool *pool, size_t size, int32_t) {
    auto *self = reinterpret_cast<HeapPool *>(pool);
    if (self->blocks.size() >= self->fail_after) return nullptr;
    self->blocks.emplace_back(new char[size]);
    std::memset(self->blocks.back().get(), 0x5A, size);  // garbage: the parser must zero what it uses
    return self->blocks.back().get();
  }
  static void release(KavMemPool *, void *, int32_t, int32_t) {}
};

struct OpenedSet {
  data::DataSetName name;
  std::vector<data::VariableInfo> vars;
};

class FakeEnv : public ParseEnv {
 public:
  // Data sets by the name the parser asks for (member, libref.member or the path), upper case.
  std::map<std::string, std::vector<data::VariableInfo>> sets;
  std::string last;                  // the default data set
  std::vector<std::unique_ptr<OpenedSet>> opened;
  std::vector<std::pair<host::Severity, std::string>> logged;
  std::vector<data::ByVariable> by;
  bool by_notsorted = false;
  KavDataSet *main = nullptr;
  HeapPool heap;

  KavMemPool *pool() override { return &heap.methods; }
  KavDataSet *open_dataset(const data::DataSetName &name) override {
    std::string key = name.quoted ? name.path : upper(name.libref.empty() ? name.member : name.libref + "." + name.member);
    auto it = sets.find(key);
    if (it == sets.end()) {
      log(host::Severity::Error, "data set " + key + " not found");
      return nullptr;
    }
    opened.push_back(std::make_unique<OpenedSet>(OpenedSet{name, it->second}));
    return reinterpret_cast<KavDataSet *>(opened.back().get());
  }
  std::vector<data::VariableInfo> variables(KavDataSet *ds) override {
    return reinterpret_cast<OpenedSet *>(ds)->vars;
  }
  bool set_by(KavDataSet *, const std::vector<data::ByVariable> &v, bool notsorted) override {
    by = v;
    by_notsorted = notsorted;
    return true;
  }
  std::string default_dataset() override { return last; }
  void set_main_input(KavDataSet *ds) override { main = ds; }
  void log(host::Severity severity, const std::string &text) override { logged.emplace_back(severity, text); }

  static const OpenedSet *set_of(KavDataSet *ds) { return reinterpret_cast<const OpenedSet *>(ds); }

  std::string errors() const {
    std::string out;
    for (const auto &[severity, text] : logged)
      if (severity == host::Severity::Error) out += text + "\n";
    return out;
  }
};

inline const KeywordIndex &module_keywords() {
  static KeywordIndex index = [] {
    KavGrammarDescriptor d;
    syntax::fill_grammar_descriptor(&d);
    KeywordIndex k{};
    build_keyword_index(d, &k);
    return k;
  }();
  return index;
}

// One parse of a step text with est (variables x1..x3, se1..se3, name as
// character) as the DATA= data set and the default data set.
struct Parsed {
  FakeEnv env;
  KavProcContext context{};
  int16_t code = 0;

  explicit Parsed(const std::string &text, int32_t debug = 0) { run(text, debug); }
  Parsed() = default;

  void run(const std::string &text, int32_t debug = 0) {
    if (env.sets.empty()) {
      std::vector<data::VariableInfo> vars = {{"_Imputation_", true}, {"x1", true},  {"x2", true},
                                              {"x3", true},           {"name", false}, {"se1", true},
                                              {"se2", true},          {"se3", true},   {"grp", false}};
      for (const char *n : {"EST", "WORK.EST", "LIB.COVB", "PI", "/tmp/est.csv"}) env.sets[n] = vars;
      env.last = "est";
    }
    code = parse_step(module_keywords(), text, 1, env, &context, debug);
  }

  KavStatement *proc() const { return context.statements; }
  KavProcOptions *options() const { return static_cast<KavProcOptions *>(proc()->options); }
  KavStatement *statement(int n) const {
    KavStatement *s = proc();
    while (s && n-- > 0) s = s->next;
    return s;
  }
};

inline std::vector<std::string> names_of(const KavNameChunk *chunk) {
  std::vector<std::string> out;
  for (; chunk; chunk = chunk->next) {
    const auto *item = reinterpret_cast<const uint8_t *>(chunk) + KAV_NAME_CHUNK_ITEMS;
    for (int32_t i = chunk->first_index; i <= chunk->last_index; ++i) {
      out.emplace_back(reinterpret_cast<const char *>(item + 1), item[0]);
      item += 1 + item[0];
    }
  }
  return out;
}

}  // namespace kav::program::testing
