// What the black and white values mean for an image, counted from its histogram.

#include <cstdint>

#include "image/image.h"
#include "stretch/histogram.h"
#include "stretch/stretch.h"

namespace {

// The pixels of hist, and those whose entry of the map is 0 or maxval, into report: a table
// loop, kept out of line for the reason fuzz/table_loops.txt gives.
[[gnu::noinline]] void countEnds(const Histogram& hist, const BrightnessMap& map, Sample maxval,
                                 Sample low, Sample high, LevelsReport& report) {
  for (Sample b = 0; b <= maxval; ++b) {
    report.pixels += hist[b];
    if (map[b] == low) report.toBlack += hist[b];
    if (map[b] == high) report.toWhite += hist[b];
  }
}

}  // namespace

LevelsReport reportLevels(const Histogram& hist, Sample maxval, std::uint32_t black,
                          std::uint32_t white, const OutputRange& range, BrightnessMap& map,
                          double midtones) {
  // The map itself decides, not a rule about the ends: the black value maps to 0 only when the
  // range is wide, entries just below the white value may already reach maxval, and equal ends
  // keep their value.
  buildBrightnessMap(black, white, maxval, range, map);
  applyMidtones(midtones, range.low, range.high, maxval, map);
  LevelsReport report;
  countEnds(hist, map, maxval, range.low, range.high, report);
  return report;
}
