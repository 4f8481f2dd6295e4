// What the x86 variants of the kernels share: the attributes of their levels, the variants of one
// level that a higher one leaves its tails to, and the masks of interleaved channels. Included
// by the x86 files alone, which are compiled on x86-64 alone.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "kernels/kernels.h"
#include "kernels/variants.h"

// A function of a level is compiled for its instruction set and called only when the processor
// has it (kernels/level.cpp).
#define KERNELS_AVX2 __attribute__((target("avx2,popcnt")))
#define KERNELS_AVX512BW __attribute__((target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vl")))
#define KERNELS_AVX512VBMI \
  __attribute__((target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2")))

namespace kernels {

// The AVX2 variants that the higher levels keep, or leave their tails to.
MapBytes mapBytesAvx2;
MapByteChannels mapByteChannelsAvx2;
WeighByteColours weighByteColoursAvx2;
WeighWideColours weighWideColoursAvx2;
WeighWordColours weighWordColoursAvx2;

// The AVX2 kernels of interleaved channels for the whole pixels at from: returns how many bytes
// they did (none when n is too short for them).
std::size_t mapChannelVectorsAvx2(const ByteMap* const channelMap[kMaxPixelDepth], int depth,
                                  const std::uint8_t* from, std::size_t n, std::uint8_t* to);

// The brightness kernels of the AVX2 level in the table, from kernels/x86_avx2_brightness.cpp,
// and its plain-text kernels, from kernels/x86_avx2_text.cpp.
void installX86Avx2BrightnessKernels(KernelTable& table);
void installX86Avx2TextKernels(KernelTable& table);

// The weighted brightness of four pixels of kStride bytes at p (16 bytes to read) in doubles,
// with the operations of the plain variant in its order, truncated, at out: the exact path of the
// integer kernels, for the pixels where they may be one off.
void weighFourInDoubles3(const std::uint8_t* p, std::int32_t* out);

// The distinct maps of the channels of interleaved samples, depth a pixel, each with the bytes
// it maps of a vector of up to 64 bytes: bit j of bits[m][phase] is set when byte j is of a
// channel of map m, in a vector whose first byte is of channel phase.
struct ChannelMasks {
  const ByteMap* map[kMaxPixelDepth];
  std::uint64_t bits[kMaxPixelDepth][kMaxPixelDepth];
  int count;
};

inline ChannelMasks findChannelMasks(const ByteMap* const channelMap[kMaxPixelDepth], int depth) {
  ChannelMasks found{};
  // Byte j of such a vector is of channel (phase + j) % depth: the bytes of channel c are every
  // depth-th byte, from (c - phase) % depth on.
  std::uint64_t everyDepth = 0;
  for (int j = 0; j < 64; j += depth) everyDepth |= std::uint64_t{1} << j;
  for (int c = 0; c < depth; ++c) {
    const ByteMap* map = channelMap[c];
    if (map == nullptr || std::find(channelMap, channelMap + c, map) != channelMap + c) continue;
    found.map[found.count] = map;
    for (int phase = 0; phase < depth; ++phase) {
      std::uint64_t bits = 0;
      for (int channel = 0; channel < depth; ++channel) {
        if (channelMap[channel] == map) bits |= everyDepth << ((channel - phase + depth) % depth);
      }
      found.bits[found.count][phase] = bits;
    }
    ++found.count;
  }
  return found;
}

// mapByteChannels by a vector kernel that starts at a pixel: the bytes before the first pixel
// and the tail it leaves go to the plain variant. vectorKernel(channelMap, depth, from, n, to)
// returns the bytes it did.
template <typename VectorKernel>
void mapChannelsAroundPixels(const ByteMap* const channelMap[kMaxPixelDepth], int depth,
                             int firstChannel, const std::uint8_t* from, std::size_t n,
                             std::uint8_t* to, VectorKernel vectorKernel) {
  const std::size_t head = bytesToPixelStart(firstChannel, depth, n);
  mapByteChannelsPlain(channelMap, depth, firstChannel, from, head, to);
  std::size_t i = head + vectorKernel(channelMap, depth, from + head, n - head, to + head);
  const auto phase = static_cast<int>((i - head) % static_cast<std::size_t>(depth));
  mapByteChannelsPlain(channelMap, depth, phase, from + i, n - i, to + i);
}

// mapBytes by a kernel of 64 bytes a step, vectors(map, from, n, to), which returns how many
// bytes it did: the AVX2 variant below that, and the plain one for the tail.
template <std::size_t (*vectors)(const ByteMap&, const std::uint8_t*, std::size_t, std::uint8_t*)>
void mapBytesBy64(const ByteMap& map, const std::uint8_t* from, std::size_t n, std::uint8_t* to) {
  if (n < 64) {
    mapBytesAvx2(map, from, n, to);
    return;
  }
  const std::size_t done = vectors(map, from, n, to);
  mapBytesPlain(map, from + done, n - done, to + done);
}

}  // namespace kernels
