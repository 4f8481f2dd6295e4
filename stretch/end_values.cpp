// The first pass: the histogram of the whole raster, and the black and white levels settled from
// it.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "image/image.h"
#include "stretch/counted.h"
#include "stretch/histogram.h"
#include "stretch/statistics.h"
#include "stretch/stretch.h"

std::uint64_t percentileCount(std::uint64_t total, float percent) {
  double count = (static_cast<double>(total) * static_cast<double>(percent)) / 100.0;
  if (!(count > 0.0)) return 0;
  // A total beyond 2^53 is rounded in double, which could take the count past the total itself.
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

bool needsMedian(const CommandLine& cmdline) {
  return cmdline.bmadSpec || cmdline.wmadSpec || cmdline.targetmedianSpec;
}

MidtonesOrigin midtonesOriginOf(const CommandLine& cmdline) {
  if (cmdline.targetmedianSpec) return MidtonesOrigin::target;
  if (cmdline.midtonesSpec) return MidtonesOrigin::given;
  return MidtonesOrigin::none;
}

void settleTargetMidtones(ChannelLevels& ends, Sample maxval, const CommandLine& cmdline) {
  if (!cmdline.targetmedianSpec) return;
  // Where the linear map puts the median, computed as buildBrightnessMap does.
  const std::uint64_t m = ends.median;
  std::uint64_t y = m;
  if (m < ends.black) {
    y = 0;
  } else if (m > ends.white) {
    y = maxval;
  } else if (ends.white > ends.black) {
    y = std::min<std::uint64_t>(maxval, (maxval / 2 + (m - ends.black) * maxval) /
                                            (std::uint64_t{ends.white} - ends.black));
  }
  ends.medianAt =
      shareOfRange(static_cast<std::uint32_t>(std::min<std::uint64_t>(y, maxval)), 0, maxval);
  ends.midtones = targetMidtones(ends.medianAt, cmdline.targetmedian);
}

namespace {

// Returns the levels of one channel (or of the brightness) from its histogram, each level given
// or found by the command line's rule, and what they mean when a map for the report is given.
ChannelLevels settleLevels(const Histogram& hist, Sample maxval, std::uint64_t total,
                           const CommandLine& cmdline, const GivenLevels* given, int channel,
                           BrightnessMap* reportMap) {
  ChannelLevels end;
  const auto c = static_cast<std::size_t>(channel);
  if (needsMedian(cmdline)) {
    end.median = computeMedian(hist, maxval, total);
    end.mad = computeMad(hist, maxval, total, end.median);
  }
  if (cmdline.bsigmaSpec || cmdline.wsigmaSpec) {
    const Moments moments = computeMoments(hist, maxval, total);
    end.mean = moments.mean;
    end.sd = moments.sd;
  }
  const Moments moments{end.mean, end.sd};
  if (given != nullptr) {
    end.black = given->black[c];
    end.white = given->white[c];
    if (given->midtonesCount > 0) end.midtones = given->midtones[c];
  } else {
    if (cmdline.bvalueSpec) {
      end.black = cmdline.bvalue;
    } else if (cmdline.bmadSpec) {
      end.black = madBlackLevel(end.median, end.mad, cmdline.bmad, maxval);
    } else if (cmdline.bsigmaSpec) {
      end.black = sigmaBlackLevel(moments, cmdline.bsigma, maxval);
    } else {
      end.black = computeBottomPercentile(hist, maxval, percentileCount(total, cmdline.bpercent));
    }
    if (cmdline.wvalueSpec) {
      end.white = cmdline.wvalue;
    } else if (cmdline.wmaxval) {
      end.white = maxval;
    } else if (cmdline.wmadSpec) {
      end.white = madWhiteLevel(end.median, end.mad, cmdline.wmad, maxval);
    } else if (cmdline.wsigmaSpec) {
      end.white = sigmaWhiteLevel(moments, cmdline.wsigma, maxval);
    } else {
      end.white = computeTopPercentile(hist, maxval, percentileCount(total, cmdline.wpercent));
    }
    if (cmdline.midtonesSpec) end.midtones = cmdline.midtones;
    settleTargetMidtones(end, maxval, cmdline);
  }
  if (reportMap != nullptr && end.white >= end.black) {
    end.report = reportLevels(hist, maxval, end.black, end.white, outputRangeOf(cmdline, maxval),
                              *reportMap, end.midtones);
  }
  return end;
}

// Records what the image's levels hold besides the black and white levels: whether the median is
// settled, and where the midtones value comes from.
void describeEnds(const CommandLine& cmdline, const GivenLevels* given, ImageLevels& ends) {
  ends.hasMedian = needsMedian(cmdline);
  ends.midtonesOrigin = midtonesOriginOf(cmdline);
  ends.midtonesCount = ends.midtonesOrigin == MidtonesOrigin::given ? 1 : ends.count;
  if (given != nullptr && given->midtonesCount > 0) {
    ends.midtonesOrigin = MidtonesOrigin::given;
    ends.midtonesCount = given->midtonesCount == 3 ? ends.count : 1;
  }
}

// Adds entries 0..maxval of one histogram into another. The loop is kept out of line so that the
// fuzz build can leave it out of its checks (fuzz/table_loops.txt says why).
[[gnu::noinline]] void addHistogram(const Histogram& add, Sample maxval, Histogram& hist) {
  for (Sample b = 0; b <= maxval; ++b) hist[b] += add[b];
}

}  // namespace

RowLayout choosePassLayout(const RowLayout& layout) {
  const FormatCode format = layout.image.format;
  if ((format != kPlainPgm && format != kPlainPpm) || layout.image.maxval > 255) return layout;
  RowLayout bytes = layout;
  bytes.form = RowForm::bytes;
  bytes.bytes = rowBytesInForm(bytes, RowForm::bytes);
  return bytes;
}

OwnedTable<std::uint8_t[]> allocateRowBuffer(const RowLayout& layout, std::size_t bytes) {
  char what[40];
  std::snprintf(what, sizeof what, "a row of %d pixels", layout.image.cols);
  // Every allocation is aligned for any type, so a buffer for rows of samples is too.
  return tessAllocateTables<std::uint8_t>(std::max<std::size_t>(bytes, 1), what);
}

void computeEndValues(TessStream* input, const RowLayout& imageLayout, const CommandLine& cmdline,
                      ImageLevels* ends, StretchTables* tables, const FirstPassOptions& options) {
  const RowLayout layout = choosePassLayout(imageLayout);
  const bool selecting = selectsPixels(cmdline);
  OwnedTable<std::uint8_t[]> row;
  if (!selecting) row = allocateRowBuffer(layout, layout.bytes);
  const Counting counting =
      chooseCounting(layout, cmdline.brightmax != 0, cmdline.perchannel != 0, selecting);
  const bool byExclusion = counting.byExclusion;
  // Only entries 0..maxval of these tables (1.1 MiB in all) are cleared and used. The rest is
  // never written, so that a run costs what its maxval needs.
  OwnedTable<HistogramLanes> ownLanes;
  HistogramLanes* lanes =
      tableOf(tables, &StretchTables::lanes, ownLanes, "the histogram counters");
  clearHistogramLanes(*lanes, layout.image.maxval, counting);
  // An image whose every pixel is transparent counts them all. Until a row shows an opaque pixel,
  // every pixel is counted a second time, in lanes of their own, which serve if no pixel is
  // opaque. This way the raster is read only once, which a pipe needs.
  OwnedTable<HistogramLanes> ownAllLanes;
  HistogramLanes* allLanes = nullptr;
  Counting countingAll = counting;
  countingAll.skipTransparent = false;
  if (layout.alpha && !byExclusion) {
    allLanes = tableOf(tables, &StretchTables::allLanes, ownAllLanes,
                       "the histogram counters of every pixel");
    clearHistogramLanes(*allLanes, layout.image.maxval, countingAll);
  }
  PixelTally tally;
  OwnedTable<HistogramLanes> ownIgnoredLanes;
  ExcludedHistograms excluded;
  int way = 0;
  if (selecting) {
    // For the same reason, the ignored pixels are counted a second time in lanes of their own
    // while no pixel has counted, and so are the transparent ones, in the lanes of every pixel.
    SelectionLanes ways;
    ways.lanes[0] = lanes;
    if (cmdline.ignoreCount > 0 && !byExclusion) {
      ways.lanes[1] = tableOf(tables, &StretchTables::ignoredLanes, ownIgnoredLanes,
                              "the histogram counters of the ignored pixels");
      clearHistogramLanes(*ways.lanes[1], layout.image.maxval, counting);
    }
    ways.lanes[2] = allLanes;
    way = countSelectedPixels(input, layout, cmdline, options.mask, counting, ways, &excluded,
                              &tally);
    if (!excluded.used) lanes = ways.lanes[way];
    allLanes = nullptr;
  }
  for (int r = 0; !selecting && r < layout.image.rows; ++r) {
    const std::uint8_t* pixels = tessReadLayoutRow(input, row.get(), layout);
    countRow(pixels, layout, counting, *lanes);
    if (allLanes != nullptr) {
      countRow(pixels, layout, countingAll, *allLanes);
      if (hasOpaquePixel(pixels, layout)) allLanes = nullptr;
    }
  }
  row.reset();
  OwnedTable<Histogram> ownHist;
  Histogram* hist = tableOf(tables, &StretchTables::hist, ownHist, "the histogram");
  const Sample maxval = layout.image.maxval;
  if (allLanes != nullptr) lanes = allLanes;  // no pixel was opaque
  // Each merge returns the number of pixels counted, which is the same for every channel.
  auto mergeChannel = [&](int channel) {
    return counting.perChannel ? mergeChannelLanes(*lanes, maxval, channel, *hist)
                               : mergeHistogramLanes(*lanes, maxval, *hist);
  };
  std::uint64_t total = mergeChannel(0);
  if (excluded.used) total -= subtractExcluded(excluded, way, maxval, *hist);

  *ends = ImageLevels{};
  ends->count = counting.perChannel ? 3 : 1;
  ends->pixels = total;
  ends->tally = tally;
  OwnedTable<BrightnessMap> ownMap;
  BrightnessMap* reportMap = options.report ? tableOf(tables, &StretchTables::reportMap, ownMap,
                                                      "the brightness map of the report")
                                            : nullptr;
  JointHistograms* joint = options.joint;
  if (joint != nullptr && joint->count == 0) {
    joint->count = ends->count;
    joint->maxval = maxval;
    for (int c = 0; c < joint->count; ++c) {
      joint->hist[c] = tessAllocateTable<Histogram>("the histograms of the stream");
      std::fill(joint->hist[c]->begin(), joint->hist[c]->begin() + maxval + 1, 0);
    }
  }
  describeEnds(cmdline, options.given, *ends);
  JointHistograms* counted = options.counted;
  if (counted != nullptr) {
    counted->count = ends->count;
    counted->maxval = maxval;
    counted->pixels = total;
    for (int c = 0; c < counted->count; ++c) {
      if (counted->hist[c] == nullptr) {
        counted->hist[c] = tessAllocateTable<Histogram>("the histograms of the image");
      }
    }
  }
  for (int c = 0; c < ends->count; ++c) {
    if (c > 0) mergeChannel(c);
    ends->channel[c] = settleLevels(*hist, maxval, total, cmdline, options.given, c, reportMap);
    if (joint != nullptr) addHistogram(*hist, maxval, *joint->hist[c]);
    if (counted != nullptr) std::copy_n(hist->begin(), maxval + 1, counted->hist[c]->begin());
  }
  if (joint != nullptr) joint->pixels += total;
}

ImageLevels computeJointEndValues(const JointHistograms& joint, const CommandLine& cmdline,
                                  bool report, StretchTables* tables) {
  ImageLevels ends;
  ends.count = joint.count;
  ends.pixels = joint.pixels;
  OwnedTable<BrightnessMap> ownMap;
  BrightnessMap* reportMap = report ? tableOf(tables, &StretchTables::reportMap, ownMap,
                                              "the brightness map of the report")
                                    : nullptr;
  describeEnds(cmdline, nullptr, ends);
  for (int c = 0; c < joint.count; ++c) {
    ends.channel[c] =
        settleLevels(*joint.hist[c], joint.maxval, joint.pixels, cmdline, nullptr, c, reportMap);
  }
  return ends;
}
