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

// Rows that one thread pushes one after another, taking their slots together. On a GPU each
// push takes its slot at once: the device-wide counter is served by the L2's atomics, and a
// buffer would live in local memory. On a CPU the threads of a launch run on a few workers
// that share the counter's cache line, and a slot per row would hand that line from worker
// to worker at every row; there rows are held and their slots taken kHeld at a time. The
// rows stored and the count are the same either way; only their order in the slots, which
// no query fixes, may differ. release() stores what is held; call it when the thread is done.
#if defined(__CUDACC__)
template <typename... Columns>
struct HeldPairs {
  PairSlotsOf<Columns...> slots;

  __device__ __forceinline__ explicit HeldPairs(const PairSlotsOf<Columns...>& pair_slots)
      : slots(pair_slots) {}
  __device__ __forceinline__ void push(std::type_identity_t<Columns>... values) {
    push_pair(slots, values...);
  }
  __device__ __forceinline__ void release() {}
};
#else
template <int Rows, typename... Columns>
struct HeldColumns {};

template <int Rows, typename Head, typename... Tail>
struct HeldColumns<Rows, Head, Tail...> {
  Head head[Rows];
  HeldColumns<Rows, Tail...> tail;
};

template <int Rows>
inline void hold_row(HeldColumns<Rows>&, int) {}

template <int Rows, typename Head, typename... Tail>
inline void hold_row(HeldColumns<Rows, Head, Tail...>& held, int row, Head head, Tail... tail) {
  held.head[row] = head;
  hold_row(held.tail, row, tail...);
}

template <int Rows>
inline void store_held_row(const SlotColumns<>&, unsigned long long, const HeldColumns<Rows>&, int) {}

template <int Rows, typename Head, typename... Tail>
inline void store_held_row(const SlotColumns<Head, Tail...>& columns, unsigned long long slot,
                           const HeldColumns<Rows, Head, Tail...>& held, int row) {
  columns.head[slot] = held.head[row];
  store_held_row(columns.tail, slot, held.tail, row);
}

template <typename... Columns>
struct HeldPairs {
  static constexpr int kHeld = 256;
  PairSlotsOf<Columns...> slots;
  HeldColumns<kHeld, Columns...> held;  // left uninitialised: only rows below count are read
  int count = 0;

  explicit HeldPairs(const PairSlotsOf<Columns...>& pair_slots) : slots(pair_slots) {}

  void push(std::type_identity_t<Columns>... values) {
    if (count == kHeld) release();
    hold_row(held, count++, values...);
  }

  void release() {
    if (count == 0) return;
    const unsigned long long first = atomicAdd(slots.counter, static_cast<unsigned long long>(count));
    const unsigned long long capacity = static_cast<unsigned long long>(slots.capacity);
    for (int row = 0; row < count && first + row < capacity; ++row) {
      store_held_row(slots.columns, first + row, held, row);
    }
    count = 0;
  }
};
#endif
