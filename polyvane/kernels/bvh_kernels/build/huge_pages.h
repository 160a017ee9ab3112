// Page-fault relief for large host arrays that are written soon after allocation.
#pragma once

#include <cstddef>

// Asks the OS to back the 2 MiB-aligned interior of data[0 .. bytes) with huge pages
// where it supports that on request (Linux transparent huge pages); elsewhere, or when
// refused, nothing changes. Touching a fresh 4 KiB page costs a fault: tens of thousands
// for one large mesh, a sizeable share of the build.
void advise_huge_pages(void* data, size_t bytes);
