// Reads a data set the way the module's readers do (bind every variable,
// then read_next and bind_fetch) and renders each value as text: numbers as
// their shortest round-trip text ("." when missing), characters trimmed.
#pragma once

#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "host/data/datasets.hpp"
#include "host/data/values.hpp"

namespace kav::data::testing {

using Rows = std::vector<std::vector<std::string>>;

inline std::string shortest(double value) {
  if (is_missing(value)) return ".";
  char text[64];
  auto r = std::to_chars(text, text + sizeof text, value);
  return std::string(text, r.ptr);
}

// All bound variables of the current group, or the whole walk's rows when
// the caller handles groups itself.
class RowReader {
 public:
  RowReader(const KavDataServices &svc, KavDataSet *ds) : svc_(svc), ds_(ds) {
    int32_t count = 0;
    svc.ds_info(ds, KAV_DS_VAR_COUNT, &count);
    numbers_.resize(static_cast<size_t>(count));
    texts_.resize(static_cast<size_t>(count), std::string(256, ' '));
    numeric_.resize(static_cast<size_t>(count));
    svc.bind_begin(ds, count, &binding_);
    for (int32_t v = 1; v <= count; ++v) {
      KavVarRecord record;
      svc.var_info(ds, v, &record);
      size_t i = static_cast<size_t>(v - 1);
      numeric_[i] = record.type == KAV_VAR_NUMERIC;
      if (numeric_[i])
        svc.bind_var(binding_, v, 0, &numbers_[i], KAV_BIND_DOUBLE, KAV_BIND_STORED, 0, 0);
      else
        svc.bind_var(binding_, v, 0, texts_[i].data(), KAV_BIND_TEXT256, KAV_BIND_STORED, 0, 0);
    }
    svc.bind_end(binding_);
  }

  // The rest of the current group's rows.
  Rows group() {
    Rows rows;
    int32_t status = 0;
    while (svc_.read_next(ds_, &status) == 1) {
      svc_.bind_fetch(binding_, 0);
      std::vector<std::string> row;
      for (size_t i = 0; i < numeric_.size(); ++i) {
        if (numeric_[i]) {
          row.push_back(shortest(numbers_[i]));
        } else {
          std::string text = texts_[i];
          text.erase(text.find_last_not_of(' ') + 1);
          row.push_back(text);
        }
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  // Every group's rows, in order.
  std::vector<Rows> groups() {
    std::vector<Rows> out;
    while (svc_.by_next(ds_) > 0) out.push_back(group());
    return out;
  }

 private:
  const KavDataServices &svc_;
  KavDataSet *ds_;
  KavBinding *binding_ = nullptr;
  std::vector<double> numbers_;
  std::vector<std::string> texts_;
  std::vector<bool> numeric_;
};

}  // namespace kav::data::testing
