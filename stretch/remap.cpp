// The second pass: the remapping of rows, through the map on their way out or, with -keephues,
// pixel by pixel by the factor of each pixel's brightness.

#include <algorithm>
#include <cstdint>

#include "image/image.h"
#include "stretch/brightness.h"
#include "stretch/stretch.h"

namespace {

constexpr int kBlock = kBrightnessBlock;

// -keephues for samples below 256: the three samples of each of the count pixels at in looked up
// in the table of scaled samples of the pixel's brightness.
template <typename In, typename Out, typename Brightness>
void scaleByTable(const In* in, const Brightness* brightness, int count, const HueFactors& factors,
                  Out* out) {
  const std::uint8_t* scaled = factors.scaled.data();
#pragma GCC unroll 4
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* byBrightness = scaled + brightness[i] * 256;
    for (int c = 0; c < 3; ++c) out[3 * i + c] = byBrightness[in[3 * i + c]];
  }
}

void remapKeepingHues(const Sample* inRow, const ImageHeader& image, bool brightmax,
                      const BrightnessMap& map, const HueFactors& factors, Sample* outRow) {
  const Sample maxval = image.maxval;
  Sample brightness[kBlock];
  for (int start = 0; start < image.cols; start += kBlock) {
    int count = std::min(kBlock, image.cols - start);
    const Sample* in = inRow + 3 * start;
    Sample* out = outRow + 3 * start;
    computeBrightness(in, count, image, brightmax, brightness);
    if (maxval < 256) {
      scaleByTable(in, brightness, count, factors, out);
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

void remapSamples(const Sample* inRow, const ImageHeader& image, bool brightmax,
                  const BrightnessMap& brightnessMap, const HueFactors* hueFactors,
                  Sample* outRow) {
  if (isColorFormat(image.format) && hueFactors != nullptr) {
    remapKeepingHues(inRow, image, brightmax, brightnessMap, *hueFactors, outRow);
    return;
  }
  const std::size_t count = rowSampleCount(image);
  for (std::size_t i = 0; i < count; ++i) outRow[i] = brightnessMap[inRow[i]];
}

void remapRow(const Sample* inRow, int cols, Sample maxval, FormatCode format, bool brightmax,
              const BrightnessMap& brightnessMap, const HueFactors* hueFactors, Sample* outRow,
              TessOutput* out) {
  const ImageHeader image{cols, 0, maxval, format};
  if (isColorFormat(format) && hueFactors != nullptr) {
    remapKeepingHues(inRow, image, brightmax, brightnessMap, *hueFactors, outRow);
    tessWriteSamples(out, outRow, image, 0);
  } else {
    tessWriteMappedSamples(out, inRow, image, brightnessMap.data());
  }
}

void remapByteRow(const std::uint8_t* inRow, const ImageHeader& image, bool brightmax,
                  const TessByteMap& byteMap, const HueFactors* hueFactors, std::uint8_t* outRow,
                  TessOutput* out) {
  if (!isColorFormat(image.format) || hueFactors == nullptr) {
    tessWriteMappedBytes(out, inRow, image, &byteMap);
    return;
  }
  std::uint8_t brightness[kBlock];
  for (int start = 0; start < image.cols; start += kBlock) {
    int count = std::min(kBlock, image.cols - start);
    const std::uint8_t* in = inRow + 3 * start;
    computeByteBrightness(in, count, brightmax, brightness,
                          3 * static_cast<std::size_t>(image.cols - start));
    scaleByTable(in, brightness, count, *hueFactors, outRow + 3 * start);
  }
  tessWriteMappedBytes(out, outRow, image, nullptr);
}
