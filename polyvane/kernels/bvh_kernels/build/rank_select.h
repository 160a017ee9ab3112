// Selection of the key of a given rank among unsigned keys, in linear time.
#pragma once

#include <cstdint>

struct RankedKey {
  uint32_t key;   // the key that an ascending sort puts at the rank asked for
  int32_t below;  // how many keys are smaller
  int32_t equal;  // how many keys equal it (itself included)
};

// keys[0 .. count) is scratch: its contents are lost. 0 <= rank < count; lowest and
// highest are the smallest and the largest key.
RankedKey select_rank(uint32_t* keys, int32_t count, int32_t rank, uint32_t lowest,
                      uint32_t highest);
