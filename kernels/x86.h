// What the x86 variants of the kernels share: the attributes of their levels, the variants of a
// level to which a higher level leaves its tails, and the masks of interleaved channels. Only
// the x86 files include it, and they are compiled only on x86-64.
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
MapWords mapWordsAvx2;
WeighByteColours weighByteColoursAvx2;
WeighWideColours weighWideColoursAvx2;
WeighWordColours weighWordColoursAvx2;

// Maps the whole pixels of interleaved channels with AVX2, and returns how many bytes it mapped
// (none when the row is too short).
std::size_t mapChannelVectorsAvx2(const ByteMap* const channelMap[kMaxPixelDepth], int depth,
                                  const std::uint8_t* from, std::size_t n, std::uint8_t* to);

// Put the brightness kernels of the AVX2 level (kernels/x86_avx2_brightness.cpp) and its
// plain-text kernels (kernels/x86_avx2_text.cpp) into the table.
void installX86Avx2BrightnessKernels(KernelTable& table);
void installX86Avx2TextKernels(KernelTable& table);

// The brightness of 16-bit colour pixels is computed in integers: the sum
// 2989 r + 5866 g + 1145 b is divided by 10000 by taking the top bits of its product with this
// number, which is exact for every sum below 2^32 (kernels/x86_avx2_brightness.cpp says why the
// quotient is the brightness).
constexpr std::uint32_t kTenThousandth = 3518437209u;  // 2^45 / 10000, rounded up
constexpr int kTenThousandthShift = 45;

// Writes the weighted brightness of four three-byte pixels (reading 16 bytes), computed in
// doubles with the operations of the plain variant in the same order and truncated. The integer
// kernels take this exact path for the pixels where they may be one off.
void weighFourInDoubles3(const std::uint8_t* p, std::int32_t* out);

// The distinct maps of the channels of interleaved samples, each with the bytes that it maps in
// a vector of up to 64 bytes: bit j of bits[m][phase] is set when byte j belongs to a channel of
// map m, in a vector whose first byte belongs to channel phase.
struct ChannelMasks {
  const ByteMap* map[kMaxPixelDepth];
  std::uint64_t bits[kMaxPixelDepth][kMaxPixelDepth];
  int count;
};

inline ChannelMasks findChannelMasks(const ByteMap* const channelMap[kMaxPixelDepth], int depth) {
  ChannelMasks found{};
  // Byte j of such a vector belongs to channel (phase + j) % depth, so the bytes of channel c
  // are every depth-th byte, starting at (c - phase) % depth.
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

// Does mapByteChannels with a vector kernel that must start at a pixel. The bytes before the
// first pixel and the tail that the kernel leaves go to the plain variant.
// vectorKernel(channelMap, depth, from, n, to) returns the number of bytes it mapped.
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

// Does mapBytes with a kernel that maps 64 bytes at a time, vectors(map, from, n, to), which
// returns how many bytes it mapped. A row shorter than 64 bytes goes to the AVX2 variant, and
// the tail of a longer one to the plain variant.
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
