// Counting the samples of rows of three-byte pixels as pairs of neighbouring bytes.

#include <cstdint>

#include "kernels/byte_order.h"
#include "stretch/histogram.h"

void countChannelPairs(std::uint32_t* pairs, std::uint32_t* const* lane, const std::uint8_t* pixels,
                       int n) {
  std::uint32_t* const redGreen = pairs;
  std::uint32_t* const blues = pairs + kPairEntries;
  auto pairOf = [](std::uint64_t bytes) { return static_cast<std::size_t>(bytes & 0xffff); };
  // Returns the pair of blue samples at bytes k and k + 3.
  auto bluesOf = [](std::uint64_t bytes, int k) {
    return static_cast<std::size_t>((bytes >> (8 * k) & 0xff) | (bytes >> (8 * k + 16) & 0xff00));
  };
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const std::uint8_t* p = pixels + 3 * i;
    // The loads are little-endian on any host, so byte k of a value is byte k of memory.
    const auto low = kernels::loadLittleEndian<std::uint64_t>(p);
    const auto high = kernels::loadLittleEndian<std::uint32_t>(p + 8);
    // Bytes 0..11: red, green and blue of the four pixels in turn.
    const std::uint64_t rest = low >> 48 | std::uint64_t{high} << 16;  // bytes 6..11
    ++redGreen[pairOf(low)];
    ++redGreen[pairOf(low >> 24)];
    ++blues[bluesOf(low, 2)];
    ++redGreen[pairOf(rest)];
    ++redGreen[pairOf(rest >> 24)];
    ++blues[bluesOf(rest, 2)];
  }
  for (; i < n; ++i) {
    const std::uint8_t* p = pixels + 3 * i;
    ++redGreen[std::size_t{p[0]} | std::size_t{p[1]} << 8];
    if (i + 1 < n) {
      ++blues[std::size_t{p[2]} | std::size_t{p[5]} << 8];
      ++redGreen[std::size_t{p[3]} | std::size_t{p[4]} << 8];
      ++i;
    } else {
      ++lane[4][p[2]];
    }
  }
}
