// Ordered trees of the module's CLASS levels.
//
// The module allocates KavTreeNode records and hands them to tree_insert; the
// host links them into an AVL tree through the nodes' own left, right and
// height fields (nothing is allocated here, so the tree goes with the pool
// that holds the nodes).  Keys are either the numeric key (numeric order,
// NaN after every number) or the 32 text bytes (bytewise, unsigned).  A
// key that is already present is not linked: the caller keeps the node for
// its next insertion.  The height bound of AVL keeps the recursion shallow
// (under 90 levels for any tree that fits in memory).
#pragma once

#include <cstdint>

#include "kavpools/kavpools.h"

namespace kav::host {

// Links node into the tree at *root; 1 when inserted, 0 when its key was
// present (node untouched).  kind: KAV_TREE_NUMERIC or KAV_TREE_TEXT32 (any
// other value orders by text).
int32_t tree_insert(KavTreeNode **root, KavTreeNode *node, int32_t kind);

// Writes the first capacity nodes in ascending key order to out and returns
// the number of nodes in the tree (which may exceed capacity).
int32_t tree_to_list(KavTreeNode *root, KavTreeNode **out, int32_t capacity);

}  // namespace kav::host
