// Ordered trees of module nodes, checked against std::set.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "host/core/tree.hpp"

namespace {

// Value-initialised, so both links start null, as depth and the tree need for a new leaf.
KavTreeNode numeric(double key) {
  KavTreeNode n{};
  n.key = key;
  return n;
}

KavTreeNode text(const std::string &s) {
  KavTreeNode n{};
  // The whole field is blanked before the copy because comparison takes in the padding. s must fit
  // the field; text_length counts only its own bytes.
  std::memset(n.text, ' ', sizeof n.text);
  std::memcpy(n.text, s.data(), s.size());
  n.text_length = static_cast<int32_t>(s.size());
  return n;
}

int depth(const KavTreeNode *n) { return n == nullptr ? 0 : 1 + std::max(depth(n->left), depth(n->right)); }

TEST(Tree, NumericKeysKeepOneNodePerKeyInOrder) {
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> u(-500, 500);
  std::vector<KavTreeNode> nodes;
  // The tree links the nodes by address, so the vector must not reallocate while it is being
  // filled.
  nodes.reserve(5000);
  std::set<double> reference;
  KavTreeNode *root = nullptr;
  for (int i = 0; i < 5000; ++i) {
    // Quarter steps from -125 to 125 are exact in binary and give at most 1001 distinct keys, so
    // most of the 5000 insertions are duplicates that must be refused.
    double key = u(gen) / 4.0;
    nodes.push_back(numeric(key));
    int32_t inserted = kav::host::tree_insert(&root, &nodes.back(), KAV_TREE_NUMERIC);
    EXPECT_EQ(inserted, reference.insert(key).second ? 1 : 0) << key;
  }
  std::vector<KavTreeNode *> out(reference.size());
  ASSERT_EQ(kav::host::tree_to_list(root, out.data(), static_cast<int32_t>(out.size())),
            static_cast<int32_t>(reference.size()));
  size_t i = 0;
  for (double key : reference) EXPECT_EQ(out[i++]->key, key);
  // AVL bound: height < 1.45 log2(n + 2).
  EXPECT_LT(depth(root), 1.45 * std::log2(reference.size() + 2.0));
}

TEST(Tree, SortedInsertionStaysBalanced) {
  std::vector<KavTreeNode> nodes;
  // Filled completely before the first insertion, so no node moves once the tree points to it.
  for (int i = 0; i < 1023; ++i) nodes.push_back(numeric(i));
  KavTreeNode *root = nullptr;
  for (auto &n : nodes) ASSERT_EQ(kav::host::tree_insert(&root, &n, KAV_TREE_NUMERIC), 1);
  // A full tree of 1023 nodes has depth 10; sorted insertion without rebalancing would give a
  // chain of 1023.
  EXPECT_LE(depth(root), 11);
}

TEST(Tree, TextKeysCompareAllBytesUnsigned) {
  // "B" < "a" (bytes), "a" < "a b" (blank padding compares as a byte), and a
  // byte above 0x7F sorts last.
  std::vector<KavTreeNode> nodes = {text("a"), text("\xC3\xA9t\xC3\xA9"), text("B"), text("a b"), text("a")};
  KavTreeNode *root = nullptr;
  std::vector<int32_t> inserted;
  for (auto &n : nodes) inserted.push_back(kav::host::tree_insert(&root, &n, KAV_TREE_TEXT32));
  // The final 0 is the second "a", refused as a duplicate.
  EXPECT_EQ(inserted, (std::vector<int32_t>{1, 1, 1, 1, 0}));
  KavTreeNode *out[4];
  ASSERT_EQ(kav::host::tree_to_list(root, out, 4), 4);
  std::vector<std::string> order;
  // text_length cuts off the blank padding.
  for (auto *n : out) order.emplace_back(n->text, static_cast<size_t>(n->text_length));
  EXPECT_EQ(order, (std::vector<std::string>{"B", "a", "a b", "\xC3\xA9t\xC3\xA9"}));
}

TEST(Tree, ListStopsAtCapacityButCountsEveryNode) {
  std::vector<KavTreeNode> nodes = {numeric(3), numeric(1), numeric(2)};
  KavTreeNode *root = nullptr;
  for (auto &n : nodes) kav::host::tree_insert(&root, &n, KAV_TREE_NUMERIC);
  KavTreeNode *out[3] = {nullptr, nullptr, nullptr};
  // The return value counts the tree, not the entries written, so a caller can tell that two slots
  // were too few. The third slot staying null shows that nothing was written past the capacity.
  EXPECT_EQ(kav::host::tree_to_list(root, out, 2), 3);
  EXPECT_EQ(out[0]->key, 1.0);
  EXPECT_EQ(out[1]->key, 2.0);
  EXPECT_EQ(out[2], nullptr);
  EXPECT_EQ(kav::host::tree_to_list(nullptr, out, 3), 0);
}

}  // namespace
