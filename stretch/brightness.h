// Brightness: the weights of the three colour samples, the brightness of one pixel, and the
// brightness of whole rows, which the histogram and the -keephues remapping both take.
#pragma once

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "image/image.h"

// Intermediates kept in a wider format (x87) round the brightness differently from IEEE double.
static_assert(FLT_EVAL_METHOD == 0,
              "the brightness needs IEEE double arithmetic without excess precision "
              "(FLT_EVAL_METHOD 0): on 32-bit x86 build with -msse2 -mfpmath=sse");

// The weights of red, green and blue in a colour pixel's brightness, in ten-thousandths, for
// the integer kernels; the doubles are the same numbers to the last bit (each quotient is
// rounded once, as the decimal constant would be).
constexpr int kRedWeight10k = 2989;
constexpr int kGreenWeight10k = 5866;
constexpr int kBlueWeight10k = 1145;
constexpr double kRedWeight = kRedWeight10k / 10000.0;
constexpr double kGreenWeight = kGreenWeight10k / 10000.0;
constexpr double kBlueWeight = kBlueWeight10k / 10000.0;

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
  return static_cast<Sample>((static_cast<double>(pixel.red) * kRedWeight +
                              static_cast<double>(pixel.green) * kGreenWeight) +
                             static_cast<double>(pixel.blue) * kBlueWeight);
}

// Products of every sample value below this with the three brightness weights are kept in
// tables: three loads are cheaper than three conversions and multiplications, and the tables
// (6 KiB) stay in the first-level cache.
constexpr Sample kWeightTableSize = 256;

struct WeightTables {
  double red[kWeightTableSize];
  double green[kWeightTableSize];
  double blue[kWeightTableSize];
};

// The tables, made when first asked for.
const WeightTables& weightTables();

// The samples a pixel of image takes, as a constant of the type that picks the loop: 1 or 2
// for grey (with alpha), 3 or 4 for colour.
template <int kDepth>
using PixelStep = std::integral_constant<int, kDepth>;

// Hands visit the samples, the pixel count, the samples a pixel (a PixelStep), and the function
// that gives pixelBrightness of the pixel whose samples start at a pointer, so that each case
// gets a loop of its own: the row kernels that need a pixel's brightness (the histogram, the
// brightness of a block) are written once over it.
template <typename SampleType, typename Visit>
void visitBrightness(const SampleType* samples, int count, const ImageHeader& image, bool brightmax,
                     Visit visit) {
  if (!isColorImage(image)) {
    auto single = [](const SampleType* p) { return Sample{p[0]}; };
    if (hasAlpha(image)) {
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
    } else if (image.maxval < kWeightTableSize) {
      const WeightTables& t = weightTables();
      visit(samples, count, step, [&t](const SampleType* p) {
        return static_cast<Sample>((t.red[p[0]] + t.green[p[1]]) + t.blue[p[2]]);
      });
    } else {
      // The samples fit an int, whose conversions to and from double are single instructions.
      visit(samples, count, step, [](const SampleType* p) {
        double sum = (static_cast<double>(static_cast<int>(p[0])) * kRedWeight +
                      static_cast<double>(static_cast<int>(p[1])) * kGreenWeight) +
                     static_cast<double>(static_cast<int>(p[2])) * kBlueWeight;
        return static_cast<Sample>(static_cast<int>(sum));
      });
    }
  };
  if (hasAlpha(image)) {
    visitColour(PixelStep<4>{});
  } else {
    visitColour(PixelStep<3>{});
  }
}

// Rows in the stretch are rows of bare samples as tessReadSamples gives them: one sample a
// pixel for single-channel formats, red, green and blue of each pixel in turn for colour, and
// for PAM with alpha the alpha of each pixel after them.

// The brightness of the count pixels of samples, a row of image, exactly pixelBrightness of
// each, written to brightness. A small maxval lets the weighted sum use tables of the three
// products, which hold the very doubles that the multiplications give.
void computeBrightness(const Sample* samples, int count, const ImageHeader& image, bool brightmax,
                       Sample* brightness);

// Rows of 8-bit raw images (hasByteSamples) are worked on as the bytes of the input itself.

// The brightness of count colour pixels of byte samples, depth (3, or 4 with alpha) bytes a
// pixel, exactly pixelBrightness of each. Where the processor has AVX2, eight pixels are done at
// once. readable is how many bytes from samples may be read, at least depth * count: four more
// let the eight-pixel steps of three-byte pixels run to the last pixel.
void computeByteBrightness(const std::uint8_t* samples, int count, int depth, bool brightmax,
                           std::uint8_t* brightness, std::size_t readable);

// Pixels are taken in blocks whose brightness fits in a small buffer on the stack.
constexpr int kBrightnessBlock = 512;
