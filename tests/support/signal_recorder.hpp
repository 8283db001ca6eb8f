// A service vector for unit tests of code that reports floating-point
// conditions: its step table's math_error records every report, every other
// slot is null.  Construct one per test; it installs itself and uninstalls on
// destruction.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kavpools/kavpools.h"
#include "module/shell/host.hpp"

namespace kav::testing {

class SignalRecorder {
 public:
  struct Signal {
    int32_t condition;  // a KavMathCondition
    std::string where;  // the reporting function
  };

  SignalRecorder() {
    step_.math_error = &record;
    vector_.step = &step_;
    signals().clear();
    service::set_vector(&vector_, nullptr);
  }
  ~SignalRecorder() { service::set_vector(nullptr, nullptr); }
  SignalRecorder(const SignalRecorder &) = delete;
  SignalRecorder &operator=(const SignalRecorder &) = delete;

  const std::vector<Signal> &seen() const { return signals(); }
  std::vector<int32_t> conditions() const {
    std::vector<int32_t> out;
    for (const Signal &s : signals()) out.push_back(s.condition);
    return out;
  }
  void clear() { signals().clear(); }

 private:
  static std::vector<Signal> &signals() {
    static std::vector<Signal> list;
    return list;
  }
  static void record(int32_t condition, const char *where) { signals().push_back({condition, where ? where : ""}); }

  KavStepServices step_{};
  KavHostVector vector_{};
};

}  // namespace kav::testing
