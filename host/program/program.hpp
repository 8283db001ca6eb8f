// The program text as the host reads it: host statements (LIBNAME, OPTIONS)
// and steps, split in order; and the parser services the module calls to turn
// the current step's statements into the parse result.
#pragma once

#include <string>
#include <vector>

#include "host/core/step.hpp"
#include "kavpools/kavpools.h"

namespace kav::program {

struct ProgramItem {
  enum class Kind { Libname, Options, Step, Error } kind;
  int line = 0;                 // line of the item's first token
  // Libname: libref and directory.  Options: (NAME, value) pairs.
  std::vector<std::pair<std::string, std::string>> values;
  std::string procedure;        // Step: the procedure name, upper case ("POOLSTATS")
  std::string text;             // Step: its text from PROC to its end
  std::string error;            // Error: a syntax error outside a step, already formatted
  int last_line = 0;            // Step: line on which it ends (its RUN; or QUIT; included)
};

// Splits a whole program into its items, in order.  Never throws on bad text:
// an unterminated comment or string becomes an Error item.
std::vector<ProgramItem> split_program(const std::string &text);

const KavParserServices *parser_services();

}  // namespace kav::program
