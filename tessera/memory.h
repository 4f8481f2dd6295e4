// The library's own side of the program's allocations.
#pragma once

namespace tessera {

// Makes every failed operator new end the run through tessOutOfMemory, named by the innermost
// AllocationName, instead of throwing std::bad_alloc, which nothing would catch.
void endRunsForFailedNew();

}  // namespace tessera
