// Where a pair query's kernel puts the (index, index) pairs it finds: two buffers of
// `capacity` slots and a device-wide 64-bit counter that hands out the slots. The counter
// goes on counting past the capacity, so the host learns how many pairs there were in all
// and can make room for every one of them (pair_results.h). Plain data that host entries
// fill; kernels push to it with push_pair (pair_push.h).
#pragma once

#include <cstdint>

struct PairSlots {
  int32_t* first;               // [capacity]
  int32_t* second;              // [capacity]
  unsigned long long* counter;  // one counter, zero before the launch
  int64_t capacity;
};
