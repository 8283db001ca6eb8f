/*
** summary.cpp -- the rows of ModelInfo, VarianceInfo and ParameterEstimates.
**
** The writers copy the pooled results unchanged into the output row
** (result_slots.hpp, which also computes the relative efficiency) and emit
** one row per parameter.  Parameters are walked in one of two ways: without
** model effects one row per parameter named from the model variables (with
** the response layouts of LINK=); with effects, effect by effect and within
** an effect over its level combinations, filling the CLASS columns from the
** levels of the combination.
*/
#include <cstring>

#include "module/input/effect_match.hpp"
#include "module/output/result_slots.hpp"
#include "module/output/rpx.hpp"
#include "module/procedure.hpp"
#include "module/shell/host.hpp"

namespace kav {
namespace {

void blank(char *text, size_t width) { std::memset(text, ' ', width); }

void put_text(char *field, size_t fieldWidth, const char *text, int32_t length) {
  blank(field, fieldWidth);
  if (length > static_cast<int32_t>(fieldWidth)) length = static_cast<int32_t>(fieldWidth);
  if (length > 0) std::memcpy(field, text, static_cast<size_t>(length));
}

size_t parm_size(const ProcState &s) { return static_cast<size_t>(s.row.parmTextSize); }
size_t response_size(const ProcState &s) { return static_cast<size_t>(s.row.responseTextSize); }

void put_name(ProcState &s, const ParmName &name) { put_text(s.row.ParmText, parm_size(s), name.text, name.length); }

void put_response(ProcState &s, int32_t level) {
  const ParmName &r = s.respNames[level];
  put_text(s.row.ResponseText, response_size(s), r.text, r.length);
}

/* The Value column shows valueWidth bytes of ValueText, which is as wide as
** the longest name it shows. */
size_t value_size(const ProcState &s) { return static_cast<size_t>(s.valueWidth); }

/* Description = the text of message, blank-padded; row is the ModelInfo
** row, whose text is kept from the first BY group on. */
void put_description(ProcState &s, int32_t row, int32_t message) {
  OutputTables &t = s.tables;
  char *text = t.modelInfoTexts[row];
  if (t.modelInfoMessages[row] != message) {
    blank(text, KAV_NAME_WIDTH);
    service::message_to_buffer(text, KAV_NAME_WIDTH, message, 0);
    t.modelInfoMessages[row] = message;
  }
  std::memcpy(s.row.DescriptionText, text, KAV_NAME_WIDTH);
}

/* Value = the number of imputations; the text is kept from the last group. */
void put_imputations(ProcState &s) {
  OutputTables &t = s.tables;
  if (t.modelInfoImputations != s.nImp) {
    blank(t.modelInfoImputationsText, value_size(s));
    service::text_format(t.modelInfoImputationsText, s.valueWidth, "%d", s.nImp);
    t.modelInfoImputations = s.nImp;
  }
  std::memcpy(s.row.ValueText, t.modelInfoImputationsText, value_size(s));
}

void model_info_row(ProcState &s, KavObject *def, int32_t row, int32_t message, const KavDataSetInfo &info) {
  put_description(s, row, message);
  put_text(s.row.ValueText, value_size(s), info.name, info.name_length);
  rpx::emit_row(def);
}

using RowFiller = void (*)(ProcState &, int32_t);

/* Rows of a model without effects, with the LINK= response layouts. */
void walk_plain(ProcState &s, KavObject *def, RowFiller fill) {
  for (int32_t i = 0; i < s.nParms; ++i) {
    const SlotOwner owner = slot_owner(s, i);
    put_name(s, s.modelVarNames[owner.parameter]);
    if (owner.response >= 0) put_response(s, owner.response);
    else if (s.linkKind != kLinkNone) blank(s.row.ResponseText, response_size(s));
    fill(s, i);
    rpx::emit_row(def);
  }
}

/* The CLASS columns of level combination j of an effect. */
void put_levels(ProcState &s, const EffectRecord &effect, int32_t j) {
  for (int32_t k = 0; k < s.nClassVars; ++k) {
    if (s.classIsNumeric[k]) s.row.ParmVector[k] = missing_value();
    else blank(s.row.ClassTexts[k], static_cast<size_t>(s.row.classTextSizes[k]));
  }
  for (int32_t k = 0; k < effect.nClassTotal; ++k) {
    const int32_t c = effect_class_at(effect, k);
    const LevelEntry &entry = s.classRecs[c].levels[effect_level(s, effect, j, k)];
    if (s.classIsNumeric[c]) s.row.ParmVector[c] = entry.value;
    else put_text(s.row.ClassTexts[c], static_cast<size_t>(s.row.classTextSizes[c]), entry.text, entry.length);
  }
}

/* Rows of an effect model: effect by effect, level combination by combination. */
void walk_effects(ProcState &s, KavObject *def, RowFiller fill) {
  int32_t i = 0;
  for (int32_t e = 0; e < s.nEffectRecs; ++e) {
    const EffectRecord &effect = s.effectRecs[e];
    put_text(s.row.ParmText, parm_size(s), effect.effectText, effect.nameLen);
    for (int32_t j = 0; j < effect.nEffectParms; ++j) {
      put_levels(s, effect, j);
      /* i is the first slot of the parameter; a cumulative logit's single
      ** response level shows no Response text. */
      const int32_t rows = response_slots(s, i);
      const bool perLevel = s.linkKind == kLinkGlogit || rows > 1;
      if (s.linkKind == kLinkLogit) blank(s.row.ResponseText, response_size(s));
      for (int32_t k = 0; k < rows && i < s.nParms; ++k, ++i) {
        if (perLevel) put_response(s, k);
        fill(s, i);
        rpx::emit_row(def);
      }
    }
  }
}

/* shownImputations: the _nimpute_ def holds, set again only when the
** group's count differs. */
void write_parameter_table(ProcState &s, KavObject *def, int32_t &shownImputations, std::string_view templatePath,
                           RowFiller fill) {
  if (shownImputations != s.nImp) {
    rpx::set_dynamic(def, "_nimpute_", s.nImp);
    shownImputations = s.nImp;
  }
  KavObject *instance = rpx::open_instance(s.tables.manager, def, templatePath);
  s.row.NImputeValue = s.nImp;
  if (s.nEffects != 0) walk_effects(s, def, fill);
  else walk_plain(s, def, fill);
  rpx::close_instance(def);
  rpx::release_instance(s.tables.manager, instance);
}

void fill_variance_row(ProcState &s, int32_t i) { put_variance_slots(s.row, *s.varianceResult, i, s.nImp); }

void fill_estimate_row(ProcState &s, int32_t i) { put_estimate_slots(s.row, *s.estimatesResult, i); }

}  // namespace

void write_model_info(ProcState &s) {
  KavObject *def = s.tables.modelInfo;
  KavObject *instance = rpx::open_instance(s.tables.manager, def, "stat.poolstats.ModelInfo");
  model_info_row(s, def, 0, s.parmsKind != kParmsNone ? 99 : 84, s.inputInfo);
  if (s.covbMode == kCovbParmInfo && s.parmInfoData) model_info_row(s, def, 1, 100, s.parmInfoInfo);
  if (s.covData) model_info_row(s, def, 2, s.covbGiven ? 101 : 102, s.covInfo);
  put_description(s, 3, 95);
  put_imputations(s);
  rpx::emit_row(def);
  rpx::close_instance(def);
  rpx::release_instance(s.tables.manager, instance);
}

void write_variance_info(ProcState &s) {
  write_parameter_table(s, s.tables.varianceInfo, s.tables.varianceInfoImputations, "stat.poolstats.VarianceInfo",
                        fill_variance_row);
}

void write_parameter_estimates(ProcState &s) {
  write_parameter_table(s, s.tables.parameterEstimates, s.tables.parameterEstimatesImputations,
                        "stat.poolstats.ParameterEstimates", fill_estimate_row);
}

}  // namespace kav
