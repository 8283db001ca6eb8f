// The output object system: classes, method tables and the objects the
// module creates (root, manager, table definition, instance, output group).
//
// A call obj_invoke(object, class, selector, count, attributes) finds the
// selector in the method table of the class (the object's own class when no
// class is given): the bucket is selector AND the table's mask, the bucket's
// entries are chained, and a selector missing from a class is looked up in
// its parent class.  A selector found nowhere gives KAV_STATUS_NOT_FOUND.
// Every failing call logs an ERROR that says which call failed on which
// table and why, then returns a negative status for the module to check.
//
// Objects belong to one step (a Session).  A table definition defined again
// under the same name (VarianceInfo, ParameterEstimates and the effect
// matrices are defined anew for every BY group) reuses the earlier object,
// so the number of live objects does not grow with the number of groups.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "host/output/table.hpp"
#include "kavpools/kavpools.h"

namespace kav::output {

// Failing statuses of the object system besides KAV_STATUS_NOT_FOUND.
inline constexpr int32_t kStatusBadAttribute = static_cast<int32_t>(0x80008002u);  // missing or invalid attribute
inline constexpr int32_t kStatusBadOrder = static_cast<int32_t>(0x80008003u);      // call out of protocol order
inline constexpr int32_t kStatusBadObject = static_cast<int32_t>(0x80008004u);     // not an object of this step
inline constexpr int32_t kStatusNoStep = static_cast<int32_t>(0x80008005u);        // called outside a step

struct Object;
struct Session;

// A method: what a selector does for a class.
using MethodFn = int32_t (*)(Object *self, const void *data, int32_t method, int32_t count, KavAttr *attrs);

struct Method {
  int32_t selector;          // the selector it answers
  MethodFn fn;               // the implementation
  int32_t number;            // method number passed to fn
  const void *data;          // entry data passed to fn, may be null
  const Method *next;        // next entry of the same bucket, null at the end
};

// A class: a hashed method table and a parent.  Buckets hold the heads of
// their chains; mask = bucket count - 1 (a power of two).
struct Class {
  const char *name;                      // for messages: "table definition"
  const Class *parent;                   // searched when a selector is missing; null at the top
  uint32_t mask;                         // bucket = selector & mask
  std::vector<const Method *> buckets;   // mask + 1 chain heads
  std::vector<std::unique_ptr<Method>> entries;

  Class(const char *name, const Class *parent, uint32_t bucket_count);
  void add(int32_t selector, MethodFn fn, const void *data = nullptr);
  const Method *find(int32_t selector) const;  // this class, then its parents; null when absent
};

// The classes of the object system.
const Class &root_class();
const Class &manager_class();
const Class &definition_class();
const Class &instance_class();
const Class &group_class();

enum class Kind { Root, Manager, Definition, Instance, Group };

// Every object starts with the KavObject method slot, so the module can
// invoke it without naming its class.
struct Object : KavObject {
  const Class *cls = nullptr;      // its class
  Kind kind = Kind::Root;
  Session *session = nullptr;      // the step it belongs to
  std::string describe() const;    // "table definition ParameterEstimates" and the like
};

struct Group;
struct Instance;

struct Definition : Object {
  struct BoundColumn {
    TableColumn column;            // what the destinations see
    const void *bound = nullptr;   // where the module keeps the value; read at each row
  };
  std::string name;                // table name
  std::string label;               // table label text
  std::vector<BoundColumn> columns;  // the first `defined` are this definition's
  size_t defined = 0;                // columns added since the table was (re)defined
  std::map<std::string, std::string> dynamic;  // dynamic template variables
  std::map<std::string, double> dynamic_numbers;  // numbers inserted into their texts
  bool complete = false;           // selector 298 seen
  Instance *open = nullptr;        // the open instance, null when none
  // New whenever what the destinations see of it (name, label, columns,
  // dynamic variables) changes; the same while a step reuses it unchanged.
  uint64_t revision = 0;
};

struct Instance : Object {
  Definition *definition = nullptr;  // what it is an instance of; null once released
  Table table;                       // rows emitted so far
  bool closed = false;               // selector 299 seen (the table went out)
  // The definition and revision whose name, columns and dynamic variables
  // the table holds: reopened for them, it keeps those as they are.
  const Definition *filled_from = nullptr;
  uint64_t filled_revision = 0;
  // Rows of earlier tables, kept for their storage: a step over many BY
  // groups emits rows of the same shape again and again.
  std::vector<std::vector<Cell>> spare_rows;
};

struct Group : Object {
  std::string label;               // the test's label (296)
  std::string title;               // shown above the group's tables
  std::string variable;            // the group's column name (288), "Test"
  int width = 0;                   // width of the label column (289)
  int ordinal = 0;                 // the statement's ordinal (445); 0 when not given
  int tables = 0;                  // tables placed in it so far
};

struct Manager : Object {
  std::string label;               // the procedure title (577 of the first 439)
  std::string next_group_title;    // 577 given with 440 = 2: the title of the next group
  std::vector<Group *> groups;     // open groups, innermost last
};

// The output objects of one step and where their tables go.
struct Session {
  explicit Session(TableSink &sink);
  ~Session();

  TableSink &sink;
  int step_number = 0;             // the step's number in the run, given to every table
  // The BY values of the current group, read when an instance opens; the
  // values are kept by the session's caller (every table of a group asks).
  std::function<const std::vector<kav::data::ByValue> &()> by_values;

  // Every object of the step, so that a pointer the module passes is
  // recognised before anything is read through it.
  std::unordered_set<const void *> live;
  // Whether object is one of live.  Objects last as long as the session,
  // so the ones found are kept in a small table by address: the module
  // calls the same few for every BY group.
  bool owns(const void *object) {
    const void *&seen = recently_found[(reinterpret_cast<uintptr_t>(object) >> 4) % recently_found.size()];
    if (seen == object && object) return true;
    if (!object || !live.count(object)) return false;
    seen = object;
    return true;
  }
  std::array<const void *, 16> recently_found{};

  std::unique_ptr<Object> root;
  std::vector<std::unique_ptr<Manager>> managers;
  std::vector<std::unique_ptr<Definition>> definitions;
  std::vector<std::unique_ptr<Instance>> instances;  // live and released (reused)
  std::vector<std::unique_ptr<Group>> groups;

  // Sends the tables of instances still open (a step that failed mid-table)
  // so that rows already emitted are not lost.
  void flush_open_instances();
};

// The session of the running step; null outside a step.
Session *current_session();
void set_current_session(Session *session);

// obj_invoke of the output services.
int32_t invoke(KavObject *object, const void *cls, int32_t selector, int32_t count, KavAttr *attrs);
// rpx_open: the step's root object.
int32_t open_root(KavObject **root, int32_t zero);

}  // namespace kav::output
