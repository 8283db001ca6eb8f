/*
** response_layout.hpp -- where each parameter's values are stored under LINK=.
**
** Without LINK= parameter d has one slot, slot d.  A cumulative logit gives
** the intercept (parameter interceptIdx) one slot per response level and
** every other parameter one: the parameters before the intercept keep their
** index, the ones after it move up by nResp - 1.  A generalized logit gives
** every parameter one slot per response level, d * nResp + r.  The readers,
** the THETA0= values, the pooling and the table writers all go through these
** routines.
*/
#pragma once

#include <cstdint>

#include "module/syntax/proc_state.hpp"

namespace kav {

/* The slot of parameter d at response level r (r is 0 where d has one slot). */
int32_t response_slot(const ProcState &s, int32_t d, int32_t r);

/* How many slots parameter d has: nResp for the intercept of a cumulative
** logit and every parameter of a generalized logit, else 1. */
int32_t response_slots(const ProcState &s, int32_t d);

/* The parameter a slot belongs to, and its response level (-1 when the
** parameter has a single slot). */
struct SlotOwner {
  int32_t parameter;
  int32_t response;
};
SlotOwner slot_owner(const ProcState &s, int32_t slot);

/* Whether the parameter tables have a Response column: a generalized logit,
** or a cumulative logit with two response levels or more. */
bool has_response_column(const ProcState &s);

}  // namespace kav
