// Failing one chosen allocation of a run, to prove that each one the program makes ends the run
// cleanly when it cannot be had: the allocations are counted from the arming on, and the one
// whose number was chosen fails as it would with no memory left (with persistence, every one
// from it on). tessAllocate asks through the library's hook; a test binary that links
// failing_new.cpp asks from its operator new as well.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/image.h"

struct AllocationCount {
  bool armed = false;
  bool persistent = false;   // every allocation from the chosen one on fails
  std::uint64_t failAt = 0;  // the number of the allocation that fails, 1 for the first; 0: none
  std::uint64_t counted = 0;
  bool reached = false;  // an allocation was made to fail
};

// Per thread: only the thread that armed it counts.
inline thread_local AllocationCount tAllocationCount;

// Counts an allocation of size bytes while armed; true when it is to fail.
inline bool shouldFailAllocation(std::size_t) {
  AllocationCount& count = tAllocationCount;
  if (!count.armed) return false;
  ++count.counted;
  bool fail = count.failAt != 0 &&
              (count.counted == count.failAt || (count.persistent && count.counted > count.failAt));
  count.reached = count.reached || fail;
  return fail;
}

inline void armAllocationFailure(std::uint64_t failAt, bool persistent = false) {
  tAllocationCount = AllocationCount{true, persistent, failAt, 0, false};
  tessSetAllocationHook(shouldFailAllocation);
}

// Stops counting; returns what was counted.
inline AllocationCount disarmAllocationFailure() {
  tessSetAllocationHook(nullptr);
  tAllocationCount.armed = false;
  return tAllocationCount;
}
