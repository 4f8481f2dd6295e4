// Brightness: the brightness of one pixel and of whole rows, which both the histogram and the
// -keephues remapping use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "image/image.h"
#include "kernels/kernels.h"

// Returns the brightness of a pixel. For a colour format it is the weighted sum
// (red * 0.2989 + green * 0.5866) + blue * 0.1145 in double precision, in that order, truncated
// toward zero, or the largest of the three samples with brightmax. For the other formats it is
// the single sample, which the pixel holds in blue.
inline Sample pixelBrightness(const Pixel& pixel, FormatCode format, bool brightmax) {
  if (!isColorFormat(format)) return pixel.blue;
  if (brightmax) {
    Sample largest = pixel.red > pixel.green ? pixel.red : pixel.green;
    return largest > pixel.blue ? largest : pixel.blue;
  }
  return weighColour(pixelSamples(&pixel));
}

// The number of samples in a pixel, as a type, so that each number gets a loop of its own: 1 or
// 2 for grey (without or with alpha), 3 or 4 for colour.
template <int kDepth>
using PixelStep = std::integral_constant<int, kDepth>;

// Calls visit with the samples, the pixel count, the number of samples in a pixel (a
// PixelStep), and a function that returns pixelBrightness of the pixel whose samples start at a
// given pointer. Each layout thus gets a loop of its own, and the row loops that need a pixel's
// brightness (the histogram, the brightness of a block) are written only once.
template <typename SampleType, typename Visit>
void visitBrightness(const SampleType* samples, int count, const RowLayout& layout, bool brightmax,
                     Visit visit) {
  if (layout.colours == 1) {
    auto single = [](const SampleType* p) { return Sample{p[0]}; };
    if (layout.alpha) {
      visit(samples, count, PixelStep<2>{}, single);
    } else {
      visit(samples, count, PixelStep<1>{}, single);
    }
    return;
  }
  auto visitColour = [&](auto step) {
    if (brightmax) {
      visit(samples, count, step, [](const SampleType* p) {
        Sample largest = p[0] > p[1] ? p[0] : p[1];
        return largest > p[2] ? largest : p[2];
      });
    } else if (layout.image.maxval < kWeightTableSize) {
      const WeightTables& t = weightTables();
      visit(samples, count, step, [&t](const SampleType* p) {
        return static_cast<Sample>((t.red[p[0]] + t.green[p[1]]) + t.blue[p[2]]);
      });
    } else {
      visit(samples, count, step, [](const SampleType* p) { return weighColour(p); });
    }
  };
  if (layout.alpha) {
    visitColour(PixelStep<4>{});
  } else {
    visitColour(PixelStep<3>{});
  }
}

// Writes the brightness of each of the given pixels, exactly pixelBrightness of each. With a
// small maxval the weighted sum uses tables of the three products, which hold the same doubles
// that the multiplications give.
void computeBrightness(const Sample* samples, int count, const RowLayout& layout, bool brightmax,
                       Sample* brightness);

// Rows of 8-bit raw images are read as the bytes of the input itself, and the kernel
// weighByteColours computes their brightness, exactly pixelBrightness of each pixel.

// The number of pixels in a block, chosen so that their brightness fits in a small buffer on the
// stack.
constexpr int kBrightnessBlock = 512;
