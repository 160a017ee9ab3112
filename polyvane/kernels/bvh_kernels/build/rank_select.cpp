// Radix selection: a histogram over the top bits of the keys' spread finds the bucket that
// holds the rank, the keys of that bucket move to the front, and the search narrows to them
// (at most three rounds for 32-bit keys). Small or narrowed sets finish with nth_element.
#include "rank_select.h"

#include <algorithm>
#include <array>
#include <bit>

namespace {

constexpr int32_t kSmall = 64;
constexpr int kMaxDigitBits = 11;

}  // namespace

RankedKey select_rank(uint32_t* keys, int32_t count, int32_t rank, uint32_t lowest,
                      uint32_t highest) {
  int32_t below = 0;
  std::array<int32_t, 1 << kMaxDigitBits> histogram;
  const auto bits_of = [](uint32_t v) { return static_cast<int>(std::bit_width(v)); };
  for (;;) {
    if (count <= kSmall) {
      std::nth_element(keys, keys + rank, keys + count);
      const uint32_t key = keys[rank];
      int32_t smaller = 0;
      int32_t same = 0;
      for (int32_t i = 0; i < count; ++i) {
        smaller += keys[i] < key;
        same += keys[i] == key;
      }
      return {key, below + smaller, same};
    }
    const uint32_t lo = lowest;
    const uint32_t hi = highest;
    if (lo == hi) return {lo, below, count};
    // Buckets grow with the count (about 4 keys each) up to 2^11; a digit is the top bits
    // of key - lo, so the buckets span exactly the keys' range.
    const int digit_bits = std::min(kMaxDigitBits, bits_of(static_cast<uint32_t>(count)) - 2);
    const int shift = std::max(0, bits_of(hi - lo) - digit_bits);
    std::fill_n(histogram.begin(), 1 << digit_bits, 0);
    for (int32_t i = 0; i < count; ++i) ++histogram[(keys[i] - lo) >> shift];
    uint32_t bucket = 0;
    int32_t before = 0;
    while (before + histogram[bucket] <= rank) before += histogram[bucket++];
    // The bucket's range, as the next round's lowest and highest keys.
    lowest = hi;
    highest = lo;
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i) {
      const uint32_t key = keys[i];
      const bool in_bucket = ((key - lo) >> shift) == bucket;
      keys[kept] = key;
      kept += in_bucket;
      lowest = in_bucket ? std::min(lowest, key) : lowest;
      highest = in_bucket ? std::max(highest, key) : highest;
    }
    below += before;
    rank -= before;
    count = kept;
  }
}
