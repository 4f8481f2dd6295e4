// The second pass: the brightness map and the remapping of rows.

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
  factors[0] = 0.0;
  for (Sample b = 1; b <= maxval; ++b) {
    factors[b] = static_cast<double>(brightnessMap[b]) / static_cast<double>(b);
  }
}

namespace {

// Pixels are remapped in blocks whose brightness fits in a small buffer on the stack.
constexpr int kBlock = 512;

void remapKeepingHues(const Sample* inRow, int cols, Sample maxval, bool brightmax,
                      const BrightnessMap& map, const HueFactors& factors, Sample* outRow) {
  const double top = maxval;
  auto scale = [&](Sample v, double factor) {
    double scaled = static_cast<double>(static_cast<int>(v)) * factor + 0.5;
    return scaled >= top ? maxval : static_cast<Sample>(static_cast<int>(scaled));
  };
  Sample brightness[kBlock];
  for (int start = 0; start < cols; start += kBlock) {
    int count = std::min(kBlock, cols - start);
    const Sample* in = inRow + 3 * start;
    Sample* out = outRow + 3 * start;
    computeBrightness(in, count, kRawPpm, brightmax, maxval, brightness);
    for (int i = 0; i < count; ++i) {
      const Sample* p = in + 3 * i;
      Sample* q = out + 3 * i;
      if (brightness[i] == 0) {
        // No ratio exists for a pixel of brightness 0: it is remapped sample by sample.
        q[0] = map[p[0]];
        q[1] = map[p[1]];
        q[2] = map[p[2]];
      } else {
        double factor = factors[brightness[i]];
        q[0] = scale(p[0], factor);
        q[1] = scale(p[1], factor);
        q[2] = scale(p[2], factor);
      }
    }
  }
}

}  // namespace

void remapSamples(const Sample* inRow, int cols, Sample maxval, FormatCode format, bool brightmax,
                  const BrightnessMap& brightnessMap, const HueFactors* hueFactors,
                  Sample* outRow) {
  if (isColorFormat(format) && hueFactors != nullptr) {
    remapKeepingHues(inRow, cols, maxval, brightmax, brightnessMap, *hueFactors, outRow);
    return;
  }
  std::size_t count = static_cast<std::size_t>(cols) * (isColorFormat(format) ? 3 : 1);
  for (std::size_t i = 0; i < count; ++i) outRow[i] = brightnessMap[inRow[i]];
}

void remapRow(const Sample* inRow, int cols, Sample maxval, FormatCode format, bool brightmax,
              const BrightnessMap& brightnessMap, const HueFactors* hueFactors, Sample* outRow,
              TessOutput* out) {
  remapSamples(inRow, cols, maxval, format, brightmax, brightnessMap, hueFactors, outRow);
  tessWriteSamples(out, outRow, cols, maxval, format, 0);
}
