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

namespace {

// The new value of sample v of a pixel scaled by factor, as -keephues rounds and caps it.
inline Sample scaleSample(Sample v, double factor, Sample maxval) {
  double scaled = static_cast<double>(static_cast<int>(v)) * factor + 0.5;
  return scaled >= static_cast<double>(maxval) ? maxval
                                               : static_cast<Sample>(static_cast<int>(scaled));
}

}  // namespace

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

void buildByteMap(const BrightnessMap& brightnessMap, Sample maxval, ByteMap& byteMap) {
  byteMap.fill(0);
  for (Sample v = 0; v <= maxval && v < 256; ++v) {
    byteMap[v] = static_cast<std::uint8_t>(brightnessMap[v]);
  }
}

namespace {

constexpr int kBlock = kBrightnessBlock;

void remapKeepingHues(const Sample* inRow, int cols, Sample maxval, bool brightmax,
                      const BrightnessMap& map, const HueFactors& factors, Sample* outRow) {
  Sample brightness[kBlock];
  for (int start = 0; start < cols; start += kBlock) {
    int count = std::min(kBlock, cols - start);
    const Sample* in = inRow + 3 * start;
    Sample* out = outRow + 3 * start;
    computeBrightness(in, count, kRawPpm, brightmax, maxval, brightness);
    if (maxval < 256) {
      const std::uint8_t* scaled = factors.scaled.data();
#pragma GCC unroll 4
      for (int i = 0; i < count; ++i) {
        const std::uint8_t* byBrightness = scaled + brightness[i] * 256;
        for (int c = 0; c < 3; ++c) out[3 * i + c] = byBrightness[in[3 * i + c]];
      }
      continue;
    }
    for (int i = 0; i < count; ++i) {
      const Sample* p = in + 3 * i;
      Sample* q = out + 3 * i;
      if (brightness[i] == 0) {
        // No ratio exists for a pixel of brightness 0: it is remapped sample by sample.
        for (int c = 0; c < 3; ++c) q[c] = map[p[c]];
      } else {
        double factor = factors.factor[brightness[i]];
        for (int c = 0; c < 3; ++c) q[c] = scaleSample(p[c], factor, maxval);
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
  if (isColorFormat(format) && hueFactors != nullptr) {
    remapKeepingHues(inRow, cols, maxval, brightmax, brightnessMap, *hueFactors, outRow);
    tessWriteSamples(out, outRow, cols, maxval, format, 0);
  } else {
    tessWriteMappedSamples(out, inRow, cols, maxval, format, brightnessMap.data());
  }
}

void remapByteRow(const std::uint8_t* inRow, int cols, Sample maxval, FormatCode format,
                  bool brightmax, const ByteMap& byteMap, const HueFactors* hueFactors,
                  std::uint8_t* outRow, TessOutput* out) {
  if (!isColorFormat(format) || hueFactors == nullptr) {
    tessWriteMappedBytes(out, inRow, cols, maxval, format, byteMap.data());
    return;
  }
  std::uint8_t brightness[kBlock];
  const std::uint8_t* scaled = hueFactors->scaled.data();
  for (int start = 0; start < cols; start += kBlock) {
    int count = std::min(kBlock, cols - start);
    const std::uint8_t* in = inRow + 3 * start;
    std::uint8_t* to = outRow + 3 * start;
    computeByteBrightness(in, count, brightmax, brightness,
                          3 * static_cast<std::size_t>(cols - start));
#pragma GCC unroll 4
    for (int i = 0; i < count; ++i) {
      const std::uint8_t* byBrightness = scaled + brightness[i] * 256;
      for (int c = 0; c < 3; ++c) to[3 * i + c] = byBrightness[in[3 * i + c]];
    }
  }
  tessWriteMappedBytes(out, outRow, cols, maxval, format, nullptr);
}
