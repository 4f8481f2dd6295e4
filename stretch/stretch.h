// The contrast stretch: brightness, the histogram and its end values, the brightness map and the
// remapping of rows.
//
// Faults end the run through tessError (image/image.h); no function here returns an error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "image/image.h"

// The parsed command line.
struct CommandLine {
  const char* inputFilespec = "-";  // "-" is standard input
  unsigned bvalueSpec = 0;          // -bvalue was given
  unsigned bvalue = 0;              // the explicit black value, read only when bvalueSpec is set
  float bpercent = 2.0f;            // share of pixels, in per cent, that become black
  unsigned wvalueSpec = 0;          // -wvalue was given
  unsigned wvalue = 0;              // the explicit white value, read only when wvalueSpec is set
  float wpercent = 1.0f;            // share of pixels, in per cent, that become white
  unsigned keephues = 0;            // colour pixels are scaled as a whole, keeping their hue
  unsigned brightmax = 0;           // a colour pixel's brightness is its largest sample
  unsigned verbose = 0;             // report what the ends mean for the image
  unsigned all = 0;                 // stretch every image of a stream, not only the first
};

// Pixel counts by brightness, entries 0..maxval in use. 64-bit, so that no image overflows them.
using Histogram = std::array<std::uint64_t, kMaxMaxval + 1>;

// New brightness (or sample value) by old, entries 0..maxval in use.
using BrightnessMap = std::array<Sample, kMaxMaxval + 1>;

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
  return static_cast<Sample>(
      (static_cast<double>(pixel.red) * 0.2989 + static_cast<double>(pixel.green) * 0.5866) +
      static_cast<double>(pixel.blue) * 0.1145);
}

// Rows in the stretch are rows of bare samples as tessReadSamples gives them: one sample a
// pixel for single-channel formats, red, green and blue of each pixel in turn for colour.

// The brightness of the count pixels of samples at once, exactly pixelBrightness of each,
// written to brightness. maxval bounds the samples; small ones let the weighted sum use tables
// of the three products, which hold the very doubles that the multiplications give.
void computeBrightness(const Sample* samples, int count, FormatCode format, bool brightmax,
                       Sample maxval, Sample* brightness);

// Rows of 8-bit raw images (hasByteSamples) are worked on as the bytes of the input itself.

// The brightness of count colour pixels of byte samples, exactly pixelBrightness of each. Where
// the processor has AVX2, eight pixels are done at once. readable is how many bytes from samples
// may be read, at least 3 * count: four more let the eight-pixel steps run to the last pixel.
void computeByteBrightness(const std::uint8_t* samples, int count, bool brightmax,
                           std::uint8_t* brightness, std::size_t readable);

// Pixels are taken in blocks whose brightness fits in a small buffer on the stack.
constexpr int kBrightnessBlock = 512;

// The histogram while it is being counted: several counters for each brightness, which
// neighbouring pixels increment in turn, so that a run of one brightness (the rule in
// low-contrast images) does not make each increment wait for the one before.
constexpr int kHistogramLanes = 4;
struct HistogramLanes {
  std::array<std::uint64_t, kHistogramLanes*(kMaxMaxval + 1)> counts;  // brightness b at b * lanes
  // Rows of byte samples count in 32-bit counters, a table a lane, whose 4 KiB stay in the
  // first-level cache. They take the counts of at most 2^32 - 1 pixels before they are added
  // into counts, so that none overflows.
  std::array<std::array<std::uint32_t, 256>, kHistogramLanes> byteCounts;
  std::uint64_t byteCountsPending;  // pixels counted in byteCounts
};

void clearHistogramLanes(HistogramLanes& lanes, Sample maxval);

// Counts the brightness of each of the cols pixels of a row of samples.
void accumulateHistogram(const Sample* row, int cols, FormatCode format, bool brightmax,
                         Sample maxval, HistogramLanes& lanes);

// Counts the brightness of each of the cols pixels of a row of byte samples.
void accumulateByteHistogram(const std::uint8_t* row, int cols, FormatCode format, bool brightmax,
                             HistogramLanes& lanes);

// The counts of all lanes, entries 0..maxval.
void mergeHistogramLanes(const HistogramLanes& lanes, Sample maxval, Histogram& hist);

// The number of pixels that a percentage of total stands for, truncated toward zero; never
// more than total.
std::uint64_t percentileCount(std::uint64_t total, float percent);

// The smallest brightness b such that at least total pixels have a brightness of b or less.
std::uint32_t computeBottomPercentile(const Histogram& hist, Sample maxval, std::uint64_t total);

// The largest brightness w such that at least total pixels have a brightness of w or more.
std::uint32_t computeTopPercentile(const Histogram& hist, Sample maxval, std::uint64_t total);

// What the two ends mean for one image: how many of its pixels have a brightness that the
// brightness map takes to 0, and how many have one that it takes to maxval. For single-channel
// images these are exactly the pixels that become 0 and maxval; for colour images, those whose
// new brightness, as the map gives it, is 0 or maxval.
struct EndReport {
  std::uint64_t pixels = 0;   // all pixels of the image
  std::uint64_t toBlack = 0;  // pixels whose brightness maps to 0
  std::uint64_t toWhite = 0;  // pixels whose brightness maps to maxval
};

// The report for the ends black and white (white >= black), from the histogram alone.
EndReport reportEnds(const Histogram& hist, Sample maxval, std::uint32_t black,
                     std::uint32_t white);

// The first pass: reads the rows rows of the raster from the input's current position, builds
// the brightness histogram and settles the black and white values, each given by the command
// line or found as a percentile. Leaves the input after the raster. When report is not null and
// white >= black, it is filled from the same histogram (nothing is read again).
void computeEndValues(TessStream* input, int cols, int rows, Sample maxval, FormatCode format,
                      CommandLine cmdline, std::uint32_t* black, std::uint32_t* white,
                      EndReport* report = nullptr);

// Fills entries 0..maxval of the map: 0 below black, maxval above white, and in between
// min(maxval, (maxval / 2 + (i - black) * maxval) / (white - black)). When black equals white,
// that entry keeps its own value. Requires white >= black; both may exceed maxval.
void buildBrightnessMap(std::uint32_t black, std::uint32_t white, Sample maxval,
                        BrightnessMap& brightnessMap);

// For -keephues: how the samples of a colour pixel are scaled, by the pixel's old brightness.
struct HueFactors {
  // map[b] / b in double for b from 1 to maxval (entry 0 is unused: a pixel of brightness 0
  // has no ratio and is remapped sample by sample).
  std::array<double, kMaxMaxval + 1> factor;
  // For maxval below 256, the scaled samples themselves, computed with the same arithmetic:
  // entry b * 256 + v is min(maxval, v * factor[b] + 0.5) truncated, the new value of sample
  // v in a pixel of brightness b (for b = 0, the map's value of v). Three lookups a pixel then
  // take the place of three conversions, multiplications and tests.
  std::array<std::uint8_t, 256 * 256> scaled;
};
void computeHueFactors(const BrightnessMap& brightnessMap, Sample maxval, HueFactors& factors);

// The brightness map of a maxval below 256 as bytes, for rows of byte samples: entries 0..maxval
// from the map, the rest 0.
using ByteMap = std::array<std::uint8_t, 256>;
void buildByteMap(const BrightnessMap& brightnessMap, Sample maxval, ByteMap& byteMap);

// Remaps the cols pixels of the row of samples inRow into outRow: sample by sample through the
// map, or, for a colour format when hueFactors is given (-keephues), each pixel scaled by the
// factor of its brightness, each sample rounded and capped at maxval (sample by sample where
// the brightness is 0).
void remapSamples(const Sample* inRow, int cols, Sample maxval, FormatCode format, bool brightmax,
                  const BrightnessMap& brightnessMap, const HueFactors* hueFactors, Sample* outRow);

// Writes the remapped row to out: by sample, the samples of inRow go through the map on their
// way out; with hue factors, the row is remapped into outRow first.
void remapRow(const Sample* inRow, int cols, Sample maxval, FormatCode format, bool brightmax,
              const BrightnessMap& brightnessMap, const HueFactors* hueFactors, Sample* outRow,
              TessOutput* out);

// remapRow for a row of byte samples: through byteMap on the way out, or, with hue factors,
// remapped into outRow first.
void remapByteRow(const std::uint8_t* inRow, int cols, Sample maxval, FormatCode format,
                  bool brightmax, const ByteMap& byteMap, const HueFactors* hueFactors,
                  std::uint8_t* outRow, TessOutput* out);
