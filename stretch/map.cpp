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
  std::uint64_t accumulator = top / 2;
  for (std::uint64_t i = 0; i <= top; ++i) {
    Sample entry;
    if (i < black) {
      entry = 0;
    } else if (i > white) {
      entry = maxval;
    } else if (range == 0) {
      // Black equals white: that one value stays as it is, so that a flat image is unchanged.
      entry = static_cast<Sample>(i);
    } else {
      // (maxval / 2 + (i - black) * maxval) / range, with the product grown one maxval a step.
      entry = static_cast<Sample>(std::min(top, accumulator / range));
      accumulator += top;
    }
    brightnessMap[i] = entry;
  }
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
