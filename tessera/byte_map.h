// The kernel that looks byte samples up in a prepared byte map.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/image.h"

// to[i] = map.entries[from[i]] for the n bytes at from: 32 at a time where the processor has
// AVX2, one at a time otherwise and for the tail.
void mapBytes(const TessByteMap& map, const std::uint8_t* from, std::size_t n, std::uint8_t* to);
