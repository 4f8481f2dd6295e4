// The kernels that look byte samples up in prepared byte maps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/image.h"

// to[i] = map.entries[from[i]] for the n bytes at from: 32 at a time where the processor has
// AVX2, one at a time otherwise and for the tail.
void mapBytes(const TessByteMap& map, const std::uint8_t* from, std::size_t n, std::uint8_t* to);

// The same for interleaved channels, depth bytes a pixel: byte i belongs to channel
// (firstChannel + i) % depth, and goes through channelMap[channel], or is copied where that is
// null.
void mapByteChannels(const TessByteMap* const channelMap[4], int depth, int firstChannel,
                     const std::uint8_t* from, std::size_t n, std::uint8_t* to);
