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

namespace {

// Reads the rows of the raster from the input's position and counts them as counting says.
void countRaster(TessStream* input, const ImageHeader& image, const Counting& counting,
                 Sample* samples, HistogramLanes& lanes) {
  clearHistogramLanes(lanes, image.maxval, counting);
  if (hasPackedBits(image)) {
    auto* scratch = reinterpret_cast<std::uint8_t*>(samples);
    for (int r = 0; r < image.rows; ++r) {
      accumulateBitHistogram(tessReadBitRow(input, scratch, image), image, lanes);
    }
  } else if (hasPlainBits(image)) {
    auto* scratch = reinterpret_cast<std::uint8_t*>(samples);
    for (int r = 0; r < image.rows; ++r) {
      accumulateDigitHistogram(tessReadDigitRow(input, scratch, image), image, lanes);
    }
  } else if (hasByteSamples(image)) {
    // The row buffer is also the scratch room of tessReadSampleBytes.
    auto* scratch = reinterpret_cast<std::uint8_t*>(samples);
    for (int r = 0; r < image.rows; ++r) {
      accumulateByteHistogram(tessReadSampleBytes(input, scratch, image), image, counting, lanes);
    }
  } else {
    for (int r = 0; r < image.rows; ++r) {
      tessReadSamples(input, samples, image);
      accumulateHistogram(samples, image, counting, lanes);
    }
  }
}

}  // namespace

ImageEnds computeImageEnds(TessStream* input, const ImageHeader& image, const CommandLine& cmdline,
                           bool report, StretchTables* tables) {
  const std::uint64_t rasterPos = tessTell(input);
  OwnedRow row(tessAllocRow(image.cols, rowPixelBytes(image)));
  Sample* samples = pixelSamples(row.get());
  Counting counting;
  counting.brightmax = cmdline.brightmax != 0;
  counting.perChannel = cmdline.perchannel != 0 && isColorImage(image);
  // Fully transparent pixels are left out: their colour cannot be seen, and is often a fill of
  // black that would otherwise decide the black value.
  counting.skipTransparent = hasAlpha(image);
  counting.channelPairs =
      counting.perChannel && hasByteSamples(image) && pixelDepth(image) == 3 &&
      static_cast<std::uint64_t>(image.cols) * static_cast<std::uint64_t>(image.rows) >=
          kChannelPairPixels;
  // Only entries 0..maxval of these tables (1.1 MiB in all) are cleared and used; the rest is
  // left unwritten, so that a run costs what its maxval needs.
  OwnedTable<HistogramLanes> ownLanes;
  HistogramLanes* lanes =
      tableOf(tables, &StretchTables::lanes, ownLanes, "the histogram counters");
  countRaster(input, image, counting, samples, *lanes);
  OwnedTable<Histogram> ownHist;
  Histogram* hist = tableOf(tables, &StretchTables::hist, ownHist, "the histogram");
  const Sample maxval = image.maxval;
  // Each merge gives the pixels counted, the same for every channel.
  auto mergeChannel = [&](int channel) {
    return counting.perChannel ? mergeChannelLanes(*lanes, maxval, channel, *hist)
                               : mergeHistogramLanes(*lanes, maxval, *hist);
  };
  std::uint64_t total = mergeChannel(0);
  if (total == 0) {
    // Every pixel is transparent: then none is left out, and the raster is counted again.
    counting.skipTransparent = false;
    tessSeek(input, rasterPos);
    countRaster(input, image, counting, samples, *lanes);
    total = mergeChannel(0);
  }
  row.reset();

  ImageEnds ends;
  ends.count = counting.perChannel ? 3 : 1;
  OwnedTable<BrightnessMap> ownMap;
  BrightnessMap* reportMap = report ? tableOf(tables, &StretchTables::reportMap, ownMap,
                                              "the brightness map of the report")
                                    : nullptr;
  for (int c = 0; c < ends.count; ++c) {
    if (c > 0) mergeChannel(c);
    ChannelEnds& end = ends.channel[c];
    end.black = cmdline.bvalueSpec ? cmdline.bvalue
                                   : computeBottomPercentile(
                                         *hist, maxval, percentileCount(total, cmdline.bpercent));
    end.white = cmdline.wvalueSpec
                    ? cmdline.wvalue
                    : computeTopPercentile(*hist, maxval, percentileCount(total, cmdline.wpercent));
    if (report && end.white >= end.black) {
      end.report = reportEnds(*hist, maxval, end.black, end.white, *reportMap);
    }
  }
  return ends;
}

void computeEndValues(TessStream* input, int cols, int rows, Sample maxval, FormatCode format,
                      CommandLine cmdline, std::uint32_t* black, std::uint32_t* white,
                      EndReport* report) {
  cmdline.perchannel = 0;
  const ImageEnds ends =
      computeImageEnds(input, ImageHeader{cols, rows, maxval, format}, cmdline, report != nullptr);
  *black = ends.channel[0].black;
  *white = ends.channel[0].white;
  if (report != nullptr && *white >= *black) *report = ends.channel[0].report;
}
