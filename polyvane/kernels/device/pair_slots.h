// Where a pair query's kernel puts the rows it finds: one buffer of `capacity` slots per
// column (the two indices of a pair, and whatever a query reports with them) and a
// device-wide 64-bit counter that hands out the slots. The counter goes on counting past
// the capacity, so the host learns how many rows there were in all and can make room for
// every one of them (pair_results.h). Plain data that host entries fill; kernels push to
// it with push_pair (pair_push.h).
#pragma once

#include <cstdint>

// One pointer per column, a column of type T being a T* of `capacity` slots.
template <typename... Columns>
struct SlotColumns {};

template <typename Head, typename... Tail>
struct SlotColumns<Head, Tail...> {
  Head* head;
  SlotColumns<Tail...> tail;
};

template <typename... Columns>
struct PairSlotsOf {
  SlotColumns<Columns...> columns;
  unsigned long long* counter;  // one counter, zero before the launch
  int64_t capacity;
};

// (first row, second row): the box queries' pairs.
using PairSlots = PairSlotsOf<int32_t, int32_t>;
