// A step with a fresh WORK directory for the data-set tests: files are
// written into it, opened by name and read through the data services the
// module uses.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/core/step.hpp"
#include "host/data/datasets.hpp"

namespace kav::data::testing {

class DataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string unique = std::string(info->test_suite_name()) + "." + info->name() + "." + std::to_string(getpid());
    for (char &c : unique)
      if (c == '/') c = '_';
    dir = std::filesystem::temp_directory_path() / ("kav_data_" + unique);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    settings.work_dir = dir;
    host::set_log_stream(&log);
    step = std::make_unique<host::Step>(settings, "POOLSTATS", "", 1);
  }
  void TearDown() override {
    step.reset();
    host::set_log_stream(nullptr);
    std::filesystem::remove_all(dir);
  }

  void write(const std::string &file, const std::string &content) {
    std::ofstream(dir / file, std::ios::binary) << content;
  }

  KavDataSet *open(const std::string &member, std::vector<std::pair<std::string, std::string>> options = {}) {
    DataSetName name;
    name.member = member;
    name.options = std::move(options);
    return open_dataset(name);
  }

  // Writes content to member.csv and opens it.
  KavDataSet *load(const std::string &member, const std::string &content) {
    write(member + ".csv", content);
    return open(member);
  }

  // Every ERROR of the step, one per line.
  std::string errors() const {
    std::string out;
    for (const host::LoggedMessage &m : step->messages)
      if (m.severity == host::Severity::Error) out += m.text + "\n";
    return out;
  }

  int32_t var_number(KavDataSet *ds, const std::string &name) {
    int32_t number = 0;
    svc.var_find(ds, name.data(), static_cast<int32_t>(name.size()), &number, 0);
    return number;
  }

  const KavDataServices &svc = *data_services();
  std::filesystem::path dir;
  host::Settings settings;
  std::ostringstream log;
  std::unique_ptr<host::Step> step;
};

}  // namespace kav::data::testing
