// AVL trees over module-owned nodes: see tree.hpp.
#include "host/core/tree.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace kav::host {
namespace {

// Links caller-supplied nodes into a height-balanced search tree and lists them in key order.
// Insertion descends by key, hangs the node on an empty link and rebalances the ancestors as the
// recursion returns, each level storing the subtree root it gets back. One tree needs the same
// kind for all its insertions, because nodes already linked are not reordered.
int height(const KavTreeNode *n) { return n != nullptr ? n->height : 0; }

void update(KavTreeNode *n) { n->height = 1 + std::max(height(n->left), height(n->right)); }

KavTreeNode *rotate_right(KavTreeNode *n) {
  KavTreeNode *l = n->left;
  n->left = l->right;
  l->right = n;
  // n is now a child of l, so its height must be renewed before l's is computed from it.
  update(n);
  update(l);
  return l;
}

KavTreeNode *rotate_left(KavTreeNode *n) {
  KavTreeNode *r = n->right;
  n->right = r->left;
  r->left = n;
  update(n);
  update(r);
  return r;
}

KavTreeNode *rebalance(KavTreeNode *n) {
  update(n);
  int balance = height(n->left) - height(n->right);
  if (balance > 1) {
    // An inner-heavy child is turned outward first: for 3 with left child 1, whose right child is
    // 2, this puts 2 above 1, and the right rotation then makes 2 the root.
    if (height(n->left->left) < height(n->left->right)) n->left = rotate_left(n->left);
    return rotate_right(n);
  }
  if (balance < -1) {
    if (height(n->right->right) < height(n->right->left)) n->right = rotate_right(n->right);
    return rotate_left(n);
  }
  return n;
}

int compare(const KavTreeNode *a, const KavTreeNode *b, int32_t kind) {
  if (kind == KAV_TREE_NUMERIC) {
    bool a_nan = std::isnan(a->key), b_nan = std::isnan(b->key);
    // Two NaNs compare equal, so a tree holds at most one; without this test NaN would seem equal
    // to every number.
    if (a_nan || b_nan) return static_cast<int>(a_nan) - static_cast<int>(b_nan);
    return a->key < b->key ? -1 : (a->key > b->key ? 1 : 0);
  }
  return std::memcmp(a->text, b->text, sizeof a->text);
}

KavTreeNode *insert(KavTreeNode *at, KavTreeNode *node, int32_t kind, bool &inserted) {
  if (at == nullptr) {
    node->left = node->right = nullptr;
    node->height = 1;
    inserted = true;
    return node;
  }
  int c = compare(node, at, kind);
  if (c == 0) return at;
  if (c < 0) {
    at->left = insert(at->left, node, kind, inserted);
  } else {
    at->right = insert(at->right, node, kind, inserted);
  }
  // After a duplicate nothing below has changed, so heights and links stay as they are.
  return inserted ? rebalance(at) : at;
}

}  // namespace

int32_t tree_insert(KavTreeNode **root, KavTreeNode *node, int32_t kind) {
  bool inserted = false;
  *root = insert(*root, node, kind, inserted);
  return inserted ? 1 : 0;
}

int32_t tree_to_list(KavTreeNode *root, KavTreeNode **out, int32_t capacity) {
  // Holds the ancestors whose left subtree is being walked, in place of recursion.
  std::vector<KavTreeNode *> path;
  int32_t count = 0;
  KavTreeNode *n = root;
  while (n != nullptr || !path.empty()) {
    while (n != nullptr) {
      path.push_back(n);
      n = n->left;
    }
    n = path.back();
    path.pop_back();
    if (count < capacity) out[count] = n;
    ++count;
    n = n->right;
  }
  return count;
}

}  // namespace kav::host
