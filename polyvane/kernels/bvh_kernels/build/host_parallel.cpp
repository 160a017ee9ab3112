#include "host_parallel.h"

#include <ATen/Parallel.h>

#include <algorithm>
#include <atomic>

int host_worker_count() { return at::get_num_threads(); }

void run_tasks(int64_t count, const std::function<void(int64_t)>& task) {
  const int64_t workers = std::min<int64_t>(count, host_worker_count());
  if (workers <= 1) {
    for (int64_t i = 0; i < count; ++i) task(i);
    return;
  }
  // parallel_for cuts its range into equal static slices; spanning it over the workers and
  // pulling task numbers from a shared counter gives dynamic scheduling instead.
  std::atomic<int64_t> next{0};
  at::parallel_for(0, workers, 1, [&](int64_t, int64_t) {
    for (int64_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      task(i);
    }
  });
}
