// The resolution pass: a StepTree becomes the records the module reads.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/program/parser.hpp"
#include "host/program/step_tree.hpp"

namespace kav::program {

// Reports a statement error at a program position.
using Reporter = std::function<void(int line, int column, const std::string &message)>;

// Opens the data sets, resolves the variable lists against the main input,
// sets its BY variables and writes the parse result into env's pool;
// context->statements points at it on success.  Returns the parse code.
int16_t build_parse_result(const StepTree &tree, ParseEnv &env, KavProcContext *context, int32_t debug_flags,
                           const Reporter &report);

// Appends the names first .. last of a numbered range (x1-x5, also x01-x10);
// false with the reason when the two names do not form one.
bool expand_numbered_range(const std::string &first, const std::string &last, std::vector<std::string> &out,
                           std::string *problem);

}  // namespace kav::program
