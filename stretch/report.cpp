// What the black and white values mean for an image, counted from its histogram.

#include <cstdint>

#include "image/image.h"
#include "stretch/histogram.h"
#include "stretch/stretch.h"

namespace {

// Counts the pixels of the histogram into the report, and among them those that the map takes to
// the low and to the high end of the output range. The loop stays out of line for the reason
// that fuzz/table_loops.txt gives.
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
  // The pixels are counted from the map itself rather than by a rule about the levels: the black
  // level maps to 0 only when the range is wide, entries just below the white level may already
  // reach maxval, and equal levels keep their value.
  buildBrightnessMap(black, white, maxval, range, map);
  applyMidtones(midtones, range.low, range.high, maxval, map);
  LevelsReport report;
  countEnds(hist, map, maxval, range.low, range.high, report);
  return report;
}
