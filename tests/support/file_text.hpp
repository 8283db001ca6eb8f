// The whole content of a file as bytes, for tests that compare outputs;
// a file that cannot be opened reads as empty, which the comparison shows.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kav::test {

inline std::string file_text(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace kav::test
