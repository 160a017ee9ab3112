// Page-fault relief for large host arrays that are written soon after allocation.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// Asks the OS to back the 2 MiB-aligned interior of data[0 .. bytes) with huge pages
// where it supports that on request (Linux transparent huge pages); elsewhere, or when
// refused, nothing changes. Touching a fresh 4 KiB page costs a fault: tens of thousands
// for one large mesh or result, a sizeable share of the work that fills it.
inline void advise_huge_pages(void* data, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHuge = uintptr_t{1} << 21;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  static_cast<void>(data);
  static_cast<void>(bytes);
#endif
}
