// The first pass: the brightness histogram and the black and white values.

#include <algorithm>
#include <cstdint>
#include <memory>

#include "image/image.h"
#include "stretch/stretch.h"

namespace {

template <typename BrightnessOf>
void countInLanes(const Pixel* row, int cols, HistogramLanes& lanes, BrightnessOf brightnessOf) {
  int i = 0;
  for (; i + kHistogramLanes <= cols; i += kHistogramLanes) {
    for (int k = 0; k < kHistogramLanes; ++k) ++lanes[k][brightnessOf(row[i + k])];
  }
  for (; i < cols; ++i) ++lanes[0][brightnessOf(row[i])];
}

}  // namespace

void clearHistogramLanes(HistogramLanes& lanes, Sample maxval) {
  for (Histogram& lane : lanes) std::fill(lane.begin(), lane.begin() + maxval + 1, 0);
}

void accumulateHistogram(const Pixel* row, int cols, FormatCode format, bool brightmax,
                         HistogramLanes& lanes) {
  if (!isColorFormat(format)) {
    countInLanes(row, cols, lanes, [](const Pixel& p) { return p.blue; });
  } else if (brightmax) {
    countInLanes(row, cols, lanes,
                 [](const Pixel& p) { return pixelBrightness(p, kRawPpm, true); });
  } else {
    countInLanes(row, cols, lanes,
                 [](const Pixel& p) { return pixelBrightness(p, kRawPpm, false); });
  }
}

void mergeHistogramLanes(const HistogramLanes& lanes, Sample maxval, Histogram& hist) {
  for (Sample b = 0; b <= maxval; ++b) {
    std::uint64_t sum = 0;
    for (const Histogram& lane : lanes) sum += lane[b];
    hist[b] = sum;
  }
}

std::uint64_t percentileCount(std::uint64_t total, float percent) {
  double count = (static_cast<double>(total) * static_cast<double>(percent)) / 100.0;
  if (!(count > 0.0)) return 0;
  // Rounding of a total beyond 2^53 could carry the count past the total itself.
  if (count >= static_cast<double>(total)) return total;
  return static_cast<std::uint64_t>(count);
}

std::uint32_t computeBottomPercentile(const Histogram& hist, Sample maxval, std::uint64_t total) {
  std::uint32_t index = 0;
  std::uint64_t sum = hist[0];
  while (sum < total) {
    if (index == maxval) {
      tessError(
          "Internal error: computeBottomPercentile() receiveda 'total' value greater than the "
          "sum of the hist[]values");
    }
    ++index;
    sum += hist[index];
  }
  return index;
}

std::uint32_t computeTopPercentile(const Histogram& hist, Sample maxval, std::uint64_t total) {
  std::uint32_t index = maxval;
  std::uint64_t sum = hist[maxval];
  while (sum < total) {
    if (index == 0) {
      tessError(
          "Internal error: computeTopPercentile() received a 'total' value greater than the sum "
          "of the hist[] values");
    }
    --index;
    sum += hist[index];
  }
  return index;
}

void computeEndValues(TessStream* input, int cols, int rows, Sample maxval, FormatCode format,
                      CommandLine cmdline, std::uint32_t* black, std::uint32_t* white) {
  OwnedRow row(tessAllocRow(cols, sizeof(Pixel)));
  // Only entries 0..maxval of these tables (2.5 MiB in all) are cleared and used; the rest is
  // left unwritten, so that a run costs what its maxval needs.
  auto lanes = std::make_unique_for_overwrite<HistogramLanes>();
  clearHistogramLanes(*lanes, maxval);
  for (int r = 0; r < rows; ++r) {
    tessReadRow(input, row.get(), cols, maxval, format);
    accumulateHistogram(row.get(), cols, format, cmdline.brightmax != 0, *lanes);
  }
  row.reset();
  auto hist = std::make_unique_for_overwrite<Histogram>();
  mergeHistogramLanes(*lanes, maxval, *hist);

  std::uint64_t total = static_cast<std::uint64_t>(cols) * static_cast<std::uint64_t>(rows);
  *black = cmdline.bvalueSpec
               ? cmdline.bvalue
               : computeBottomPercentile(*hist, maxval, percentileCount(total, cmdline.bpercent));
  *white = cmdline.wvalueSpec
               ? cmdline.wvalue
               : computeTopPercentile(*hist, maxval, percentileCount(total, cmdline.wpercent));
}
