// The first pass: the brightness histogram of the whole raster, and the black and white values
// found in it.

#include <algorithm>
#include <cstdint>
#include <cstdio>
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
void countRaster(TessStream* input, const RowLayout& layout, const Counting& counting,
                 std::uint8_t* scratch, HistogramLanes& lanes) {
  clearHistogramLanes(lanes, layout.image.maxval, counting);
  for (int r = 0; r < layout.image.rows; ++r) {
    countRow(tessReadLayoutRow(input, scratch, layout), layout, counting, lanes);
  }
}

}  // namespace

OwnedTable<std::uint8_t[]> allocateRowBuffer(const RowLayout& layout, std::size_t bytes) {
  char what[40];
  std::snprintf(what, sizeof what, "a row of %d pixels", layout.image.cols);
  // A buffer of rows of samples is aligned for them, as any allocation is.
  return tessAllocateTables<std::uint8_t>(std::max<std::size_t>(bytes, 1), what);
}

void computeEndValues(TessStream* input, const RowLayout& layout, const CommandLine& cmdline,
                      ImageEnds* ends, StretchTables* tables) {
  const std::uint64_t rasterPos = tessTell(input);
  OwnedTable<std::uint8_t[]> row = allocateRowBuffer(layout, layout.bytes);
  const bool colour = layout.colours == 3;
  Counting counting;
  counting.brightmax = cmdline.brightmax != 0;
  counting.perChannel = cmdline.perchannel != 0 && colour;
  // Fully transparent pixels are left out: their colour cannot be seen, and is often a fill of
  // black that would otherwise decide the black value.
  counting.skipTransparent = layout.alpha;
  counting.channelPairs = counting.perChannel && layout.form == RowForm::bytes &&
                          layout.depth == 3 &&
                          static_cast<std::uint64_t>(layout.image.cols) *
                                  static_cast<std::uint64_t>(layout.image.rows) >=
                              kChannelPairPixels;
  // Only entries 0..maxval of these tables (1.1 MiB in all) are cleared and used; the rest is
  // left unwritten, so that a run costs what its maxval needs.
  OwnedTable<HistogramLanes> ownLanes;
  HistogramLanes* lanes =
      tableOf(tables, &StretchTables::lanes, ownLanes, "the histogram counters");
  countRaster(input, layout, counting, row.get(), *lanes);
  OwnedTable<Histogram> ownHist;
  Histogram* hist = tableOf(tables, &StretchTables::hist, ownHist, "the histogram");
  const Sample maxval = layout.image.maxval;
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
    countRaster(input, layout, counting, row.get(), *lanes);
    total = mergeChannel(0);
  }
  row.reset();

  const bool report = cmdline.verbose != 0;
  *ends = ImageEnds{};
  ends->count = counting.perChannel ? 3 : 1;
  OwnedTable<BrightnessMap> ownMap;
  BrightnessMap* reportMap = report ? tableOf(tables, &StretchTables::reportMap, ownMap,
                                              "the brightness map of the report")
                                    : nullptr;
  for (int c = 0; c < ends->count; ++c) {
    if (c > 0) mergeChannel(c);
    ChannelEnds& end = ends->channel[c];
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
}
