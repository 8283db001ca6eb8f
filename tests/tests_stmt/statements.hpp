// TEST statements as the parser hands them over (statement nodes with token
// streams), built from a short list of tokens, for the compilation and
// inference tests.
#pragma once

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "kavpools/kavpools.h"

namespace kav::testing {

struct Token {
  int32_t code;
  std::string name;  // KAV_TEST_TERM
  double number;     // KAV_TEST_TERM coefficient, KAV_TEST_CONSTANT value
};

inline Token term(const std::string &name, double coefficient = 1) { return {KAV_TEST_TERM, name, coefficient}; }
inline Token constant(double value) { return {KAV_TEST_CONSTANT, "", value}; }
inline const Token kMinus{KAV_TEST_MINUS, "", 0};
inline const Token kEquals{KAV_TEST_EQUALS, "", 0};
inline const Token kEnd{KAV_TEST_END_EQUATION, "", 0};
inline const Token kNothing{KAV_TEST_NOTHING, "", 0};
// A value of a coefficient list in braces: the code, with its double after
// every other double of the statement.
inline Token coefficient_list(double value) { return {KAV_TEST_COEFFICIENT, "", value}; }

struct TestStatement {
  std::string label;  // empty: none
  std::vector<Token> tokens;
  uint8_t flags[2] = {0, 0};  // KAV_TEST* bits: WCOV, BCOV / TCOV, MULT
};

// Owns the parse-result records of a list of TEST statements.
class StatementList {
 public:
  explicit StatementList(const std::vector<TestStatement> &statements) {
    KavStatement *previous = nullptr;
    for (const TestStatement &t : statements) {
      KavStatement &node = nodes_.emplace_back();
      std::memset(&node, 0, sizeof node);
      std::memcpy(node.keyword, "TEST    ", 8);
      node.test_flags[0] = t.flags[0];
      node.test_flags[1] = t.flags[1];
      node.options = &build_options(t);
      if (previous) previous->next = &node; else head_ = &node;
      previous = &node;
    }
  }
  const KavStatement *head() const { return head_; }

 private:
  KavTestOptions &build_options(const TestStatement &t) {
    std::vector<int32_t> &codes = codes_.emplace_back();
    std::vector<double> &numbers = numbers_.emplace_back();
    std::vector<double> trailing;
    std::string items;
    int32_t count = 0;
    for (const Token &token : t.tokens) {
      codes.push_back(token.code);
      if (token.code == KAV_TEST_TERM) {
        items += static_cast<char>(token.name.size());
        items += token.name;
        ++count;
      }
      if (token.code == KAV_TEST_TERM || token.code == KAV_TEST_CONSTANT) numbers.push_back(token.number);
      if (token.code == KAV_TEST_END_EQUATION) numbers.push_back(-999);  // never used
      if (token.code == KAV_TEST_COEFFICIENT) trailing.push_back(token.number);
    }
    numbers.insert(numbers.end(), trailing.begin(), trailing.end());
    std::vector<char> &chunk = chunks_.emplace_back(KAV_NAME_CHUNK_ITEMS + items.size() + 1, '\0');
    KavNameChunk header{static_cast<int32_t>(items.size() + 1), static_cast<int32_t>(items.size()), nullptr, 0, count - 1};
    std::memcpy(chunk.data(), &header, sizeof header);
    std::memcpy(chunk.data() + KAV_NAME_CHUNK_ITEMS, items.data(), items.size());

    std::vector<uint8_t> &label = labels_.emplace_back(2 + t.label.size());
    const auto length = static_cast<int16_t>(t.label.size());
    std::memcpy(label.data(), &length, 2);
    std::memcpy(label.data() + 2, t.label.data(), t.label.size());

    KavTestOptions &o = options_.emplace_back();
    std::memset(&o, 0, sizeof o);
    o.n_tokens = static_cast<int32_t>(codes.size());
    o.codes = codes.data();
    o.names = reinterpret_cast<KavNameChunk *>(chunk.data());
    o.numbers = numbers.data();
    o.label = label.data();
    return o;
  }

  std::deque<KavStatement> nodes_;
  std::deque<KavTestOptions> options_;
  std::deque<std::vector<int32_t>> codes_;
  std::deque<std::vector<double>> numbers_;
  std::deque<std::vector<char>> chunks_;
  std::deque<std::vector<uint8_t>> labels_;
  const KavStatement *head_ = nullptr;
};

}  // namespace kav::testing
