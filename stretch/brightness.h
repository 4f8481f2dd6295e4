// Brightness: the weights of the three colour samples, the brightness of one pixel, and the
// brightness of whole rows, which the histogram and the -keephues remapping both take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "image/image.h"
#include "kernels/kernels.h"

// The brightness of a pixel. For a colour format the weighted sum
// (red * 0.2989 + green * 0.5866) + blue * 0.1145 in double precision, in that order, truncated
// toward zero, or with brightmax the largest of the three samples; for the other formats the
// single sample, which is in blue.
inline Sample pixelBrightness(const Pixel& pixel, FormatCode format, bool brightmax) {
  if (!isColorFormat(format)) return pixel.blue;
  if (brightmax) {
    Sample largest = pixel.red > pixel.green ? pixel.red : pixel.green;
    return largest > pixel.blue ? largest : pixel.blue;
  }
  return weighColour(pixelSamples(&pixel));
}

// The samples a pixel of image takes, as a constant of the type that picks the loop: 1 or 2
// for grey (with alpha), 3 or 4 for colour.
template <int kDepth>
using PixelStep = std::integral_constant<int, kDepth>;

// Hands visit the samples, the pixel count, the samples a pixel (a PixelStep), and the function
// that gives pixelBrightness of the pixel whose samples start at a pointer, so that each case
// gets a loop of its own: the row kernels that need a pixel's brightness (the histogram, the
// brightness of a block) are written once over it.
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

// The brightness of the count pixels of samples, laid out as layout says, exactly
// pixelBrightness of each, written to brightness. A small maxval lets the weighted sum use tables
// of the three products, which hold the very doubles that the multiplications give.
void computeBrightness(const Sample* samples, int count, const RowLayout& layout, bool brightmax,
                       Sample* brightness);

// Rows of 8-bit raw images are worked on as the bytes of the input itself: the kernel
// weighByteColours gives their brightness, exactly pixelBrightness of each pixel.

// Pixels are taken in blocks whose brightness fits in a small buffer on the stack.
constexpr int kBrightnessBlock = 512;
