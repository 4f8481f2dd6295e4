// The first pass: the brightness histogram of the whole raster, and the black and white values
// found in it.

#include <cstdint>
#include <memory>

#include "image/image.h"
#include "stretch/histogram.h"
#include "stretch/stretch.h"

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
                      CommandLine cmdline, std::uint32_t* black, std::uint32_t* white,
                      EndReport* report) {
  // The row buffer is also the scratch room of tessReadSampleBytes.
  OwnedRow row(tessAllocRow(cols, sizeof(Pixel)));
  Sample* samples = pixelSamples(row.get());
  auto* scratch = reinterpret_cast<std::uint8_t*>(samples);
  // Only entries 0..maxval of these tables (2.5 MiB in all) are cleared and used; the rest is
  // left unwritten, so that a run costs what its maxval needs.
  auto lanes = std::make_unique_for_overwrite<HistogramLanes>();
  clearHistogramLanes(*lanes, maxval);
  const bool brightmax = cmdline.brightmax != 0;
  const ImageHeader image{cols, rows, maxval, format};
  if (hasByteSamples(image)) {
    for (int r = 0; r < rows; ++r) {
      const std::uint8_t* bytes = tessReadSampleBytes(input, scratch, image);
      accumulateByteHistogram(bytes, image, brightmax, *lanes);
    }
  } else {
    for (int r = 0; r < rows; ++r) {
      tessReadSamples(input, samples, image);
      accumulateHistogram(samples, image, brightmax, *lanes);
    }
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
  if (report != nullptr && *white >= *black) *report = reportEnds(*hist, maxval, *black, *white);
}
