// The resolution pass of the step parser and the parse-result records.
//
// Every record goes into memory of the step's pool, zero-filled, in the
// layouts of the shared header: statement nodes in source order (PROC
// first), the PROC option record with the single statements' lists, one
// option record per TEST statement.  Name lists are chains of chunks of at
// most kChunkItemBytes item bytes each.  Variable items are resolved in the
// main input's variable order; variable numbers start at 1.
#include "host/program/parse_result.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fmt/format.h>
#include <new>
#include <unordered_map>

#include "host/core/names.hpp"
#include "host/program/lexer.hpp"

namespace kav::program {
namespace {

// The capacity fixes where name_list starts a new chunk. Each item costs one length byte plus its
// text, so a chunk holds 31 names of 32 characters (31 * 33 = 1023).
constexpr int32_t kChunkItemBytes = 1024;    // item bytes of one name-list chunk
constexpr size_t kMaxRangeNames = 1000000;   // names one numbered range may expand into

// Thrown by alloc and caught in run, so the nested record builders need no null checks and the
// exception does not leave the Builder.
struct OutOfMemory {};

// Turns one StepTree into records: open_inputs opens the data sets, positions resolves the
// variable items against the main input, and build writes the records into the pool. Errors are
// counted in errors_ rather than thrown, so one pass can report several. The name index and the
// opened data sets are kept as members between the phases, so an instance serves a single run.
class Builder {
 public:
  Builder(ParseEnv &env, int32_t debug_flags, const Reporter &report)
      : env_(env), pool_(env.pool()), debug_(debug_flags), report_(report) {}

  // Needs at least one statement in the tree, since open_inputs and the out-of-memory report both
  // use the first one. The context's statements are assigned only when build has finished.
  int16_t run(const StepTree &tree, KavProcContext *context) {
    KavDataSet *main = open_inputs(tree);
    // Must come before the variable lookup, because main may be null once an error has been
    // counted.
    if (errors_) return kParseStatementError;
    std::vector<int32_t> stderr_numbers;
    std::vector<data::ByVariable> by;
    if (!tree.stderr_items.empty() || !tree.by_items.empty()) {
      std::vector<data::VariableInfo> vars = env_.variables(main);
      index_names(vars);
      for (const VariableItem &item : tree.stderr_items) resolve(item, vars, "STDERR", &stderr_numbers, nullptr);
      for (const VariableItem &item : tree.by_items) resolve(item, vars, "BY", nullptr, &by);
    }
    // STDERR and BY items are all resolved before this check, so the bad names of both statements
    // are reported together.
    if (errors_) return kParseStatementError;
    if (!by.empty() && !env_.set_by(main, by, tree.by_notsorted)) return kParseStatementError;
    try {
      context->statements = build(tree, main, stderr_numbers);
    } catch (const OutOfMemory &) {
      report_(tree.statements.front().line, tree.statements.front().column,
              "out of memory for the statements of the step");
      return kParseStatementError;
    }
    // Runs last, so a failure in any earlier phase leaves the environment's main input unset by
    // this function.
    env_.set_main_input(main);
    return kParseOk;
  }

 private:
  void error(int line, int column, const std::string &message) {
    ++errors_;
    report_(line, column, message);
  }
  void trace_sem(const std::string &text) {
    if (debug_ & kDebugSem) env_.log(host::Severity::Note, "SEM: " + text);
  }

  // ------------------------------------------------------------ data sets

  KavDataSet *open(const std::optional<DataSetOption> &option) {
    // An option that was not written gives null without counting an error; the caller tells the
    // two null results apart by errors_.
    if (!option) return nullptr;
    KavDataSet *ds = env_.open_dataset(option->name);
    if (!ds) {
      ++errors_;  // the data-set layer has said why
      return nullptr;
    }
    trace_sem(fmt::format("{} data set opened", option->option));
    return ds;
  }

  // Picks the main input from DATA=, then PARMS=, then the environment's default. A null result
  // goes with a raised error count, which run tests before using the pointer.
  KavDataSet *open_inputs(const StepTree &tree) {
    const StatementEntry &proc = tree.statements.front();
    if (tree.data && tree.parms) {
      error(tree.parms->name.line, tree.parms->name.column,
            "DATA= and PARMS= both name the main input; give only one of them");
      return nullptr;
    }
    KavDataSet *main = tree.data ? open(tree.data) : open(tree.parms);
    // The other data sets are opened even when the main one failed, so each bad name is reported
    // in the same pass.
    covb_ = open(tree.covb);
    xpxi_ = open(tree.xpxi);
    parminfo_ = open(tree.parminfo);
    // The default is consulted only when neither option was written and nothing has failed so far.
    if (tree.data || tree.parms || errors_) return main;
    std::string fallback = env_.default_dataset();
    if (fallback.empty()) {
      error(proc.line, proc.column,
            "no input data set: give DATA= or PARMS=, or name a default with OPTIONS _LAST_= or --last");
      return nullptr;
    }
    data::DataSetName name;
    if (!default_name(fallback, &name)) {
      error(proc.line, proc.column, fmt::format("the default data set '{}' is not a valid data-set name", fallback));
      return nullptr;
    }
    // The default has no place of its own in the program text, so it takes the position of the
    // PROC statement.
    name.line = proc.line;
    name.column = proc.column;
    main = env_.open_dataset(name);
    if (!main) ++errors_;
    trace_sem(fmt::format("default data set {} used as the main input", fallback));
    return main;
  }

  // The default data set as written in _LAST_= or --last: name, lib.name or a path.
  static bool default_name(const std::string &text, data::DataSetName *name) {
    auto valid = [](const std::string &s) { return host::valid_name(s); };
    size_t dot = text.find('.');
    // The two-part form is tried first: work.est gives libref work and member est. A text with a
    // slash or backslash becomes a path only after both name forms have failed.
    if (dot != std::string::npos && valid(text.substr(0, dot)) && valid(text.substr(dot + 1))) {
      name->libref = text.substr(0, dot);
      name->member = text.substr(dot + 1);
      return true;
    }
    if (valid(text)) {
      name->member = text;
      return true;
    }
    if (text.find_first_of("/\\") != std::string::npos) {  // a file path, used as written
      name->path = text;
      name->quoted = true;
      return true;
    }
    return false;
  }

  // ------------------------------------------------------------ variable items

  // The input's variables by their upper-cased names, so that naming each of
  // thousands of columns does not compare it with all of them.
  void index_names(const std::vector<data::VariableInfo> &vars) {
    positions_by_name_.clear();
    // emplace keeps the first entry, so if two names are equal in upper case the earlier position
    // wins.
    for (size_t i = 0; i < vars.size(); ++i) positions_by_name_.emplace(upper(vars[i].name), static_cast<int>(i));
  }

  // Gives a 0-based position, or -1 when the input has no such variable. Valid only after
  // index_names has run for the same variable list.
  int find(const std::string &name) const {
    const auto it = positions_by_name_.find(upper(name));
    return it == positions_by_name_.end() ? -1 : it->second;
  }

  // The 0-based positions item names, in the order it names them.
  std::vector<int> positions(const VariableItem &item, const std::vector<data::VariableInfo> &vars,
                             const char *statement) {
    using K = VariableItem::Kind;
    std::vector<int> out;
    // Reports a missing name and returns -1, so the callers below only skip or stop and do not
    // report it again.
    auto need = [&](const std::string &name) {
      int i = find(name);
      if (i < 0) error(item.line, item.column, fmt::format("variable {} of the {} statement is not in the input data set", name, statement));
      return i;
    };
    switch (item.kind) {
      case K::Name:
        if (int i = need(item.first); i >= 0) out.push_back(i);
        break;
      case K::NumberedRange: {
        std::vector<std::string> names;
        std::string problem;
        if (!expand_numbered_range(item.first, item.last, names, &problem)) {
          error(item.line, item.column, problem);
          break;
        }
        // A missing name does not end the loop: for x1-x4 without x2 and x3, both are reported.
        for (const std::string &n : names)
          if (int i = need(n); i >= 0) out.push_back(i);
        break;
      }
      case K::Positional:
      case K::PositionalNumeric:
      case K::PositionalCharacter: {
        // Both ends are looked up before the test, so two unknown names give two errors.
        int a = need(item.first), b = need(item.last);
        if (a < 0 || b < 0) break;
        if (a > b) {
          error(item.line, item.column, fmt::format("{} comes after {} in the input data set, so {}--{} names no variables",
                                                    item.first, item.last, item.first, item.last));
          break;
        }
        // Both ends are included, but the type filter applies to them too: with columns A
        // (character), B (numeric) and C (character), the numeric range from A to C yields only B.
        for (int i = a; i <= b; ++i)
          if (item.kind == K::Positional || vars[static_cast<size_t>(i)].numeric == (item.kind == K::PositionalNumeric))
            out.push_back(i);
        break;
      }
      case K::Prefix:
        // rfind with start 0 can match only at the beginning, which makes it a prefix test.
        // Matches come out in data-set order.
        for (size_t i = 0; i < vars.size(); ++i)
          if (upper(vars[i].name).rfind(upper(item.first), 0) == 0) out.push_back(static_cast<int>(i));
        if (out.empty())
          error(item.line, item.column, fmt::format("no variable of the input data set begins with {}", item.first));
        break;
      case K::AllNumeric:
      case K::AllCharacter:
      case K::All:
        // An input without variables of the wanted type gives an empty list and no error, unlike a
        // prefix that matches nothing.
        for (size_t i = 0; i < vars.size(); ++i)
          if (item.kind == K::All || vars[i].numeric == (item.kind == K::AllNumeric)) out.push_back(static_cast<int>(i));
        break;
    }
    return out;
  }

  // Callers pass the one output they want and null for the other. DESCENDING is copied to every
  // variable the item expands to, and a variable named by two items is added twice.
  void resolve(const VariableItem &item, const std::vector<data::VariableInfo> &vars, const char *statement,
               std::vector<int32_t> *numbers, std::vector<data::ByVariable> *by) {
    for (int i : positions(item, vars, statement)) {
      // Positions are 0-based here and variable numbers start at 1, so position 0 is stored as 1.
      if (numbers) numbers->push_back(i + 1);
      if (by) by->push_back({vars[static_cast<size_t>(i)].name, item.descending});
    }
  }

  // ------------------------------------------------------------ records

  void *alloc(size_t size) {
    void *block = pool_->pool_alloc(pool_, size, KAV_POOL_ZERO);
    if (!block) throw OutOfMemory{};
    std::memset(block, 0, size);
    return block;
  }
  // An empty array is a null pointer with a zero count beside it; the std::copy calls that follow
  // then write nothing.
  template <typename T>
  T *alloc_array(size_t n) {
    return n == 0 ? nullptr : static_cast<T *>(alloc(n * sizeof(T)));
  }

  // Packs names as a length byte followed by the text, without a terminator: X1 and AGE take 3 + 4
  // = 7 bytes. An empty list is a null pointer. Each chunk records the 0-based range of names it
  // holds, so a reader can skip whole chunks.
  KavNameChunk *name_list(const std::vector<std::string> &names) {
    KavNameChunk *head = nullptr, **link = &head;
    size_t i = 0;
    while (i < names.size()) {
      auto *chunk = static_cast<KavNameChunk *>(alloc(KAV_NAME_CHUNK_ITEMS + kChunkItemBytes));
      chunk->item_bytes = kChunkItemBytes;
      chunk->first_index = static_cast<int32_t>(i);
      auto *items = reinterpret_cast<uint8_t *>(chunk) + KAV_NAME_CHUNK_ITEMS;
      // Names are not split across chunks. With 32-character names the 32nd would need 1056 bytes,
      // so it opens a new chunk whose first_index is 31. The test relies on used_bytes starting at
      // zero from alloc.
      while (i < names.size() && chunk->used_bytes + 1 + static_cast<int32_t>(names[i].size()) <= kChunkItemBytes) {
        uint8_t *item = items + chunk->used_bytes;
        item[0] = static_cast<uint8_t>(names[i].size());
        std::memcpy(item + 1, names[i].data(), names[i].size());
        chunk->used_bytes += 1 + static_cast<int32_t>(names[i].size());
        ++i;
      }
      chunk->last_index = static_cast<int32_t>(i) - 1;
      *link = chunk;
      // link points at the field that must receive the next chunk, first head and then the last
      // chunk's next, so the first chunk needs no special case.
      link = &chunk->next;
    }
    return head;
  }

  KavStatement *node(const StatementEntry &entry) {
    auto *n = static_cast<KavStatement *>(alloc(sizeof(KavStatement)));
    // The keyword field is fixed width and padded with blanks, not NUL-terminated; a longer
    // keyword is cut to the field.
    std::memset(n->keyword, ' ', sizeof n->keyword);
    std::memcpy(n->keyword, entry.keyword.data(), std::min(entry.keyword.size(), sizeof n->keyword));
    n->line = entry.line;
    n->column = entry.column;
    return n;
  }

  // Gathers what the single statements gave into the one record that hangs on the PROC node. Data
  // sets that were not named stay null.
  KavProcOptions *proc_options(const StepTree &tree, KavDataSet *main, const std::vector<int32_t> &stderr_numbers) {
    auto *o = static_cast<KavProcOptions *>(alloc(sizeof(KavProcOptions)));
    o->n_var = static_cast<int32_t>(tree.var_names.size());
    o->var_names = name_list(tree.var_names);
    o->n_class = static_cast<int32_t>(tree.class_names.size());
    o->class_names = name_list(tree.class_names);
    o->n_stderr = static_cast<int32_t>(stderr_numbers.size());
    o->stderr_vars = alloc_array<int32_t>(stderr_numbers.size());
    std::copy(stderr_numbers.begin(), stderr_numbers.end(), o->stderr_vars);
    o->model_effects.count = static_cast<int32_t>(tree.effect_tokens.size());
    // A count with a chunk chain, the same shape that token_list_count and token_list_item read.
    o->model_effects.items = name_list(tree.effect_tokens);
    o->data.ds = main;
    o->covb.ds = covb_;
    o->xpxi.ds = xpxi_;
    o->parminfo.ds = parminfo_;
    o->alpha_given = tree.alpha_given;
    o->alpha = tree.alpha;
    o->edf_given = tree.edf_given;
    o->edf = tree.edf;
    o->n_theta0 = static_cast<int32_t>(tree.theta0.size());
    o->theta0 = alloc_array<double>(tree.theta0.size());
    std::copy(tree.theta0.begin(), tree.theta0.end(), o->theta0);
    trace_sem(fmt::format("{} VAR, {} CLASS, {} STDERR names; {} MODELEFFECTS items; {} THETA0= values", o->n_var,
                          o->n_class, o->n_stderr, o->model_effects.count, o->n_theta0));
    return o;
  }

  KavTestOptions *test_options(const TestStatement &test) {
    auto *o = static_cast<KavTestOptions *>(alloc(sizeof(KavTestOptions)));
    o->n_tokens = static_cast<int32_t>(test.codes.size());
    o->codes = alloc_array<int32_t>(test.codes.size());
    std::copy(test.codes.begin(), test.codes.end(), o->codes);
    o->names = name_list(test.names);
    size_t n_numbers = test.numbers.size() + test.coefficients.size();
    o->numbers = alloc_array<double>(n_numbers);
    std::copy(test.numbers.begin(), test.numbers.end(), o->numbers);
    // Both kinds share one array, the statement's numbers first: with 2 numbers and 3
    // coefficients, the coefficients start at index 2.
    std::copy(test.coefficients.begin(), test.coefficients.end(), o->numbers + test.numbers.size());
    // The label is a two-byte length in the host's byte order followed by the text, without a
    // terminator. A TEST without a label still gets a record, with length 0.
    auto *label = static_cast<uint8_t *>(alloc(2 + test.label.size()));
    uint16_t length = static_cast<uint16_t>(test.label.size());
    std::memcpy(label, &length, 2);
    std::memcpy(label + 2, test.label.data(), test.label.size());
    o->label = label;
    trace_sem(fmt::format("TEST {}: {} tokens, {} names", test.label.empty() ? "(no label)" : test.label,
                          o->n_tokens, test.names.size()));
    return o;
  }

  // Links one node per statement in source order. Nodes other than PROC and TEST keep the null
  // options pointer that the zero fill gave them.
  KavStatement *build(const StepTree &tree, KavDataSet *main, const std::vector<int32_t> &stderr_numbers) {
    KavStatement *head = nullptr, **link = &head;
    for (const StatementEntry &entry : tree.statements) {
      KavStatement *n = node(entry);
      // link still points at head only for the first entry, which is how the PROC node is
      // recognised.
      if (link == &head) {
        std::memcpy(n->proc_flags, tree.proc_flags.data(), 4);
        n->options = proc_options(tree, main, stderr_numbers);
      } else if (entry.test >= 0) {
        const TestStatement &test = tree.tests[static_cast<size_t>(entry.test)];
        std::memcpy(n->test_flags, test.flags.data(), 2);
        n->options = test_options(test);
      }
      *link = n;
      link = &n->next;
    }
    return head;
  }

  ParseEnv &env_;
  KavMemPool *pool_;
  int32_t debug_;
  // Held by reference, so the reporter must outlive the Builder; build_parse_result uses a
  // temporary Builder that ends within the call.
  const Reporter &report_;
  int errors_ = 0;
  std::unordered_map<std::string, int> positions_by_name_;  // see index_names
  KavDataSet *covb_ = nullptr, *xpxi_ = nullptr, *parminfo_ = nullptr;
};

}  // namespace

// Names are appended as they are made, so a failure on length can leave some in out; use the list
// only when the result is true.
bool expand_numbered_range(const std::string &first, const std::string &last, std::vector<std::string> &out,
                           std::string *problem) {
  // Cuts off the trailing digits: x01 gives x and 01, and a1b2 gives a1b and 2. A name without
  // trailing digits, or made of digits alone, fails.
  auto split = [](const std::string &s, std::string *prefix, std::string *digits) {
    size_t d = s.size();
    while (d > 0 && std::isdigit(static_cast<unsigned char>(s[d - 1]))) --d;
    *prefix = s.substr(0, d);
    *digits = s.substr(d);
    return !digits->empty() && !prefix->empty();
  };
  std::string p1, d1, p2, d2;
  // Prefixes are compared without regard to case, but the generated names take the spelling of the
  // first: x1-X3 gives x1, x2, x3.
  if (!split(first, &p1, &d1) || !split(last, &p2, &d2) || upper(p1) != upper(p2)) {
    *problem = fmt::format("{}-{} is not a numbered range: both names need the same prefix and a number at the end",
                           first, last);
    return false;
  }
  // Nine digits stay below 2^31, so stol cannot overflow even where long has 32 bits.
  if (d1.size() > 9 || d2.size() > 9) {
    *problem = fmt::format("the numbers of the range {}-{} are too large", first, last);
    return false;
  }
  long a = std::stol(d1), b = std::stol(d2);
  if (a > b) {
    *problem = fmt::format("the numbered range {}-{} runs downwards; write it as {}-{}", first, last, last, first);
    return false;
  }
  // The downward test above keeps b - a from being negative before the cast. The range holds b - a
  // + 1 names, so x1-x1000000 passes and x0-x1000000 is refused, before any name is built.
  if (static_cast<size_t>(b - a) >= kMaxRangeNames) {
    *problem = fmt::format("the numbered range {}-{} names more than {} variables", first, last, kMaxRangeNames);
    return false;
  }
  // Only the first name sets the width: x08-x11 gives x08, x09, x10, x11, while x8-x11 is not
  // padded. A lone 0 does not count as padding.
  size_t width = d1.size() > 1 && d1[0] == '0' ? d1.size() : 0;  // x01-x10 keeps the leading zeros
  for (long k = a; k <= b; ++k) {
    std::string name = p1 + fmt::format("{:0{}}", k, width);
    // Checked for each name because numbers can gain a digit on the way: with a 31-character
    // prefix, 9 fits and 10 does not.
    if (name.size() > 32) {
      *problem = fmt::format("the numbered range {}-{} makes names longer than 32 characters", first, last);
      return false;
    }
    out.push_back(std::move(name));
  }
  return true;
}

int16_t build_parse_result(const StepTree &tree, ParseEnv &env, KavProcContext *context, int32_t debug_flags,
                           const Reporter &report) {
  return Builder(env, debug_flags, report).run(tree, context);
}

int32_t token_list_count(const KavTokenList *list) { return list->count; }

int32_t token_list_item(const KavTokenList *list, int32_t index, const char **text, int32_t *length) {
  // index is 0-based; outside the list the result is 1, and text and length are left untouched.
  if (index < 0 || index >= list->count) return 1;
  return kav_name_list_item(list->items, index, text, length);
}

}  // namespace kav::program
