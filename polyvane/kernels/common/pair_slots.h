// Where a pair query's kernel puts the (index, index) pairs it finds: two buffers of
// `capacity` slots and a device-wide 64-bit counter that hands out the slots. The counter
// goes on counting past the capacity, so the host learns how many pairs there were in all
// and can make room for every one of them (pair_results.h).
#pragma once

#include <cstdint>

#include "dialect.h"

struct PairSlots {
  int32_t* first;                // [capacity]
  int32_t* second;               // [capacity]
  unsigned long long* counter;   // one counter, zero before the launch
  int64_t capacity;

  // Takes the next slot; a pair beyond the capacity is counted but not stored.
  __device__ __forceinline__ void push(int32_t a, int32_t b) const {
    const unsigned long long slot = atomicAdd(counter, 1ULL);
    if (slot < static_cast<unsigned long long>(capacity)) {
      first[slot] = a;
      second[slot] = b;
    }
  }
};
