// A small in-memory host for unit tests of the effect handling: messages are
// recorded, host_end_step throws StepEnded, pools hand out tracked heap
// blocks (freed for real, so ASan sees a use after pool_free), trees are
// plain binary search trees, and data sets are tables of cells that bindings
// copy into the run state row by row, one BY group per data set.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <strings.h>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "kavpools/kavpools.h"
#include "module/shell/host.hpp"

namespace kav::testing {

// A data set of the fake: the module sees it only as an opaque KavDataSet
// handle (the host program defines that type; the fake must not).
struct FakeDataSet {
  struct Column {
    std::string name;
    bool numeric;
  };
  std::vector<Column> columns;
  std::vector<std::vector<std::variant<double, std::string>>> rows;
  size_t next = 0;     // index of the row read_next returns next
  int32_t byMatch = 0; // what by_match reports for this data set
};

// A binding collects destinations that bind_fetch later fills in one go. Column numbers count from
// 1, and a number of 0 or less marks a variable that the fetch skips, leaving its destination
// untouched.
struct FakeBinding {
  struct Bound {
    int32_t number;
    void *destination;
    int32_t width;
    int32_t mode;
  };
  FakeDataSet *ds;
  std::vector<Bound> bound;
};

// The handles are plain pointer casts that own nothing, so the data set or binding must outlive
// each handle made from it, and a handle may be used only after fake() has cast it back.
inline KavDataSet *handle(FakeDataSet &ds) { return reinterpret_cast<KavDataSet *>(&ds); }
inline FakeDataSet *fake(KavDataSet *ds) { return reinterpret_cast<FakeDataSet *>(ds); }
inline KavBinding *handle(FakeBinding &b) { return reinterpret_cast<KavBinding *>(&b); }
inline FakeBinding *fake(KavBinding *b) { return reinterpret_cast<FakeBinding *>(b); }


// Thrown out of the end-step callback, so control unwinds to the test instead of returning to the
// code that ended the step.
struct StepEnded {
  int32_t code;
};

struct Message {
  int32_t number;
  std::vector<std::string> inserts;  // texts as given, numbers in decimal
};

using Cell = std::variant<double, std::string>;

// The callbacks are plain function pointers with no context argument, so they reach their host
// through current(). Keep one FakeHost alive at a time: a second would take over that pointer, and
// destroying either one clears it.
class FakeHost {
 public:
  FakeHost() {
    current() = this;
    step_.host_message = &on_message;
    step_.host_end_step = &on_end_step;
    text_.text_compare = [](const char *a, const char *b, int32_t n) { return std::memcmp(a, b, static_cast<size_t>(n)); };
    // Writes exactly w bytes, zero-padded and without a terminator: 7 in width 4 gives 0007, while
    // 12345 keeps its first four digits, 1234. The buffer limits w to 15.
    text_.int_to_text = [](int32_t v, char *d, int32_t w) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%0*d", w, v);
      std::memcpy(d, buf, static_cast<size_t>(w));
    };
    // Blank-pads or cuts the formatted text to w bytes, with no terminator. The format f must
    // consume exactly one int.
    text_.text_format = [](char *d, int32_t w, const char *f, int32_t v) {
      char buf[32];
      std::snprintf(buf, sizeof buf, f, v);
      const size_t n = std::strlen(buf);
      std::memset(d, ' ', static_cast<size_t>(w));
      std::memcpy(d, buf, n < static_cast<size_t>(w) ? n : static_cast<size_t>(w));
    };
    text_.name_service = [](int32_t, char *, int32_t length) { return length; };
    parser_.parse_list_count = [](const KavTokenList *) { return static_cast<int32_t>(current()->tokens.size()); };
    // Items count from 0. The returned pointer refers into tokens itself, so that list must not
    // change while the caller still uses it; an index out of range returns 1 and sets neither
    // output.
    parser_.parse_list_item = [](const KavTokenList *, int32_t i, const char **t, int32_t *n) {
      const auto &tokens = current()->tokens;
      if (i < 0 || static_cast<size_t>(i) >= tokens.size()) return 1;
      *t = tokens[static_cast<size_t>(i)].data();
      *n = static_cast<int32_t>(tokens[static_cast<size_t>(i)].size());
      return 0;
    };
    tree_.tree_insert = &tree_insert;
    tree_.tree_to_list = &tree_to_list;
    data_.ds_info = [](KavDataSet *ds, int32_t item, void *out) {
      if (item == KAV_DS_VAR_COUNT) *static_cast<int32_t *>(out) = static_cast<int32_t>(fake(ds)->columns.size());
      return 0;
    };
    // Matches whole names without regard to case; name needs no terminator because n gives its
    // length. The size check stops "x" from matching a column "xy". The result is a column number
    // from 1, as bind_fetch expects, or 0 when nothing matches; among duplicate names the last one
    // wins.
    data_.var_find = [](KavDataSet *handle, const char *name, int32_t n, int32_t *number, int32_t) {
      const FakeDataSet *ds = fake(handle);
      *number = 0;
      for (size_t k = 0; k < ds->columns.size(); ++k)
        if (strncasecmp(ds->columns[k].name.c_str(), name, static_cast<size_t>(n)) == 0 &&
            ds->columns[k].name.size() == static_cast<size_t>(n))
          *number = static_cast<int32_t>(k + 1);
      return 0;
    };
    // Bindings are held through unique_ptr so that handles already given out stay valid when the
    // vector grows.
    data_.bind_begin = [](KavDataSet *ds, int32_t, KavBinding **b) {
      current()->bindings.push_back(std::make_unique<FakeBinding>(FakeBinding{fake(ds), {}}));
      *b = handle(*current()->bindings.back());
      return 0;
    };
    data_.bind_var = [](KavBinding *b, int32_t number, int32_t, void *d, int32_t w, int32_t mode, int32_t, int32_t) {
      fake(b)->bound.push_back({number, d, w, mode});
      return 0;
    };
    data_.bind_end = [](KavBinding *) { return 0; };
    data_.bind_fetch = &bind_fetch;
    // Returns 1 after making the next row current, 0 at the end. The current row is a pointer into
    // ds->rows, so rows must not be added while it is in use.
    data_.read_next = [](KavDataSet *handle, int32_t *status) {
      FakeDataSet *ds = fake(handle);
      *status = 0;
      if (ds->next >= ds->rows.size()) return 0;
      current()->row = &ds->rows[ds->next++];
      return 1;
    };
    // With one BY group per data set, rewinding the group means going back to the first row.
    data_.by_rewind = [](KavDataSet *ds, int32_t) {
      fake(ds)->next = 0;
      return 0;
    };
    // The answer comes from the second data set, so a test sets byMatch on that one.
    data_.by_match = [](KavDataSet *, KavDataSet *other) { return fake(other)->byMatch; };
    vector_.step = &step_;
    vector_.text = &text_;
    vector_.parser = &parser_;
    vector_.tree = &tree_;
    vector_.data = &data_;
    pool_.pool_alloc = &pool_alloc;
    pool_.pool_free = &pool_free;
    kav::service::set_vector(&vector_, nullptr);
  }
  // Frees what the module never returned to the pool; blocks that went through pool_free have
  // already left the set, so none is freed twice.
  ~FakeHost() {
    kav::service::set_vector(nullptr, nullptr);
    for (void *p : blocks) std::free(p);
    current() = nullptr;
  }
  // A copy would hold service tables whose pointers still lead into the original object.
  FakeHost(const FakeHost &) = delete;
  FakeHost &operator=(const FakeHost &) = delete;

  KavMemPool *pool() { return &pool_; }

  // Messages seen so far, and the numbers alone.
  std::vector<Message> messages;
  std::vector<int32_t> numbers() const {
    std::vector<int32_t> out;
    for (const Message &m : messages) out.push_back(m.number);
    return out;
  }

  std::vector<std::string> tokens;  // the MODELEFFECTS list
  std::set<void *> blocks;
  std::vector<std::unique_ptr<FakeBinding>> bindings;
  const std::vector<Cell> *row = nullptr;

  // Binds every column of ds named like a field, in the given order.
  static KavBinding *bind(FakeDataSet &ds, std::vector<FakeBinding::Bound> bound) {
    // Column numbers and destinations are taken as given, with no lookup by name. A FakeHost must
    // exist, since it owns the new binding.
    current()->bindings.push_back(std::make_unique<FakeBinding>(FakeBinding{&ds, std::move(bound)}));
    return handle(*current()->bindings.back());
  }

 private:
  static FakeHost *&current() {
    static FakeHost *host = nullptr;
    return host;
  }
  // Text inserts are taken by length, not up to a terminator. Reals go through std::to_string, so
  // 0.5 is recorded as 0.500000.
  static void on_message(int32_t, int32_t number, int32_t count, const KavInsertion *ins) {
    Message m{number, {}};
    for (int32_t i = 0; i < count; ++i) {
      if (ins[i].kind == KAV_INSERT_TEXT) m.inserts.emplace_back(ins[i].text, static_cast<size_t>(ins[i].length));
      else if (ins[i].kind == KAV_INSERT_INT) m.inserts.push_back(std::to_string(ins[i].integer));
      else m.inserts.push_back(std::to_string(ins[i].real));
    }
    current()->messages.push_back(std::move(m));
  }
  static void on_end_step(int32_t code, int32_t) { throw StepEnded{code}; }
  // Blocks come back zero-filled and are recorded so that pool_free and the destructor can
  // recognise them.
  static void *pool_alloc(KavMemPool *, size_t size, int32_t) {
    void *p = std::calloc(1, size);
    current()->blocks.insert(p);
    return p;
  }
  // A pointer that is not in the set, such as a block already released, is ignored.
  static void pool_free(KavMemPool *, void *block, int32_t, int32_t) {
    if (current()->blocks.erase(block)) std::free(block);
  }
  // Text keys compare over a fixed 32 bytes, so both texts must have that many readable bytes, and
  // whatever follows a shorter name counts too.
  static int32_t compare(const KavTreeNode *a, const KavTreeNode *b, int32_t kind) {
    if (kind == KAV_TREE_NUMERIC) return a->key < b->key ? -1 : (a->key > b->key ? 1 : 0);
    return std::memcmp(a->text, b->text, 32);
  }
  // root moves down the links themselves, so the final assignment fills either the empty tree's
  // root or a parent's child pointer. On an equal key the result is 0 and the node stays unlinked.
  static int32_t tree_insert(KavTreeNode **root, KavTreeNode *node, int32_t kind) {
    while (*root) {
      const int32_t c = compare(node, *root, kind);
      if (c == 0) return 0;
      root = c < 0 ? &(*root)->left : &(*root)->right;
    }
    node->left = node->right = nullptr;
    *root = node;
    return 1;
  }
  // An in-order visit, which lists nodes by ascending key. Counting goes on past capacity while
  // storing stops: with 5 nodes and capacity 3, the three smallest are stored and 5 is returned,
  // which tree_to_list lowers to 3.
  static int32_t walk(KavTreeNode *n, KavTreeNode **out, int32_t capacity, int32_t at) {
    if (!n) return at;
    at = walk(n->left, out, capacity, at);
    if (at < capacity) out[at] = n;
    at = walk(n->right, out, capacity, at + 1);
    return at;
  }
  static int32_t tree_to_list(KavTreeNode *root, KavTreeNode **out, int32_t capacity) {
    const int32_t n = walk(root, out, capacity, 0);
    return n < capacity ? n : capacity;
  }
  // Copies from the host's current row, not from the binding's own data set, so read_next on that
  // data set must be the latest read before a fetch.
  static int32_t bind_fetch(KavBinding *b, int32_t) {
    const std::vector<Cell> &row = *current()->row;
    for (const FakeBinding::Bound &v : fake(b)->bound) {
      if (v.number <= 0) continue;
      const Cell &cell = row[static_cast<size_t>(v.number - 1)];
      if (v.width == KAV_BIND_DOUBLE && std::holds_alternative<double>(cell)) {
        std::memcpy(v.destination, &std::get<double>(cell), sizeof(double));
        continue;
      }
      std::string text;
      if (std::holds_alternative<double>(cell)) {
        char buf[32];
        // A number bound as text is right-aligned in 12 characters: 2 becomes eleven blanks and
        // the digit.
        std::snprintf(buf, sizeof buf, "%12.12g", std::get<double>(cell));
        text = buf;
      } else {
        text = std::get<std::string>(cell);
      }
      char *d = static_cast<char *>(v.destination);
      // Character destinations are fixed-width fields without a terminator: in width 4, "ab" gains
      // two blanks and "abcde" is cut to "abcd".
      std::memset(d, ' ', static_cast<size_t>(v.width));
      std::memcpy(d, text.data(), text.size() < static_cast<size_t>(v.width) ? text.size() : static_cast<size_t>(v.width));
    }
    return 0;
  }

  KavStepServices step_{};
  KavTextServices text_{};
  KavParserServices parser_{};
  KavTreeServices tree_{};
  KavDataServices data_{};
  KavHostVector vector_{};
  KavMemPool pool_{};
};

}  // namespace kav::testing
