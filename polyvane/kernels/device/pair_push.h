// How a kernel records one pair in its PairSlots.
#pragma once

#include <cstdint>

#include "platform/dialect.h"
#include "pair_slots.h"

// Takes the next slot; a pair beyond the capacity is counted but not stored.
__device__ __forceinline__ void push_pair(const PairSlots& slots, int32_t a, int32_t b) {
  const unsigned long long slot = atomicAdd(slots.counter, 1ULL);
  if (slot < static_cast<unsigned long long>(slots.capacity)) {
    slots.first[slot] = a;
    slots.second[slot] = b;
  }
}
