// The resident size of one mapping of this process, for the tests that
// check what the data-set layer keeps in memory.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

namespace kav::data::testing {

// Resident kilobytes of the mapping that starts at address, from
// /proc/self/smaps; -1 when no mapping starts there.
inline long resident_kb(const void *address) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long low = 0, high = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &low, &high) == 2 && line.find('-') < line.find(' ')) {
      inside = low == reinterpret_cast<unsigned long>(address);
    } else if (inside && line.starts_with("Rss:")) {
      return std::stol(line.substr(4));
    }
  }
  return -1;
}

}  // namespace kav::data::testing
