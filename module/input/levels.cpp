/*
** levels.cpp -- the parameters of one BY group of an effect model.
**
** For an effect model the parameters are not known before the data are seen:
** each CLASS variable contributes the levels found in imputation 1 of the BY
** group, LINK= layouts the response levels found there, and every effect
** expands into one parameter per combination of its CLASS levels.  The steps
** here run from prepare_group, in this order: the level pre-pass, the
** response pre-pass (each rewinds the group for the next reader), the
** intercept, the parameter count, the parameter names, and the binding of a
** COVB= data set whose columns carry the parameter names.
**
** Levels are kept in ordered sets while rows are read (numeric CLASS
** variables by value in the host's trees, all others by their whole text,
** blanks on either side removed), then copied into one block per variable:
** the LevelEntry array followed by the level texts.  The nodes are released right after the copy and the blocks when the
** next BY group rebuilds them, so memory does not grow with the number of
** BY groups.
*/
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "module/input/effect_match.hpp"
#include "module/procedure.hpp"
#include "module/shell/host.hpp"

namespace kav {
namespace {

using service::fail;
using service::Insert;

/* ---- CLASS levels */

KavTreeNode *take_node(ProcState &s, int32_t c) {
  KavTreeNode *node = s.spareNodes[c];
  if (!node) node = static_cast<KavTreeNode *>(pool_block(s.pool2, sizeof(KavTreeNode), KAV_POOL_BLOCK_ZERO));
  std::memset(node, 0, sizeof *node);
  s.spareNodes[c] = node;
  return node;
}

void insert_node(ProcState &s, int32_t c, KavTreeNode *node, int32_t kind) {
  node->text_length = trimmed_length(node->text, KAV_NAME_WIDTH);
  if (service::tree_insert(&s.levelTrees[c], node, kind) != 0) {
    s.spareNodes[c] = nullptr;
    ++s.levelCounts[c];  // levels inserted so far
  }
}

/* Byte order of two texts as if both were padded with blanks to one length
** (the order of the host's text trees). */
struct PaddedLess {
  bool operator()(const std::string &a, const std::string &b) const {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    const int head = std::memcmp(a.data(), b.data(), n);
    if (head != 0) return head < 0;
    for (size_t i = n; i < b.size(); ++i)
      if (b[i] != ' ') return static_cast<unsigned char>(b[i]) > ' ';
    for (size_t i = n; i < a.size(); ++i)
      if (a[i] != ' ') return static_cast<unsigned char>(a[i]) < ' ';
    return false;  // equal once padded
  }
};

/* The text levels of each CLASS variable met so far. */
using TextLevels = std::vector<std::set<std::string, PaddedLess>>;

void add_text_level(TextLevels &levels, int32_t c, const char *value) {
  const std::string_view text = trimmed_value(value, kValueWidth);
  if (!text.empty()) levels[static_cast<size_t>(c)].emplace(text);
}

/* CLASSVAR=FULL: each CLASS variable in its own column. */
void add_full_row(ProcState &s, TextLevels &textLevels) {
  for (int32_t c = 0; c < s.nClassVars; ++c) {
    KavTreeNode *node = take_node(s, c);
    const char *value = s.classFmtValues[c];
    if (levels_are_numeric(s, c)) {
      if (is_missing(s.classNumValues[c])) continue;
      node->key = s.classNumValues[c];
      int32_t lead = 0;
      while (lead < KAV_NAME_WIDTH && value[lead] == ' ') ++lead;
      std::memset(node->text, ' ', KAV_NAME_WIDTH);
      std::memcpy(node->text, value + lead, static_cast<size_t>(KAV_NAME_WIDTH - lead));
      insert_node(s, c, node, KAV_TREE_NUMERIC);
    } else {
      add_text_level(textLevels, c, value);
    }
  }
}

int32_t effect_of_name(const ProcState &s, const char *text, int32_t length) {
  for (int32_t e = 0; e < s.nEffectRecs; ++e) {
    const EffectRecord &r = s.effectRecs[e];
    if (r.nameLen == length && std::memcmp(r.effectText, text, static_cast<size_t>(length)) == 0) return e;
  }
  return -1;
}

int32_t class_of_token(const ProcState &s, const char *text, int32_t length) {
  for (int32_t i = 0; i < s.nModelVars; ++i)
    if (s.modelVarClassIdx[i] >= 0 && names_equal(s.modelVarNames[i], text, length)) return s.modelVarClassIdx[i];
  return -1;
}

/* CLASSVAR=LEVEL or CLASSVAL: the k-th CLASS token of the effect text takes
** the k-th Level/ClassVal column.  A blank column adds no level but still
** takes its position, so the columns stay aligned with the tokens. */
void add_positional_row(ProcState &s, TextLevels &textLevels) {
  const char *text = s.rowName;
  const int32_t length = trimmed_length(text, 256);
  const int32_t e = effect_of_name(s, text, length);
  if (e < 0) return;
  s.effectSeen[e] = 1;
  int32_t column = 0;
  for (int32_t at = 0; at < length;) {
    if (is_effect_separator(text[at])) { ++at; continue; }
    int32_t end = at;
    while (end < length && !is_effect_separator(text[end])) ++end;
    const int32_t c = class_of_token(s, text + at, end - at);
    at = end;
    if (c < 0 || column >= s.maxClassPerEffect) continue;
    add_text_level(textLevels, c, s.classFmtValues[column++]);
  }
}

void report_unseen_effects(const ProcState &s) {
  for (int32_t e = 0; e < s.nEffectRecs; ++e) {
    if (s.effectSeen[e]) continue;
    const EffectRecord &r = s.effectRecs[e];
    const bool simple = r.nClassTotal == 0 || (r.nClassTotal == 1 && r.nCont == 0);
    fail(simple ? 311 : 312, {Insert(r.effectText, r.nameLen)}, KAV_END_INVALID_INPUT);
  }
}

/* The number a level text of a numeric CLASS variable spells (levels read
** from Level or ClassVal columns are texts), missing when it spells none. */
double number_spelt(const std::string &text) {
  char *end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  return end != text.c_str() && *end == '\0' ? value : missing_value();
}

/* The text levels of c become one block: nLevels entries, then their texts. */
void flatten_text_levels(ProcState &s, int32_t c, const std::set<std::string, PaddedLess> &texts) {
  ClassVarRecord &rec = s.classRecs[c];
  if (texts.empty()) fail(314, {Insert(s.classVarNames[c].text, s.classVarNames[c].length)}, KAV_END_INVALID_INPUT);
  size_t textBytes = 0;
  for (const std::string &t : texts) textBytes += t.size();
  const size_t entryBytes = sizeof(LevelEntry) * texts.size();
  auto *block = static_cast<char *>(pool_block(s.pool2, entryBytes + textBytes, KAV_POOL_BLOCK_ZERO));
  auto *levels = reinterpret_cast<LevelEntry *>(block);
  char *at = block + entryBytes;
  int32_t h = 0;
  for (const std::string &t : texts) {
    std::memcpy(at, t.data(), t.size());
    levels[h++] = LevelEntry{s.classIsNumeric[c] ? number_spelt(t) : 0.0, at, static_cast<int32_t>(t.size())};
    at += t.size();
  }
  rec.levels = levels;
  rec.nLevels = h;
}

/* The level tree of c becomes one block: nLevels entries, then their texts. */
void flatten_levels(ProcState &s, int32_t c, const TextLevels &textLevels) {
  if (!levels_are_numeric(s, c)) return flatten_text_levels(s, c, textLevels[static_cast<size_t>(c)]);
  ClassVarRecord &rec = s.classRecs[c];
  const int32_t n = s.levelCounts[c];
  if (n == 0) fail(314, {Insert(s.classVarNames[c].text, s.classVarNames[c].length)}, KAV_END_INVALID_INPUT);
  auto **nodes = static_cast<KavTreeNode **>(pool_block(s.pool2, sizeof(KavTreeNode *) * static_cast<size_t>(n), KAV_POOL_BLOCK_ZERO));
  const int32_t got = service::tree_to_list(s.levelTrees[c], nodes, n);
  const size_t entryBytes = sizeof(LevelEntry) * static_cast<size_t>(got);
  auto *block = static_cast<char *>(pool_block(s.pool2, entryBytes + KAV_NAME_WIDTH * static_cast<size_t>(got), KAV_POOL_BLOCK_ZERO));
  auto *levels = reinterpret_cast<LevelEntry *>(block);
  char *texts = block + entryBytes;
  for (int32_t h = 0; h < got; ++h) {
    std::memcpy(texts + KAV_NAME_WIDTH * h, nodes[h]->text, KAV_NAME_WIDTH);
    levels[h] = LevelEntry{nodes[h]->key, texts + KAV_NAME_WIDTH * h, nodes[h]->text_length};
    service::pool_free(s.pool2, nodes[h]);
  }
  service::pool_free(s.pool2, nodes);
  if (s.spareNodes[c]) service::pool_free(s.pool2, s.spareNodes[c]);
  s.spareNodes[c] = nullptr;
  s.levelTrees[c] = nullptr;
  rec.levels = levels;
  rec.nLevels = got;
}

/* ---- Parameter names */

/* Appends up to the room left of a 32-character name buffer. */
struct NameBuilder {
  char text[KAV_NAME_WIDTH];
  int32_t used = 0;
  NameBuilder() { std::memset(text, ' ', sizeof text); }
  void add(const char *piece, int32_t length) {
    const int32_t room = KAV_NAME_WIDTH - used;
    const int32_t n = length < room ? length : room;
    if (n > 0) std::memcpy(text + used, piece, static_cast<size_t>(n));
    used += n;
  }
};

const ParmName &class_model_name(const ProcState &s, int32_t c) { return s.modelVarNames[s.classVarModelIdx[c]]; }

void add_class_piece(const ProcState &s, NameBuilder &b, int32_t c, int32_t level) {
  const ParmName &name = class_model_name(s, c);
  const LevelEntry &entry = s.classRecs[c].levels[level];
  b.add(name.text, name.length);
  b.add(entry.text, entry.length);
}

/* The name of parameter j of effect r, before the response suffix: each
** crossed variable's name and level, then the nested ones, then the
** continuous names. */
NameBuilder effect_parameter_name(const ProcState &s, const EffectRecord &r, int32_t j) {
  NameBuilder b;
  for (int32_t k = 0; k < r.nCross; ++k) add_class_piece(s, b, r.crossList[k], effect_level(s, r, j, r.nNest + k));
  for (int32_t k = 0; k < r.nNest; ++k) add_class_piece(s, b, r.nestList[k], effect_level(s, r, j, k));
  for (int32_t k = 0; k < r.nCont; ++k) {
    const ParmName &name = s.modelVarNames[s.contModelIdx[r.contList[k]]];
    b.add(name.text, name.length);
  }
  return b;
}

void store_name(ParmName &slot, const char *text) {
  std::memcpy(slot.text, text, KAV_NAME_WIDTH);
  slot.length = static_cast<int16_t>(trimmed_length(text, KAV_NAME_WIDTH));
}

void store_with_response(const ProcState &s, ParmName &slot, const char *base, int32_t baseLength, int32_t r,
                         int32_t responseRoom) {
  NameBuilder b;
  b.add(base, baseLength);
  const ParmName &resp = s.respNamesU[r];
  const int32_t n = resp.length < responseRoom ? resp.length : responseRoom;
  b.add(resp.text, n);
  store_name(slot, b.text);
}

void store_parameter_name(ProcState &s, int32_t d, NameBuilder &b) {
  char *text = b.text;
  service::name_service(text, trimmed_length(text, KAV_NAME_WIDTH));
  const int32_t length = trimmed_length(text, KAV_NAME_WIDTH);
  const bool oneSlot = s.linkKind == kLinkNone || (s.linkKind == kLinkLogit && (s.nResp == 1 || !s.hasIntercept));
  if (oneSlot || (s.linkKind == kLinkLogit && d < s.interceptIdx)) {
    store_name(s.parmNames[d], text);
  } else if (s.linkKind == kLinkLogit && d > s.interceptIdx) {
    store_name(s.parmNames[d + s.nResp - 1], text);
  } else if (s.linkKind == kLinkLogit) {
    if (!names_intercept(text, KAV_NAME_WIDTH)) return;
    for (int32_t r = 0; r < s.nResp; ++r) store_with_response(s, s.parmNames[d + r], "Intercept_", 10, r, 22);
  } else {
    char base[33];
    std::memcpy(base, text, KAV_NAME_WIDTH);
    int32_t baseLength = length;
    if (length < KAV_NAME_WIDTH) base[baseLength++] = '_';
    for (int32_t r = 0; r < s.nResp; ++r)
      store_with_response(s, s.parmNames[d * s.nResp + r], base, baseLength, r, KAV_NAME_WIDTH - baseLength);
  }
}

bool name_taken(const ProcState &s, int32_t j) {
  for (int32_t i = 0; i < j; ++i)
    if (std::memcmp(s.parmNames[i].text, s.parmNames[j].text, KAV_NAME_WIDTH) == 0) return true;
  return false;
}

/* A repeated name gets a counter over its last characters: trtA, trt2, trt3. */
void make_names_unique(ProcState &s) {
  for (int32_t j = 1; j < s.nParms; ++j) {
    ParmName &name = s.parmNames[j];
    for (int32_t counter = 2; counter < 1000 && name_taken(s, j); ++counter) {
      const int32_t digits = counter < 10 ? 1 : (counter < 100 ? 2 : 3);
      if (name.length < digits) name.length = static_cast<int16_t>(digits);
      service::text_format(name.text + name.length - digits, digits, "%d", counter);
    }
  }
}

/* ---- First parameter and parameter count of every effect,
** from this group's level counts.  Returns the parameters before the
** response layout. */
constexpr int64_t kMaxParameters = 2147483647;

/* Ends the step when the count of parameters up to effect r leaves 32 bits. */
void require_countable(int64_t count, const EffectRecord &r) {
  if (count <= kMaxParameters) return;
  fail(385, {Insert(r.effectText, r.nameLen)}, KAV_END_INVALID_INPUT);
}

int32_t number_effects(ProcState &s) {
  int64_t n = 0;
  for (int32_t e = 0; e < s.nEffectRecs; ++e) {
    EffectRecord &r = s.effectRecs[e];
    int64_t parameters = 1;
    for (int32_t k = 0; k < r.nCross; ++k) require_countable(parameters *= s.classRecs[r.crossList[k]].nLevels, r);
    for (int32_t k = 0; k < r.nNest; ++k) require_countable(parameters *= s.classRecs[r.nestList[k]].nLevels, r);
    require_countable(n + parameters, r);
    r.firstParm = static_cast<int32_t>(n);
    r.nEffectParms = static_cast<int32_t>(parameters);
    n += parameters;
  }
  return static_cast<int32_t>(n);
}

/* ---- Response levels */

/* Name slots holding these texts whole, each in a buffer of at least 32
** blank-padded characters; one block for the slots and one for the texts,
** as allocate_slots makes them. */
ParmName *whole_slots(ProcState &s, const std::vector<std::string> &texts) {
  const size_t n = texts.size() > 0 ? texts.size() : 1;
  size_t bytes = 0;
  for (const std::string &t : texts) bytes += t.size() > KAV_NAME_WIDTH ? t.size() : KAV_NAME_WIDTH;
  auto *slots = static_cast<ParmName *>(pool_block(s.pool2, n * sizeof(ParmName), KAV_POOL_BLOCK_ZERO));
  auto *buffers = static_cast<char *>(pool_block(s.pool2, bytes > 0 ? bytes : KAV_NAME_WIDTH, KAV_POOL_BLOCK));
  std::memset(buffers, ' ', bytes > 0 ? bytes : KAV_NAME_WIDTH);
  slots[0] = ParmName{0, buffers};
  char *at = buffers;
  for (size_t i = 0; i < texts.size(); ++i) {
    std::memcpy(at, texts[i].data(), texts[i].size());
    slots[i] = ParmName{static_cast<int16_t>(texts[i].size()), at};
    at += texts[i].size() > KAV_NAME_WIDTH ? texts[i].size() : KAV_NAME_WIDTH;
  }
  return slots;
}

void release_response_names(ProcState &s) {
  for (ParmName **names : {&s.respNames, &s.respNamesU}) {
    if (!*names) continue;
    service::pool_free(s.pool2, (*names)[0].text);
    service::pool_free(s.pool2, *names);
    *names = nullptr;
  }
}

}  // namespace

void collect_class_levels(ProcState &s) {
  for (int32_t c = 0; c < s.nClassVars; ++c) {
    std::memset(s.classFmtValues[c], ' ', kValueWidth);
    s.levelTrees[c] = nullptr;
    s.spareNodes[c] = nullptr;
    s.levelCounts[c] = 0;
    ClassVarRecord &rec = s.classRecs[c];
    if (rec.levels) service::pool_free(s.pool2, rec.levels);
    rec.levels = nullptr;
    rec.nLevels = 0;
  }
  const int32_t nSeen = s.nModelVars > s.nEffects ? s.nModelVars : s.nEffects;
  std::memset(s.effectSeen, 0, sizeof(int32_t) * static_cast<size_t>(nSeen));
  bool metFirst = false;
  TextLevels textLevels(static_cast<size_t>(s.nClassVars));
  while (next_row(s, s.inputData, s.inputReader)) {
    if (imputation_missing(s) || row_imputation(s) != 1) continue;
    metFirst = true;
    if (s.classVarMode == kClassVarFull) add_full_row(s, textLevels);
    else add_positional_row(s, textLevels);
  }
  service::by_rewind(s.inputData);
  if (!metFirst) fail(313, {Insert(main_option_name(s))}, KAV_END_INVALID_INPUT);
  if (s.classVarMode != kClassVarFull) report_unseen_effects(s);
  for (int32_t c = 0; c < s.nClassVars; ++c) flatten_levels(s, c, textLevels);
}

void collect_response_levels(ProcState &s) {
  release_response_names(s);
  std::vector<std::string> values;  // in order of first appearance, whole
  bool metFirst = false;
  for (;;) {
    std::memset(s.respValue, ' ', sizeof s.respValue);
    if (!next_row(s, s.inputData, s.inputReader)) break;
    if (imputation_missing(s) || row_imputation(s) > 1) continue;
    metFirst = true;
    if (s.linkKind == kLinkLogit && !names_intercept(s.rowName, 256)) continue;
    const std::string_view value = trimmed_value(s.respValue, kValueWidth);
    if (std::find(values.begin(), values.end(), value) == values.end()) values.emplace_back(value);
  }
  service::by_rewind(s.inputData);
  /* Without a row of the first imputation there are no response levels,
  ** and so no parameters to lay out. */
  if (!metFirst) fail(313, {Insert(main_option_name(s))}, KAV_END_INVALID_INPUT);
  const auto n = static_cast<int32_t>(values.size());
  s.nResp = n;
  s.respNames = whole_slots(s, values);
  for (std::string &v : values) std::replace(v.begin(), v.end(), '.', '_');
  s.respNamesU = whole_slots(s, values);
  s.respWidth = 0;
  for (int32_t r = 0; r < n; ++r)
    if (s.respNames[r].length > s.respWidth) s.respWidth = s.respNames[r].length;
}

void find_intercept(ProcState &s) {
  s.interceptIdx = -1;
  if (s.nEffects == 0) {
    for (int32_t i = 0; i < s.nModelVars && s.interceptIdx < 0; ++i)
      if (names_equal(s.modelVarNames[i], "Intercept", 9)) s.interceptIdx = i;
    return;
  }
  /* The effects are numbered for this group's levels first: the intercept's
  ** index is its effect's first parameter, which depends on them. */
  number_effects(s);
  char text[256];
  std::memset(text, ' ', sizeof text);
  std::memcpy(text, "Intercept", 9);
  ParsedEffect parsed = make_parsed_effect(s);
  if (parse_effect_text(s, text, &parsed) == 0) s.interceptIdx = find_parameter(s, parsed, s.classVarMode != kClassVarFull);
  release_parsed_effect(s, parsed);
}

int32_t count_parameters(ProcState &s) {
  int64_t n = s.nEffects == 0 ? s.nModelVars : number_effects(s);
  if (s.linkKind == kLinkLogit) n += s.nResp - 1;
  else if (s.linkKind == kLinkGlogit) n *= s.nResp;
  if (s.nEffectRecs > 0) require_countable(n, s.effectRecs[s.nEffectRecs - 1]);
  s.nParms = static_cast<int32_t>(n);
  return s.nParms;
}

void build_parameter_names(ProcState &s) {
  for (int32_t e = 0; e < s.nEffectRecs; ++e) {
    const EffectRecord &r = s.effectRecs[e];
    for (int32_t j = 0; j < r.nEffectParms; ++j) {
      NameBuilder b = effect_parameter_name(s, r, j);
      store_parameter_name(s, r.firstParm + j, b);
    }
  }
  make_names_unique(s);
}

void bind_covb_effect_columns(ProcState &s) {
  KavDataSet *ds = s.covData;
  int32_t variables = 0;
  service::ds_info(ds, KAV_DS_VAR_COUNT, &variables);
  const int32_t setUpRoom = s.nModelVars > s.nCovCols ? (s.nModelVars > variables ? s.nModelVars : variables)
                                                     : (s.nCovCols > variables ? s.nCovCols : variables);
  if (s.nParms > setUpRoom) {
    /* Names that differ only in case can share a column; give every parameter its own cell anyway. */
    s.rowValues = static_cast<double *>(pool_block(s.pool, sizeof(double) * static_cast<size_t>(s.nParms), KAV_POOL_BLOCK_ZERO));
  }
  KavBinding *b = nullptr;
  if (service::bind_begin(ds, s.nParms + 2, &b) != 0) service::end_step(KAV_END_BINDING_FAILED);
  bind_number(b, ds, service::var_find(ds, "_Imputation_"), &s.impValue, "COVB=");
  service::bind_var(b, service::var_find(ds, std::string_view(s.covRowNameVar.text, static_cast<size_t>(s.covRowNameVar.length))),
                 s.rowName, KAV_BIND_TEXT256, KAV_BIND_STORED);
  for (int32_t i = 0; i < s.nParms; ++i) {
    const ParmName &name = s.parmNames[i];
    const std::string_view text(name.text, static_cast<size_t>(name.length));
    const int32_t number = parameter_column(ds, text);
    if (number == 0) fail(178, {Insert(text), Insert("COVB=")}, KAV_END_INVALID_INPUT);
    bind_number(b, ds, number, &s.rowValues[i], "COVB=");
  }
  service::bind_end(b);
  s.covReader = b;
}

}  // namespace kav
