// A run state for an effect model, built the way run set-up builds it (the
// effect analysis, the CLASS/continuous split and the effect records), with a
// PARMS= data set in memory bound column by column to the state's row fields.
#pragma once

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "module/input/effect_match.hpp"
#include "module/procedure.hpp"
#include "tests/effects/fake_host.hpp"

namespace kav::testing {

// Builds the run state that the effect tests work on, without a real host. The constructor splits
// the effect text into tokens, lets the module analyze them, and sorts the model variables into
// CLASS and continuous ones. Tests then call columns() to tie each data-set column to a field of
// the state, row() to add data, and prepare() to collect levels, count parameters and build names.
// That order matters, because prepare() reads the rows through the bindings. The remaining methods
// turn results into strings and indexes for comparison.
struct ClassVar {
  std::string name;
  bool numeric = false;
};

// "a b(a) x*a" -> a, b, (, a, ), x, *, a
inline std::vector<std::string> effect_tokens(const std::string &text) {
  std::vector<std::string> out;
  std::string word;
  // Ends the current word, if there is one, so runs of blanks and neighbouring signs add no empty
  // tokens. In "b(a)" the '(' first pushes b and then itself.
  auto flush = [&] {
    if (!word.empty()) out.push_back(word);
    word.clear();
  };
  for (char c : text) {
    if (c == ' ') flush();
    else if (c == '(' || c == ')' || c == '*') { flush(); out.emplace_back(1, c); }
    else word += c;
  }
  // The last word has no separator after it to push it out.
  flush();
  return out;
}

// The length, not a terminating zero, marks the end of the name.
inline std::string name_of(const ParmName &n) { return std::string(n.text, static_cast<size_t>(n.length)); }

inline std::string padded(const std::string &text, size_t width) {
  std::string out = text.substr(0, width);
  out.resize(width, ' ');
  return out;
}

// A Model has to stay where it was built: the state points to its options and data set, and the
// bindings point into the state. A copy would still refer to the first object.
class Model {
 public:
  FakeHost host;
  ProcState s{};
  FakeDataSet parms;
  KavProcOptions options{};

  Model(std::vector<ClassVar> classes, const std::string &effects, int32_t classVarMode = 0, int32_t linkKind = 0) {
    // All three pools of the state are the fake host's one pool.
    s.pool = s.pool2 = s.groupPool = host.pool();
    s.procOptions = &options;
    s.nResp = 1;
    s.parmsKind = kParmsOnly;
    s.classVarMode = static_cast<ClassVarMode>(classVarMode);
    s.linkKind = static_cast<LinkKind>(linkKind);
    s.nClassVars = static_cast<int32_t>(classes.size());
    s.classVarNames = allocate_slots(s.pool, s.nClassVars);
    for (size_t c = 0; c < classes.size(); ++c)
      set_name(s.classVarNames[c], classes[c].name.data(), static_cast<int32_t>(classes[c].name.size()));
    // The analysis is handed no text, so the tokens and their count must be in place before it is
    // called.
    host.tokens = effect_tokens(effects);
    s.nEffectTerms = static_cast<int32_t>(host.tokens.size());
    // One slot per token is always enough, since signs take tokens but name no variable: x*a b has
    // four tokens and three variables. The names are copied to a list of the exact size
    // afterwards.
    ParmName *slots = allocate_slots(s.pool2, s.nEffectTerms);
    analyze_model_effects(s, slots);
    // A cumulative logit splits only the intercept by level, so without an intercept it is the
    // same as no link. This has to be settled before the link kind is tested below and in
    // prepare().
    if (s.linkKind == kLinkLogit && !s.hasIntercept) s.linkKind = kLinkNone;
    s.modelVarNames = allocate_slots(s.pool, s.nModelVars);
    for (int32_t i = 0; i < s.nModelVars; ++i) set_name(s.modelVarNames[i], slots[i].text, slots[i].length);
    split(classes);
    if (s.nEffects != 0 || s.linkKind != kLinkNone) build_effects(s);
    // Columns named after CLASS variables need one buffer per variable, positional ones need one
    // per CLASS variable of the largest effect. At least one is kept for models without any.
    const int32_t columns = std::max({s.nClassVars, s.maxClassPerEffect, 1});
    s.classFmtValues = static_cast<char **>(pool_block(s.pool, sizeof(char *) * columns, KAV_POOL_BLOCK_ZERO));
    for (int32_t k = 0; k < columns; ++k) {
      s.classFmtValues[k] = static_cast<char *>(pool_block(s.pool, kValueWidth, 0));
      // Values are blank-padded text, so a column that is not bound reads as blank.
      std::memset(s.classFmtValues[k], ' ', kValueWidth);
    }
    s.inputData = handle(parms);
  }

  // The PARMS= columns, in data-set order; each is bound to its row field.
  void columns(const std::vector<std::string> &names) {
    std::vector<FakeBinding::Bound> bound;
    for (size_t k = 0; k < names.size(); ++k) {
      const std::string &n = names[k];
      // Column numbers count from 1.
      const int32_t number = static_cast<int32_t>(k + 1);
      bool numeric = n == "_Imputation_" || n == "Estimate" || n == "StdErr" || n == "Row";
      auto bind = [&](void *d, int32_t w) { bound.push_back({number, d, w, 0}); };
      if (n == "_Imputation_") bind(&s.impValue, 8);
      else if (n == "Effect" || n == "Parameter") bind(s.rowName, 256);
      else if (n == "Estimate") bind(&s.rowEstimate, 8);
      else if (n == "StdErr") bind(&s.rowStdErr, 8);
      else if (n == "Row") bind(&s.rowEstimate, 8);
      else if (n == "Response") bind(s.respValue, kValueWidth);
      else if (n.rfind("Level", 0) == 0) bind(s.classFmtValues[std::stoi(n.substr(5)) - 1], kValueWidth);
      else if (n.rfind("ClassVal", 0) == 0) {
        // ClassVal columns are numbered from 0 and Level columns from 1. Under the cumulative
        // logit ClassVal0 carries the response level, not a CLASS value.
        const int k2 = std::stoi(n.substr(8));
        bind(s.linkKind == kLinkLogit && k2 == 0 ? s.respValue : s.classFmtValues[k2], kValueWidth);
      } else {
        for (int32_t c = 0; c < s.nClassVars; ++c) {
          if (name_of(s.classVarNames[c]) != n) continue;
          // A numeric CLASS variable is bound twice, once as an 8-byte number and once as
          // formatted text, because levels are compared by value but named by text.
          if (s.classIsNumeric[c]) { bind(&s.classNumValues[c], 8); numeric = true; }
          bind(s.classFmtValues[c], kValueWidth);
        }
      }
      // The column is listed even when nothing was bound to it, which keeps the numbers in step
      // with the cells of a row.
      parms.columns.push_back({n, numeric});
    }
    s.inputReader = FakeHost::bind(parms, bound);
  }
  // The cells must come in the order given to columns().
  void row(std::vector<Cell> cells) { parms.rows.push_back(std::move(cells)); }

  // The steps of the per-group set-up for an effect model, up to the names.
  void prepare() {
    s.impMissingNoted = 0;
    // Each step feeds the next: levels and the intercept's position settle the number of
    // parameters, and that number sizes the arrays that follow. The collecting steps may end the
    // step with StepEnded, leaving the later fields unset.
    if (s.nClassVars > 0) collect_class_levels(s);
    if (s.linkKind != kLinkNone) collect_response_levels(s);
    else s.nResp = 1;
    if (s.linkKind == kLinkLogit && s.hasIntercept) find_intercept(s);
    count_parameters(s);
    // Size of a packed symmetric matrix: 4 parameters need 4 * 5 / 2 = 10 entries.
    s.nPacked = s.nParms * (s.nParms + 1) / 2;
    s.parmNames = allocate_slots(s.pool, s.nParms);
    // The extra 4 bytes keep the request above zero when there are no parameters.
    s.covColOfParm = static_cast<int32_t *>(pool_block(s.pool, sizeof(int32_t) * s.nParms + 4, KAV_POOL_BLOCK_ZERO));
    // The same condition as in the constructor, since the names are built from the effect records
    // made there.
    if (s.nEffects != 0 || s.linkKind != kLinkNone) build_parameter_names(s);
  }

  std::vector<std::string> parameter_names() const {
    std::vector<std::string> out;
    for (int32_t i = 0; i < s.nParms; ++i) out.push_back(name_of(s.parmNames[i]));
    return out;
  }
  std::vector<std::string> effect_names() const {
    std::vector<std::string> out;
    for (int32_t e = 0; e < s.nEffectRecs; ++e)
      out.emplace_back(s.effectRecs[e].effectText, static_cast<size_t>(s.effectRecs[e].nameLen));
    return out;
  }
  std::vector<std::string> levels(int32_t c) const {
    std::vector<std::string> out;
    for (int32_t h = 0; h < s.classRecs[c].nLevels; ++h)
      out.emplace_back(s.classRecs[c].levels[h].text, static_cast<size_t>(s.classRecs[c].levels[h].length));
    return out;
  }
  // parse_effect_text + find_parameter on a text, with the class values set.
  int32_t parameter_of(const std::string &text, bool positional) {
    ParsedEffect parsed = make_parsed_effect(s);
    const std::string t = padded(text, 256);
    int32_t d = -2;  // -2: the text does not parse
    if (parse_effect_text(s, t.data(), &parsed) == 0) d = find_parameter(s, parsed, positional);
    release_parsed_effect(s, parsed);
    return d;
  }
  // Padding to the full 32 characters leaves nothing behind of a longer earlier value.
  void set_class_text(int32_t column, const std::string &text) { std::memcpy(s.classFmtValues[column], padded(text, 32).data(), 32); }

 private:
  // Gives each model variable an index in exactly one of two lists, CLASS or continuous, and
  // records the way back from each list to the model variable.
  void split(const std::vector<ClassVar> &classes) {
    const size_t n = static_cast<size_t>(std::max(s.nModelVars, 1));
    int32_t **arrays[5] = {&s.modelVarClassIdx, &s.classIsNumeric, &s.modelVarContIdx, &s.classVarModelIdx, &s.contModelIdx};
    for (int32_t **a : arrays) *a = static_cast<int32_t *>(pool_block(s.pool, sizeof(int32_t) * n, KAV_POOL_BLOCK_ZERO));
    // Index 0 is a real entry, so "not in this list" has to be -1. classIsNumeric is left at zero,
    // meaning character.
    for (size_t i = 0; i < n; ++i) s.modelVarClassIdx[i] = s.modelVarContIdx[i] = s.classVarModelIdx[i] = s.contModelIdx[i] = -1;
    int32_t next = 0;
    for (int32_t i = 0; i < s.nModelVars; ++i) {
      int32_t c = -1;
      for (int32_t k = 0; k < s.nClassVars && c < 0; ++k)
        if (names_equal(s.classVarNames[k], s.modelVarNames[i].text, s.modelVarNames[i].length)) c = k;
      if (c >= 0) { s.modelVarClassIdx[i] = c; s.classVarModelIdx[c] = i; }
      else { s.modelVarContIdx[i] = next; s.contModelIdx[next++] = i; }
    }
    // Matched by name and not by position, because the analysis may have dropped an entry, as with
    // a variable outside the model or one named twice.
    for (int32_t c = 0; c < s.nClassVars; ++c)
      for (const ClassVar &v : classes)
        if (v.name == name_of(s.classVarNames[c])) s.classIsNumeric[c] = v.numeric;
    const size_t nc = static_cast<size_t>(std::max(s.nClassVars, 1));
    // Large enough to be indexed by model variable or by effect.
    const size_t seen = static_cast<size_t>(std::max({s.nModelVars, s.nEffects, 1}));
    s.effectSeen = static_cast<int32_t *>(pool_block(s.pool, sizeof(int32_t) * seen, KAV_POOL_BLOCK_ZERO));
    s.levelTrees = static_cast<KavTreeNode **>(pool_block(s.pool, sizeof(void *) * nc, KAV_POOL_BLOCK_ZERO));
    s.spareNodes = static_cast<KavTreeNode **>(pool_block(s.pool, sizeof(void *) * nc, KAV_POOL_BLOCK_ZERO));
    s.classNumValues = static_cast<double *>(pool_block(s.pool, sizeof(double) * nc, KAV_POOL_BLOCK_ZERO));
    s.classVarLen = static_cast<int32_t *>(pool_block(s.pool, sizeof(int32_t) * nc, KAV_POOL_BLOCK_ZERO));
    s.levelCounts = static_cast<int32_t *>(pool_block(s.pool, sizeof(int32_t) * nc, KAV_POOL_BLOCK_ZERO));
    for (size_t c = 0; c < nc; ++c) s.classVarLen[c] = 8;
  }
};

}  // namespace kav::testing
