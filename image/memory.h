// The program's memory: its tables and buffers, what operator new allocates for it, and row
// buffers. Every allocation that fails ends the run with a message naming what it was for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "image/messages.h"
#include "image/types.h"

// Allocates size bytes, aligned for any type, for one of the program's own tables and buffers,
// and returns them; tessFree releases them. When no memory is left, the run ends with "out of
// memory: cannot allocate " + what, and nothing is returned.
void* tessAllocate(std::size_t size, const char* what);
void tessFree(void* memory);

// Names what operator new allocates from here on (the text of a std::string, the elements of a
// std::vector), for the message should it fail; returns the name it replaces. nullptr names
// nothing: a failure then ends the run with "out of memory" alone.
const char* tessNameAllocations(const char* what);

// A name for what operator new allocates, from its construction to its destruction.
struct AllocationName {
  explicit AllocationName(const char* what) : previous(tessNameAllocations(what)) {}
  ~AllocationName() { tessNameAllocations(previous); }
  AllocationName(const AllocationName&) = delete;
  AllocationName& operator=(const AllocationName&) = delete;
  const char* previous;
};

// A table from tessAllocateTable or tessAllocateTables, destroyed and released through tessFree
// when its holder goes out of scope.
template <typename T>
struct TableRelease {
  void operator()(T* table) const {
    table->~T();
    tessFree(table);
  }
};
template <typename T>
struct TableRelease<T[]> {
  void operator()(T* tables) const { tessFree(tables); }
};
template <typename T>
using OwnedTable = std::unique_ptr<T, TableRelease<T>>;

// Allocates one table of type T, default-initialised: plain data is left unset, as
// std::make_unique_for_overwrite leaves it.
template <typename T>
OwnedTable<T> tessAllocateTable(const char* what) {
  static_assert(std::is_nothrow_default_constructible_v<T>, "nothing to undo when it is made");
  static_assert(alignof(T) <= alignof(std::max_align_t), "tessAllocate aligns for any type");
  return OwnedTable<T>(new (tessAllocate(sizeof(T), what)) T);
}

// Allocates count tables of type T, left unset.
template <typename T>
OwnedTable<T[]> tessAllocateTables(std::size_t count, const char* what) {
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>,
                "a table is plain data");
  static_assert(alignof(T) <= alignof(std::max_align_t), "tessAllocate aligns for any type");
  // A count whose bytes do not fit in a size_t fails as an allocation that is too large.
  if (count > SIZE_MAX / sizeof(T)) tessOutOfMemory(what);
  return OwnedTable<T[]>(static_cast<T*>(tessAllocate(count * sizeof(T), what)));
}

// For tests and fuzzing, which prove that every allocation may fail: hook is asked before each
// allocation of tessAllocate and tessAllocRow, and an answer of true makes that allocation fail
// as if no memory were left. nullptr, the start, removes it; the program never sets one.
using TessAllocationHook = bool (*)(std::size_t size);
void tessSetAllocationHook(TessAllocationHook hook);

// Allocates a row of n pixels of pixelSize bytes each (12, the size of a Pixel); tessFreeRow
// releases it.
PixelRow tessAllocRow(int n, int pixelSize);
void tessFreeRow(PixelRow row);

// A row that goes back through tessFreeRow when its holder goes out of scope. In the program a
// fault ends the process and nothing unwinds; a harness whose error handler throws (tests,
// fuzzers) runs thousands of faulty images in one process, and the rows of each must not pile up.
struct RowRelease {
  void operator()(Pixel* row) const { tessFreeRow(row); }
};
using OwnedRow = std::unique_ptr<Pixel, RowRelease>;
