// Counting the samples of rows of three-byte pixels as pairs of neighbouring bytes.

#include <bit>
#include <cstdint>
#include <cstring>

#include "stretch/histogram.h"

void countChannelPairs(std::uint32_t* pairs, std::uint32_t* const* lane, const std::uint8_t* pixels,
                       int n) {
  std::uint32_t* const redGreen = pairs;
  std::uint32_t* const blueRed = pairs + kPairEntries;
  std::uint32_t* const greenBlue = pairs + 2 * kPairEntries;
  auto pairOf = [](std::uint64_t bytes) { return static_cast<std::size_t>(bytes & 0xffff); };
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const std::uint8_t* p = pixels + 3 * i;
    std::uint64_t low;
    std::uint32_t high;
    std::memcpy(&low, p, sizeof low);
    std::memcpy(&high, p + 8, sizeof high);
    // Byte k of the loads is the k-th byte of memory, in the low byte first on any host.
    if constexpr (std::endian::native == std::endian::big) {
      low = __builtin_bswap64(low);
      high = __builtin_bswap32(high);
    }
    // Bytes 0..11: red, green and blue of the four pixels in turn, six pairs of bytes.
    ++redGreen[pairOf(low)];
    ++blueRed[pairOf(low >> 16)];
    ++greenBlue[pairOf(low >> 32)];
    ++redGreen[pairOf(low >> 48)];
    ++blueRed[pairOf(high)];
    ++greenBlue[pairOf(high >> 16)];
  }
  auto pairAt = [pixels](int k) {
    return std::size_t{pixels[k]} | std::size_t{pixels[k + 1]} << 8;
  };
  if (i + 2 <= n) {
    ++redGreen[pairAt(3 * i)];
    ++blueRed[pairAt(3 * i + 2)];
    ++greenBlue[pairAt(3 * i + 4)];
    i += 2;
  }
  if (i < n) {
    const std::uint8_t* p = pixels + 3 * i;
    for (int c = 0; c < 3; ++c) ++lane[2 * c][p[c]];
  }
}
