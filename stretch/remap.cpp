// The second pass: the remapping of rows, through the maps on their way out or, with -keephues,
// pixel by pixel by the factor of each pixel's brightness.

#include <algorithm>
#include <cstdint>

#include "image/image.h"
#include "stretch/brightness.h"
#include "stretch/stretch.h"

namespace {

constexpr int kBlock = kBrightnessBlock;

// -keephues for samples below 256: the colour samples of each of the count pixels at in, kDepth
// samples a pixel, looked up in the table of scaled samples of the pixel's brightness; alpha,
// the fourth sample, is copied.
template <int kDepth, typename In, typename Out, typename Brightness>
void scaleByTable(const In* in, const Brightness* brightness, int count, const HueFactors& factors,
                  Out* out) {
  const std::uint8_t* scaled = factors.scaled.data();
#pragma GCC unroll 4
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* byBrightness = scaled + brightness[i] * 256;
    for (int c = 0; c < 3; ++c) out[kDepth * i + c] = byBrightness[in[kDepth * i + c]];
    if constexpr (kDepth == 4) out[kDepth * i + 3] = in[kDepth * i + 3];
  }
}

template <int kDepth>
void remapKeepingHues(const Sample* inRow, const ImageHeader& image, bool brightmax,
                      const Sample* map, const HueFactors& factors, Sample* outRow) {
  const Sample maxval = image.maxval;
  Sample brightness[kBlock];
  for (int start = 0; start < image.cols; start += kBlock) {
    int count = std::min(kBlock, image.cols - start);
    const Sample* in = inRow + kDepth * start;
    Sample* out = outRow + kDepth * start;
    computeBrightness(in, count, image, brightmax, brightness);
    if (maxval < 256) {
      scaleByTable<kDepth>(in, brightness, count, factors, out);
      continue;
    }
    for (int i = 0; i < count; ++i) {
      const Sample* p = in + kDepth * i;
      Sample* q = out + kDepth * i;
      if (brightness[i] == 0) {
        // No ratio exists for a pixel of brightness 0: it is remapped sample by sample.
        for (int c = 0; c < 3; ++c) q[c] = map[p[c]];
      } else {
        double factor = factors.factor[brightness[i]];
        for (int c = 0; c < 3; ++c) q[c] = scaleSample(p[c], factor, maxval);
      }
      if constexpr (kDepth == 4) q[3] = p[3];
    }
  }
}

// -keephues applies to colour images only.
bool keepsHues(const ImageHeader& image, const HueFactors* hueFactors) {
  return isColorImage(image) && hueFactors != nullptr;
}

}  // namespace

void remapSamples(const Sample* inRow, const ImageHeader& image, bool brightmax,
                  const ChannelMaps& maps, const HueFactors* hueFactors, Sample* outRow) {
  if (keepsHues(image, hueFactors)) {
    if (hasAlpha(image)) {
      remapKeepingHues<4>(inRow, image, brightmax, maps.channel[0], *hueFactors, outRow);
    } else {
      remapKeepingHues<3>(inRow, image, brightmax, maps.channel[0], *hueFactors, outRow);
    }
    return;
  }
  const std::size_t count = rowSampleCount(image);
  const auto depth = static_cast<std::size_t>(pixelDepth(image));
  const auto colours = static_cast<std::size_t>(colorChannels(image));
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t channel = i % depth;
    outRow[i] = channel < colours ? maps.channel[channel][inRow[i]] : inRow[i];
  }
}

void writeRemappedSamples(const Sample* inRow, const ImageHeader& image, bool brightmax,
                          const ChannelMaps& maps, const HueFactors* hueFactors, Sample* outRow,
                          TessOutput* out) {
  if (keepsHues(image, hueFactors)) {
    remapSamples(inRow, image, brightmax, maps, hueFactors, outRow);
    tessWriteSamples(out, outRow, image, 0);
  } else {
    tessWriteMappedSamples(out, inRow, image, maps);
  }
}

void remapRow(const Sample* inRow, int cols, Sample maxval, FormatCode format, bool brightmax,
              const BrightnessMap& brightnessMap, const HueFactors* hueFactors, Sample* outRow,
              TessOutput* out) {
  const Sample* map = brightnessMap.data();
  writeRemappedSamples(inRow, ImageHeader{cols, 1, maxval, format}, brightmax,
                       ChannelMaps{{map, map, map}}, hueFactors, outRow, out);
}

void remapByteRow(const std::uint8_t* inRow, const ImageHeader& image, bool brightmax,
                  const ByteChannelMaps& maps, const HueFactors* hueFactors, std::uint8_t* outRow,
                  TessOutput* out) {
  if (!keepsHues(image, hueFactors)) {
    tessWriteMappedBytes(out, inRow, image, &maps);
    return;
  }
  const int depth = pixelDepth(image);
  std::uint8_t brightness[kBlock];
  for (int start = 0; start < image.cols; start += kBlock) {
    int count = std::min(kBlock, image.cols - start);
    const std::uint8_t* in = inRow + depth * start;
    computeByteBrightness(
        in, count, depth, brightmax, brightness,
        static_cast<std::size_t>(depth) * static_cast<std::size_t>(image.cols - start));
    if (depth == 4) {
      scaleByTable<4>(in, brightness, count, *hueFactors, outRow + depth * start);
    } else {
      scaleByTable<3>(in, brightness, count, *hueFactors, outRow + depth * start);
    }
  }
  tessWriteMappedBytes(out, outRow, image, nullptr);
}
