// The brightness histogram while the first pass counts it.
#pragma once

#include <array>
#include <cstdint>

#include "image/image.h"

// Pixel counts by brightness, entries 0..maxval in use. 64-bit, so that no image overflows them.
using Histogram = std::array<std::uint64_t, kMaxMaxval + 1>;

// Several counters for each brightness, which neighbouring pixels increment in turn, so that a
// run of one brightness (the rule in low-contrast images) does not make each increment wait
// for the one before.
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

// Counts the brightness of each of the image.cols pixels of a row of samples.
void accumulateHistogram(const Sample* row, const ImageHeader& image, bool brightmax,
                         HistogramLanes& lanes);

// Counts the brightness of each of the image.cols pixels of a row of byte samples.
void accumulateByteHistogram(const std::uint8_t* row, const ImageHeader& image, bool brightmax,
                             HistogramLanes& lanes);

// The counts of all lanes, entries 0..maxval.
void mergeHistogramLanes(const HistogramLanes& lanes, Sample maxval, Histogram& hist);
