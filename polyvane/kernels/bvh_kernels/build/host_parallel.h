// Task parallelism for host-side work, on the tensor library's intra-op threads so that a
// build shares the caller's thread budget (torch.set_num_threads) instead of adding a pool.
#pragma once

#include <cstdint>
#include <functional>

// Threads that run_tasks may use.
int host_worker_count();

// Runs task(0) .. task(count - 1), each exactly once, in any order and on any of the
// workers. Tasks are handed out one at a time, so tasks of uneven cost still balance.
// Tasks must not depend on each other.
void run_tasks(int64_t count, const std::function<void(int64_t)>& task);
