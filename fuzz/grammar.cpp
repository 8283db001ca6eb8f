// Fuzzes whole runs with programs written from the module's own grammar.
//
// The input is a stream of choices, read from its start for the program
// and from its end for the data files.  A program is one PROC POOLSTATS step:
// its statements are derived from the productions of the grammar descriptor
// (the tables the host's parser reads), each choice picking a production of
// the nonterminal at hand; once the input runs out, or a derivation grows
// deep, the nonterminal's shortest production is taken, so every derivation
// ends.  Names come from small pools that the data files share: data-set
// names a, b, c; variable names a, b, x, g, Intercept, se_a ...; so options
// find their data sets and statements find their columns.  Three CSV files
// a, b, c are then written in the shapes the readers expect (parameter
// tables, TYPE=EST/COV/CORR, estimates with standard errors, COVB=,
// PARMINFO=, EFFECTVAR=ROWCOL), their columns and cells picked from pools
// of the same names, imputations 1, 2, 3, levels and numbers that include
// missing, negative, zero and extreme values.  The run itself and its checks
// are those of whole_run.hpp.  With KAV_FUZZ_SHOW set in the environment,
// each input's program and files are printed (in the sections of the step
// fuzzer's input) before they run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "module/syntax/grammar.hpp"
#include "whole_run.hpp"

namespace {

using namespace kav::syntax;

// Derivations deeper than this take the shortest productions.
constexpr int kMaxDepth = 14;
constexpr int kMaxStatements = 7;

// The input as a stream of choices, read from its start or from its end;
// 0 once it runs out.
class Choices {
 public:
  Choices(const uint8_t *data, size_t size, bool fromEnd) : data_(data), size_(size), fromEnd_(fromEnd) {}
  bool exhausted() const { return at_ >= size_; }
  uint32_t next() {
    if (at_ >= size_) return 0;
    const size_t i = at_++;
    return data_[fromEnd_ ? size_ - 1 - i : i];
  }
  uint32_t pick(uint32_t n) { return n <= 1 ? 0 : next() % n; }
  template <typename T, size_t N>
  const T &among(const T (&items)[N]) { return items[pick(N)]; }

 private:
  const uint8_t *data_;
  size_t size_;
  bool fromEnd_;
  size_t at_ = 0;
};

constexpr const char *kDataSets[] = {"a", "b", "c", "a", "b", "nosuch"};
constexpr const char *kVariables[] = {"a", "b", "x", "y", "g", "Intercept", "se_a", "se_b", "x", "a",
                                      "_Imputation_", "Estimate", "Level1", "Response", "p"};
constexpr const char *kDsOptions[] = {"type", "rename", "label", "where", "type", "drop"};
constexpr const char *kDsValues[] = {"est", "cov", "corr", "parms", "a", "b"};
constexpr const char *kIntegers[] = {"1", "2", "0", "3", "10", "65536"};
constexpr const char *kDecimals[] = {"0.05", "0.5", "1.5", "0.999", "1e-300", "1e300", "2.5"};
constexpr const char *kLiterals[] = {"'a'n", "'x y'n", "'(Intercept)'n", "'a*b'n"};

// The grammar's tables, as the host's parser reads them.
struct Grammar {
  KavGrammarDescriptor d{};
  Grammar() { fill_grammar_descriptor(&d); }
  int first(int nt) const { return d.first_production[nt - kFirstNonterminal]; }
  int count(int nt) const { return d.production_counts[nt - kFirstNonterminal]; }
  int shortest(int nt) const { return d.shortest_production[nt - kFirstNonterminal]; }
  // The symbols and actions of production p, in the order of its text.
  std::vector<int16_t> rhs(int p) const {
    const int16_t *record = d.rhs + d.rhs_start[p];
    std::vector<int16_t> symbols;
    for (int i = record[0]; i >= 1; --i) symbols.push_back(record[i]);
    return symbols;
  }
  std::string_view keyword(int t) const {
    const uint8_t *record = d.keywords + d.keyword_offsets[t - 1];
    std::string_view text(reinterpret_cast<const char *>(record + 1), record[0]);
    if (!text.empty() && text.back() == '$') text.remove_suffix(1);
    return text;
  }
};

const Grammar &grammar() {
  static const Grammar g;
  return g;
}

// The text of a derivation.
class Writer {
 public:
  explicit Writer(Choices &choices) : c_(choices) {}

  // Appends a sentence of nonterminal nt.
  void derive(int nt, int depth = 0) {
    const Grammar &g = grammar();
    const int n = g.count(nt);
    const bool shortest = c_.exhausted() || depth > kMaxDepth;
    // The first production (a plain name, an integer) half of the time, as users write most.
    const uint32_t choice = c_.pick(2 * static_cast<uint32_t>(n));
    derive_production(shortest ? g.shortest(nt) : g.first(nt) + static_cast<int>(choice < static_cast<uint32_t>(n) ? choice : 0),
                      depth);
  }

  // Appends a sentence of production p.
  void derive_production(int p, int depth = 0) {
    const Grammar &g = grammar();
    const int nt = g.d.lhs[p] + kFirstNonterminal;
    context_.push_back(nt);
    for (int16_t symbol : g.rhs(p)) {
      if (symbol < 0) continue;  // a semantic action
      if (symbol >= kFirstNonterminal) derive(symbol, depth + 1);
      else terminal(symbol);
    }
    context_.pop_back();
  }

  std::string text;

 private:
  void word(std::string_view w) {
    if (!text.empty() && text.back() != ' ' && text.back() != '\n') text += ' ';
    text += w;
  }

  // The nearest enclosing nonterminal that decides which pool a name is from.
  const char *name_from_context() {
    for (size_t i = context_.size(); i-- > 0;) {
      switch (kind_of(context_[i])) {
        case Pool::DataSet: return c_.among(kDataSets);
        case Pool::DsOption: return c_.among(kDsOptions);
        case Pool::DsValue: return c_.among(kDsValues);
        case Pool::Other: break;
      }
    }
    return c_.among(kVariables);
  }

  enum class Pool { DataSet, DsOption, DsValue, Other };

  // Pools by the semantic actions of a nonterminal's productions: the one
  // that records a data-set name (action -34) names data sets, the one that
  // records a data-set option (-38) names options, and the nonterminal after
  // its "=" is the option's value.
  static Pool kind_of(int nt) {
    static const std::vector<Pool> kinds = [] {
      const Grammar &g = grammar();
      std::vector<Pool> k(static_cast<size_t>(kNonterminalCount), Pool::Other);
      for (int n = kFirstNonterminal; n < kFirstNonterminal + kNonterminalCount; ++n) {
        for (int p = g.first(n); p < g.first(n) + g.count(n); ++p) {
          for (int16_t s : g.rhs(p)) {
            if (s == -34) k[static_cast<size_t>(n - kFirstNonterminal)] = Pool::DataSet;     // data-set name
            if (s == -38) k[static_cast<size_t>(n - kFirstNonterminal)] = Pool::DsOption;    // data-set option
          }
        }
      }
      // The value of a data-set option: the nonterminal after "=" in the option's production.
      for (int n = kFirstNonterminal; n < kFirstNonterminal + kNonterminalCount; ++n) {
        if (k[static_cast<size_t>(n - kFirstNonterminal)] != Pool::DsOption) continue;
        const std::vector<int16_t> r = g.rhs(g.first(n));
        for (size_t i = 0; i + 1 < r.size(); ++i)
          if (r[i] == T_EQUALS && r[i + 1] >= kFirstNonterminal)
            k[static_cast<size_t>(r[i + 1] - kFirstNonterminal)] = Pool::DsValue;
      }
      return k;
    }();
    return kinds[static_cast<size_t>(nt - kFirstNonterminal)];
  }

  void terminal(int t) {
    switch (t) {
      case T_ENDJB: text += ";\n"; return;
      case T_END: return;
      case T_NAMEX: word(name_from_context()); return;
      case T_QS: word(c_.pick(2) ? "'label'" : "'" + (kav::fuzz::work_dir() / "a.csv").string() + "'"); return;
      case T_INT: word(c_.among(kIntegers)); return;
      case T_NBR: word(c_.among(kDecimals)); return;
      case T_COMPOUND: word(c_.pick(2) ? "work.a" : "lib.b"); return;
      case T_FMT: word("a.5"); return;
      case T_DATE: word("'01jan2000'd"); return;
      case T_TIME: word("'10:30't"); return;
      case T_DATETIME: word("'01jan2000:10:30'dt"); return;
      case T_MISSING: word("."); return;
      case T_VLITERAL: word(c_.among(kLiterals)); return;
      default: break;
    }
    if (t <= kTokenClassCount) word("a");
    else word(grammar().keyword(t));
  }

  Choices &c_;
  std::vector<int> context_;
};

// The nonterminal whose first production begins with this terminal.
int nonterminal_after(int16_t terminal) {
  const Grammar &g = grammar();
  for (int n = kFirstNonterminal; n < kFirstNonterminal + kNonterminalCount; ++n) {
    const std::vector<int16_t> r = g.rhs(g.first(n));
    if (!r.empty() && r[0] == terminal) return n;
  }
  return 0;
}

std::string write_program(Choices &c) {
  static const int proc = nonterminal_after(T_POOLSTATS);
  // The start symbol derives a statement line, which begins with the statement.
  static const int statement_line = grammar().rhs(grammar().first(kFirstNonterminal))[0];
  static const int statement = grammar().rhs(grammar().first(statement_line))[0];
  Writer w(c);
  w.text = "proc ";
  w.derive(proc);
  w.text += ";\n";
  // Any statement but a second PROC.
  static const std::vector<int> others = [] {
    std::vector<int> productions;
    for (int p = grammar().first(statement); p < grammar().first(statement) + grammar().count(statement); ++p)
      if (grammar().rhs(p)[0] != proc) productions.push_back(p);
    return productions;
  }();
  const uint32_t statements = c.pick(kMaxStatements + 1);
  for (uint32_t k = 0; k < statements; ++k) {
    w.derive_production(others[c.pick(static_cast<uint32_t>(others.size()))]);
    w.text += ";\n";
  }
  w.text += "run;\n";
  return w.text;
}

// ---- data files

constexpr const char *kParameterTexts[] = {"a", "b", "x", "Intercept", "a*b", "b(a)", "x*x", "a*x",
                                           "Intercept2", "y", "b*a", "g", "Prm1", ""};
constexpr const char *kLevels[] = {"p", "q", "1", "2", "", "p", "A", "B", "BC"};
constexpr const char *kTypes[] = {"PARMS", "COV", "CORR", "MEAN", "STD", "N", "COV", "PARMS"};
constexpr const char *kNumbers[] = {"1", "0.5", "2.25", "-1", "0", ".", "", "0.25", "1e308", "1e-200", "3", "0.01"};
constexpr const char *kImputations[] = {"1", "2", "3", "1", "2", ".", "0"};

// Column sets of the shapes the readers expect; more columns are added from
// kExtraColumns.
constexpr const char *kShapes[][8] = {
    {"_Imputation_", "Parameter", "Estimate", "StdErr"},
    {"_Imputation_", "Effect", "a", "b", "Estimate", "StdErr"},
    {"_Imputation_", "Effect", "Level1", "Level2", "Estimate", "StdErr"},
    {"_Imputation_", "Parameter", "ClassVal0", "Response", "Estimate", "StdErr"},
    {"_Imputation_", "_TYPE_", "_NAME_", "a", "b", "x"},
    {"_Imputation_", "a", "b", "se_a", "se_b", "x"},
    {"_Imputation_", "Parameter", "a", "b", "x", "Intercept"},
    {"_Imputation_", "Parameter", "Prm1", "Prm2", "Prm3"},
    {"Parameter", "Effect", "a", "b"},
    {"_Imputation_", "Row", "Effect", "a", "Col1", "Col2", "Col3"},
};
constexpr const char *kExtraColumns[] = {"g", "x", "y", "Intercept", "ClassVal1", "Level3", "se_a", "Col4", "Prm4", "b"};

bool is_text_column(std::string_view name) {
  return name == "Parameter" || name == "Effect" || name == "_NAME_" || name == "_TYPE_" || name == "Response" ||
         name.substr(0, 5) == "Level" || name.substr(0, 8) == "ClassVal" || name == "a" || name == "b" || name == "g";
}

std::string cell(Choices &c, std::string_view column, uint32_t imputation) {
  if (column == "_Imputation_") return c.pick(8) == 0 ? c.among(kImputations) : std::to_string(imputation);
  if (column == "Parameter" || column == "Effect" || column == "_NAME_") return c.among(kParameterTexts);
  if (column == "_TYPE_") return c.among(kTypes);
  if (is_text_column(column)) return c.among(kLevels);
  return c.among(kNumbers);
}

std::string write_data_file(Choices &c) {
  const auto &shape = c.among(kShapes);
  std::vector<std::string> columns;
  for (const char *name : shape)
    if (name && c.pick(8) != 7) columns.emplace_back(name);  // one in eight left out
  for (uint32_t extra = c.pick(3); extra > 0; --extra) columns.emplace_back(c.among(kExtraColumns));
  std::string text;
  for (size_t i = 0; i < columns.size(); ++i) text += (i ? "," : "") + columns[i];
  text += "\n";
  const uint32_t imputations = 1 + (1 + c.pick(3)) % 3, rows = 1 + c.pick(6);  // 2 imputations once the input runs out
  for (uint32_t m = 1; m <= imputations; ++m) {
    for (uint32_t r = 0; r < rows; ++r) {
      for (size_t i = 0; i < columns.size(); ++i) text += (i ? "," : "") + cell(c, columns[i], m);
      text += "\n";
    }
  }
  return text;
}

}  // namespace

// Undefined behaviour stops the run like any other sanitizer report.
extern "C" const char *__ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The program from the input's start, the files from its end.
  Choices programChoices(data, size, false), fileChoices(data, size, true);
  const std::string program = write_program(programChoices);
  const std::string files[] = {write_data_file(fileChoices), write_data_file(fileChoices), write_data_file(fileChoices)};
  if (std::getenv("KAV_FUZZ_SHOW"))  // to turn a finding into a test: the program and files it ran
    std::fprintf(stderr, "%s%%%%\n%s%%%%\n%s%%%%\n%s", program.c_str(), files[0].c_str(), files[1].c_str(),
                 files[2].c_str());
  kav::fuzz::prepare_work({{"a.csv", files[0]}, {"b.csv", files[1]}, {"c.csv", files[2]}});
  kav::fuzz::run_program(program);
  return 0;
}
