// How a kernel records one row in its PairSlotsOf.
#pragma once

#include <type_traits>

#include "platform/dialect.h"
#include "pair_slots.h"

__device__ __forceinline__ void store_slot(const SlotColumns<>&, unsigned long long) {}

template <typename Head, typename... Tail>
__device__ __forceinline__ void store_slot(const SlotColumns<Head, Tail...>& columns,
                                           unsigned long long slot, Head head, Tail... tail) {
  columns.head[slot] = head;
  store_slot(columns.tail, slot, tail...);
}

// Takes the next slot; a row beyond the capacity is counted but not stored. The values
// convert to the columns' types (they are not deduced from them).
template <typename... Columns>
__device__ __forceinline__ void push_pair(const PairSlotsOf<Columns...>& slots,
                                          std::type_identity_t<Columns>... values) {
  const unsigned long long slot = atomicAdd(slots.counter, 1ULL);
  if (slot < static_cast<unsigned long long>(slots.capacity)) {
    store_slot(slots.columns, slot, values...);
  }
}
