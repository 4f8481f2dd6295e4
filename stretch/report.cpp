// What the black and white values mean for an image, counted from its histogram.

#include <cstdint>
#include <memory>

#include "image/image.h"
#include "stretch/histogram.h"
#include "stretch/stretch.h"

EndReport reportEnds(const Histogram& hist, Sample maxval, std::uint32_t black,
                     std::uint32_t white) {
  // The map itself decides, not a rule about the ends: the black value maps to 0 only when the
  // range is wide, entries just below the white value may already reach maxval, and equal ends
  // keep their value.
  auto map = tessAllocateTable<BrightnessMap>("the brightness map of the report");
  buildBrightnessMap(black, white, maxval, *map);
  EndReport report;
  for (Sample b = 0; b <= maxval; ++b) {
    report.pixels += hist[b];
    if ((*map)[b] == 0) report.toBlack += hist[b];
    if ((*map)[b] == maxval) report.toWhite += hist[b];
  }
  return report;
}
