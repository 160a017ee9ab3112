// The host side of the pair queries: first buffers of a fixed capacity, the kernel run, and
// a second run into buffers of exactly the count when the first found more pairs than fit,
// so that a call returns every pair it found and the common case stays one pass.
#pragma once

#include <ATen/core/Tensor.h>
#include <ATen/ops/empty.h>
#include <ATen/ops/zeros.h>
#include <c10/core/ScalarType.h>
#include <c10/util/Exception.h>

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "device/pair_slots.h"
#include "kernel_device.h"

namespace polyvane {

// The most pairs one call returns: the row indices into its lists are int32.
constexpr int64_t kMaxPairsPerCall = std::numeric_limits<int32_t>::max();

// Every pair a pair kernel finds, in one run or two. run(n) makes buffers of n pairs, runs
// the kernel into them and returns {buffers, count}, the count being every pair found,
// those beyond n counted but not stored. The first run gets `capacity`; one that found more
// is repeated into buffers of exactly the count (the decisions do not change between runs,
// so it finds the same pairs). More than kMaxPairsPerCall pairs (`what`, in the message)
// raise, naming the count and, in `fewer`, what to call with instead. Returns the buffers
// and the count of the run that stored every pair.
template <typename Run>
auto every_pair(const char* function, const char* what, const char* fewer, int64_t capacity,
                Run&& run) {
  auto [buffers, count] = run(capacity);
  if (count > capacity) {
    TORCH_CHECK(count <= kMaxPairsPerCall, function, " found ", count, " ", what,
                ", more than the ", kMaxPairsPerCall, " that one call can return; ", fewer,
                " per call will do");
    auto [exact, again] = run(count);
    TORCH_CHECK(again == count, function, " found ", count, " ", what, ", then ", again,
                " in the same inputs: were they changed during the call?");
    buffers = std::move(exact);
  }
  return std::pair{std::move(buffers), count};
}

// Points slots' columns at the buffers from `buffer` on, one buffer a column in order.
inline void bind_columns(SlotColumns<>&, const at::Tensor*) {}

template <typename Head, typename... Tail>
void bind_columns(SlotColumns<Head, Tail...>& columns, const at::Tensor* buffer) {
  columns.head = buffer->mutable_data_ptr<Head>();
  bind_columns(columns.tail, buffer + 1);
}

// The columns (tensors of the columns' types, on the device of `like`) of every row that
// launch(const PairSlotsOf<Columns...>&) finds, as every_pair finds them: `capacity` slots
// first, then exactly as many as were counted (`what` and `fewer` name them in its
// messages). The columns are views of their buffers, cut to the count.
template <typename... Columns, typename Launch>
std::vector<at::Tensor> all_pair_rows(const char* function, const char* what,
                                      const at::Tensor& like, int64_t capacity,
                                      const char* fewer, Launch&& launch) {
  const auto options = like.options();
  // The slots' counter is 64-bit, so that no count wraps; torch has no unsigned 64-bit
  // tensors, and a signed one holds the same bits for any count it can reach. Each run
  // zeroes it.
  const at::Tensor counter = at::empty({1}, options.dtype(at::kLong));
  const auto run = [&](int64_t n) {
    std::vector<at::Tensor> buffers{
        at::empty({n}, options.dtype(c10::CppTypeToScalarType<Columns>::value))...};
    counter.zero_();
    PairSlotsOf<Columns...> slots{};
    bind_columns(slots.columns, buffers.data());
    slots.counter = reinterpret_cast<unsigned long long*>(counter.mutable_data_ptr<int64_t>());
    slots.capacity = n;
    launch(slots);
    return std::pair{std::move(buffers), counter.item<int64_t>()};
  };
  auto [buffers, count] = every_pair(function, what, fewer, capacity, run);
  for (at::Tensor& column : buffers) column = column.slice(0, 0, count);
  return buffers;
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
  std::vector<at::Tensor> pairs = all_pair_rows<int32_t, int32_t>(
      function, "overlapping pairs", boxes, capacity, "fewer boxes", [&](const PairSlots& slots) {
        params.pairs = slots;
        launch(params, kernel_stream(boxes));
      });
  return {box_hit, pairs[0], pairs[1]};
}

}  // namespace polyvane
