// The maps of the second pass: the brightness map, the factors of -keephues, and the byte map
// of 8-bit rows.

#include <algorithm>
#include <cstdint>

#include "image/image.h"
#include "stretch/stretch.h"

void buildBrightnessMap(std::uint32_t black, std::uint32_t white, Sample maxval,
                        BrightnessMap& brightnessMap) {
  // 64-bit, so that any black and white values up to 4294967295 stay exact; only entries
  // 0..maxval are ever written.
  const std::uint64_t range = std::uint64_t{white} - black;
  const std::uint64_t top = maxval;
  std::uint64_t i = 0;
  for (; i <= top && i < black; ++i) brightnessMap[i] = 0;
  if (range == 0) {
    // Black equals white: that one value stays as it is, so that a flat image is unchanged.
    if (i <= top) {
      brightnessMap[i] = static_cast<Sample>(i);
      ++i;
    }
  } else {
    // (maxval / 2 + (i - black) * maxval) / range, the accumulator grown one maxval a step. Its
    // quotient and remainder by the range are kept, and grow by those of maxval, so that no
    // entry needs a division of its own.
    std::uint64_t quotient = (top / 2) / range;
    std::uint64_t remainder = (top / 2) % range;
    const std::uint64_t stepQuotient = top / range;
    const std::uint64_t stepRemainder = top % range;
    for (; i <= top && i <= white; ++i) {
      brightnessMap[i] = static_cast<Sample>(std::min(top, quotient));
      quotient += stepQuotient;
      remainder += stepRemainder;
      if (remainder >= range) {
        remainder -= range;
        ++quotient;
      }
    }
  }
  for (; i <= top; ++i) brightnessMap[i] = maxval;
}

void computeHueFactors(const BrightnessMap& brightnessMap, Sample maxval, HueFactors& factors) {
  factors.factor[0] = 0.0;
  for (Sample b = 1; b <= maxval; ++b) {
    factors.factor[b] = static_cast<double>(brightnessMap[b]) / static_cast<double>(b);
  }
  if (maxval < 256) {
    for (Sample v = 0; v <= maxval; ++v)
      factors.scaled[v] = static_cast<std::uint8_t>(brightnessMap[v]);
    for (Sample b = 1; b <= maxval; ++b) {
      for (Sample v = 0; v <= maxval; ++v) {
        factors.scaled[b * 256 + v] =
            static_cast<std::uint8_t>(scaleSample(v, factors.factor[b], maxval));
      }
    }
  }
}

void buildByteMap(const BrightnessMap& brightnessMap, Sample maxval, TessByteMap& byteMap) {
  std::uint8_t entries[256] = {};
  for (Sample v = 0; v <= maxval && v < 256; ++v) {
    entries[v] = static_cast<std::uint8_t>(brightnessMap[v]);
  }
  tessPrepareByteMap(entries, &byteMap);
}
