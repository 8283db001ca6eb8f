// A running step with the core's service vector and a captured log.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "host/core/services.hpp"
#include "host/core/step.hpp"

// Gives each test a fresh step with its log captured in log. SetUp points the stream at log before
// the step is constructed, and TearDown takes both down in the reverse order.
class StepFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    kav::host::set_log_stream(&log);
    step = std::make_unique<kav::host::Step>(settings, "POOLSTATS", "proc poolstats; run;", 1);
  }
  void TearDown() override {
    // Destroyed while the stream still points at log; the stream is detached afterwards because
    // log dies with the fixture.
    step.reset();
    kav::host::set_log_stream(nullptr);
  }

  std::ostringstream log;
  kav::host::Settings settings;
  std::unique_ptr<kav::host::Step> step;
  KavHostVector vector = kav::host::make_vector(nullptr, nullptr, nullptr);
};
