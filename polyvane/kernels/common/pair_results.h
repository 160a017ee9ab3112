// The host side of a pair query: first buffers of a fixed capacity, the kernel run, and a
// second run into buffers of exactly the count when the first found more pairs than fit,
// so that a call returns every pair it found and the common case stays one pass.
#pragma once

#include <ATen/core/Tensor.h>
#include <ATen/ops/empty.h>
#include <ATen/ops/zeros.h>
#include <c10/util/Exception.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "kernel_device.h"
#include "pair_slots.h"

namespace polyvane {

// The two pair lists (int32, on the device of `like`) that launch(const PairSlots&) finds,
// all of them: `capacity` slots first, then exactly as many as were counted. More pairs
// than an int32 list can hold raise, naming the count; `fewer` says what to call with
// instead. The pair lists are views of their buffers, cut to the count.
template <typename Launch>
std::vector<at::Tensor> all_pairs(const char* function, const at::Tensor& like, int64_t capacity,
                                  const char* fewer, Launch&& launch) {
  const auto options = like.options();
  at::Tensor first = at::empty({capacity}, options.dtype(at::kInt));
  at::Tensor second = at::empty({capacity}, options.dtype(at::kInt));
  // The slots' counter is 64-bit, so that no count wraps; torch has no unsigned 64-bit
  // tensors, and a signed one holds the same bits for any count it can reach.
  at::Tensor counter = at::zeros({1}, options.dtype(at::kLong));
  const auto run = [&] {
    PairSlots slots{};
    slots.first = first.mutable_data_ptr<int32_t>();
    slots.second = second.mutable_data_ptr<int32_t>();
    slots.counter = reinterpret_cast<unsigned long long*>(counter.mutable_data_ptr<int64_t>());
    slots.capacity = first.size(0);
    launch(slots);
    return counter.item<int64_t>();
  };

  int64_t count = run();
  if (count > capacity) {
    TORCH_CHECK(count <= std::numeric_limits<int32_t>::max(), function, " found ", count,
                " overlapping pairs, more than the ", std::numeric_limits<int32_t>::max(),
                " that one call can return; ", fewer, " per call will do");
    first = at::empty({count}, options.dtype(at::kInt));
    second = at::empty({count}, options.dtype(at::kInt));
    counter.zero_();
    // The decisions do not change between runs, so the second finds the same pairs.
    count = run();
  }
  const int64_t kept = count < first.size(0) ? count : first.size(0);
  return {first.slice(0, 0, kept), second.slice(0, 0, kept)};
}

// A box query's results, [box_hit, first, second]: the flags (bool, one per box, false
// until the kernel sets them) and every pair that launch(params, stream) pushes to
// params.pairs, for a kernel that writes params.box_hit. `boxes` is the tensor of box rows
// whose device the results take.
template <typename Params, typename Launch>
std::vector<at::Tensor> box_flags_and_pairs(const char* function, const at::Tensor& boxes,
                                            int32_t num_boxes, int64_t capacity, Params& params,
                                            Launch&& launch) {
  at::Tensor box_hit = at::zeros({num_boxes}, boxes.options().dtype(at::kBool));
  params.box_hit = box_hit.mutable_data_ptr<bool>();
  std::vector<at::Tensor> pairs =
      all_pairs(function, boxes, capacity, "fewer boxes", [&](const PairSlots& slots) {
        params.pairs = slots;
        launch(params, kernel_stream(boxes));
      });
  return {box_hit, pairs[0], pairs[1]};
}

}  // namespace polyvane
