// The storage of the histogram while it is counted: lanes of 32-bit counters, emptied into
// 64-bit totals before they could overflow, and merged into one histogram at the end.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>

#include "image/image.h"
#include "stretch/histogram.h"

namespace {

// The two pair tables used with channelPairs: one of red and green pairs, and one of the blues
// of two neighbouring pixels. For each table, the channel of the first (low) byte of its pairs
// and the channel of the second (high) byte.
constexpr std::size_t kPairTables = 2;
constexpr int kLowChannel[kPairTables] = {0, 2};
constexpr int kHighChannel[kPairTables] = {1, 2};

// Returns how many entries of the counts the chosen way of counting may use.
std::size_t countsInUse(const HistogramLanes& lanes) {
  const std::size_t values = kHistogramLanes * (lanes.maxval + std::size_t{2});
  if (lanes.valuePairs) return std::max(values, kPairEntries);
  return lanes.channelPairs ? std::max(values, kPairTables * kPairEntries) : values;
}

// With valuePairs, adds the counts of the values that the table of pairs holds, for both pixels
// of each pair, into entries 0..maxval of the given counts.
template <typename Count>
[[gnu::noinline]] void addValuePairCounts(const HistogramLanes& lanes, Count* into) {
  const std::size_t top = std::min<std::size_t>(lanes.maxval, 255);
  // Row s holds the pairs whose second pixel is s, and column f those whose first pixel is f.
  for (std::size_t s = 0; s <= top; ++s) {
    const std::uint32_t* row = lanes.counts.data() + 256 * s;
    Count sum = 0;
    for (std::size_t f = 0; f <= top; ++f) {
      sum += row[f];
      into[f] += row[f];
    }
    into[s] += sum;
  }
}

// With channelPairs, adds the counts of one channel (0, 1 or 2) that the pair tables hold into
// entries 0..maxval of the given counts: the columns of a table whose low bytes belong to that
// channel, and the rows of a table whose high bytes do. Returns the number of samples added.
template <typename Count>
std::uint64_t addPairCounts(const HistogramLanes& lanes, int channel, Count* into) {
  const std::size_t top = std::min<std::size_t>(lanes.maxval, 255);
  std::uint64_t total = 0;
  for (std::size_t t = 0; t < kPairTables; ++t) {
    const bool low = kLowChannel[t] == channel;
    const bool high = kHighChannel[t] == channel;
    if (!low && !high) continue;
    const std::uint32_t* pairs = lanes.counts.data() + t * kPairEntries;
    // Row h holds the pairs whose high byte is h, and column l those whose low byte is l.
    for (std::size_t h = 0; h <= top; ++h) {
      const std::uint32_t* row = pairs + 256 * h;
      Count sum = 0;
      for (std::size_t l = 0; l <= top; ++l) sum += row[l];
      if (low) {
        total += sum;
        for (std::size_t l = 0; l <= top; ++l) into[l] += row[l];
      }
      if (high) {
        total += sum;
        into[h] += sum;
      }
    }
  }
  return total;
}

// Returns the lane of 32-bit counts to which the given byte lane belongs.
std::size_t countsLaneOf(const HistogramLanes& lanes, int byteLane) {
  return static_cast<std::size_t>(lanes.perChannel ? byteLane / 2 : byteLane % kHistogramLanes);
}

// Adds the 16-bit counter of each value b in 0..top to into[b * stride], and returns the sum of
// them all. The loop stays out of line for the reason that copyLaneCounts gives.
[[gnu::noinline]] std::uint64_t addWordCounts(const HistogramLanes& lanes, std::size_t top,
                                              std::uint64_t* into, std::size_t stride) {
  std::uint64_t total = 0;
  for (std::size_t b = 0; b <= top; ++b) {
    into[b * stride] += lanes.wordCounts[b];
    total += lanes.wordCounts[b];
  }
  return total;
}

// Adds every 32-bit counter into the 64-bit totals and empties it.
void emptyCounts(HistogramLanes& lanes) {
  const std::size_t entries = kHistogramLanes * (lanes.maxval + 2);
  if (lanes.totals == nullptr) {
    lanes.totals = tessAllocateTable<LaneTotals>("the histogram totals");
    std::fill(lanes.totals->begin(), lanes.totals->begin() + entries, 0);
  }
  LaneTotals& totals = *lanes.totals;
  if (lanes.valuePairs) {
    std::uint64_t counts[256] = {};
    addValuePairCounts(lanes, counts);
    for (std::size_t b = 0; b <= lanes.maxval && b < 256; ++b) {
      totals[b * kHistogramLanes] += counts[b];
    }
  } else if (lanes.channelPairs) {
    for (int channel = 0; channel < 3; ++channel) {
      std::uint64_t counts[256] = {};
      addPairCounts(lanes, channel, counts);
      for (std::size_t b = 0; b <= lanes.maxval && b < 256; ++b) {
        totals[b * kHistogramLanes + static_cast<std::size_t>(channel)] += counts[b];
      }
    }
  } else {
    for (std::size_t i = 0; i < entries; ++i) totals[i] += lanes.counts[i];
  }
  std::fill(lanes.counts.begin(), lanes.counts.begin() + countsInUse(lanes), 0);
  if (lanes.words) {
    addWordCounts(lanes, lanes.maxval, totals.data(), kHistogramLanes);
    std::fill(lanes.wordCounts.begin(), lanes.wordCounts.begin() + lanes.maxval + 1, 0);
  }
  const std::size_t leftOut = lanes.maxval + 1;
  for (int k = 0; k < kByteLanes; ++k) {
    const std::size_t lane = countsLaneOf(lanes, k);
    const auto& table = lanes.byteCounts[k];
    for (std::size_t b = 0; b <= lanes.maxval && b < kLeftOutByte; ++b) {
      totals[b * kHistogramLanes + lane] += table[b];
    }
    totals[leftOut * kHistogramLanes + lane] += table[kLeftOutByte];
    lanes.byteCounts[k].fill(0);
  }
  lanes.pending = 0;
}

// Sets hist[b], for each b in 0..top, to the sum of the kCount counters that start at
// counts[b * kHistogramLanes], and returns the sum of them all. The loop stays out of line for
// the reason that fuzz/table_loops.txt gives.
template <std::size_t kCount, typename Count>
[[gnu::noinline]] std::uint64_t copyLaneCounts(const Count* counts, std::size_t top,
                                               std::uint64_t* hist) {
  std::uint64_t total = 0;
  for (std::size_t b = 0; b <= top; ++b) {
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < kCount; ++k) sum += counts[b * kHistogramLanes + k];
    hist[b] = sum;
    total += sum;
  }
  return total;
}

// Adds table[b] to hist[b] for each b in 0..top, and returns the sum of them all.
[[gnu::noinline]] std::uint64_t addByteCounts(const std::uint32_t* table, std::size_t top,
                                              std::uint64_t* hist) {
  std::uint64_t total = 0;
  for (std::size_t b = 0; b <= top; ++b) {
    hist[b] += table[b];
    total += table[b];
  }
  return total;
}

// Sets entries 0..maxval of the histogram to the counts of lanes first..first + kCount - 1
// together: their 32-bit counters, the byte tables that belong to them, and their 64-bit totals.
// Returns the number of pixels counted there. Each kind of counter is added in a loop of its own
// over the entries, so that the 65536 entries of a 16-bit image cost a few instructions each.
template <std::size_t kCount>
std::uint64_t mergeLanes(HistogramLanes& lanes, Sample maxval, std::size_t first, Histogram& hist) {
  std::uint64_t total = 0;
  if (lanes.totals != nullptr) {
    // The image has so many pixels that its 32-bit counters were emptied into the totals
    // before. The rest of the counts go there as well, so that the totals hold every count.
    emptyCounts(lanes);
    total = copyLaneCounts<kCount>(lanes.totals->data() + first, maxval, hist.data());
  } else if (lanes.valuePairs) {
    std::memset(hist.data(), 0, sizeof hist[0] * (maxval + std::size_t{1}));
    addValuePairCounts(lanes, hist.data());
    total = std::accumulate(hist.begin(), hist.begin() + maxval + 1, std::uint64_t{0});
  } else if (lanes.channelPairs) {
    std::memset(hist.data(), 0, sizeof hist[0] * (maxval + std::size_t{1}));
    if (kCount == 1 && first < 3)
      total = addPairCounts(lanes, static_cast<int>(first), hist.data());
  } else {
    total = copyLaneCounts<kCount>(lanes.counts.data() + first, maxval, hist.data());
    // The 16-bit counters belong to lane 0, whose 32-bit counters hold their carries.
    if (lanes.words && first == 0) {
      total += addWordCounts(lanes, maxval, hist.data(), 1);
    }
  }
  const std::size_t bytes = std::min<std::size_t>(maxval, kLeftOutByte - 1);
  for (int j = 0; j < kByteLanes; ++j) {
    const std::size_t lane = countsLaneOf(lanes, j);
    if (lane < first || lane >= first + kCount) continue;
    total +=
        addByteCounts(lanes.byteCounts[static_cast<std::size_t>(j)].data(), bytes, hist.data());
  }
  return total;
}
}  // namespace

void clearHistogramLanes(HistogramLanes& lanes, Sample maxval, const Counting& counting) {
  // The counts are cleared with one memset, which a coverage-instrumented build (the fuzz
  // targets) also runs as one call; a loop would run 2^18 times for maxval 65535, with a
  // callback in each step.
  lanes.maxval = maxval;
  lanes.perChannel = counting.perChannel;
  lanes.channelPairs = counting.channelPairs;
  lanes.valuePairs = counting.valuePairs;
  lanes.words = maxval > 255;
  std::memset(lanes.counts.data(), 0, sizeof lanes.counts[0] * countsInUse(lanes));
  if (lanes.words) {
    std::memset(lanes.wordCounts.data(), 0, sizeof lanes.wordCounts[0] * (maxval + std::size_t{1}));
  }
  for (auto& table : lanes.byteCounts) table.fill(0);
  lanes.pending = 0;
  lanes.totals.reset();
}

void reserveCounts(HistogramLanes& lanes, std::uint64_t n) {
  if (lanes.pending + n > UINT32_MAX) emptyCounts(lanes);
  lanes.pending += n;
}

std::uint64_t mergeHistogramLanes(HistogramLanes& lanes, Sample maxval, Histogram& hist) {
  return mergeLanes<kHistogramLanes>(lanes, maxval, 0, hist);
}

std::uint64_t mergeChannelLanes(HistogramLanes& lanes, Sample maxval, int channel,
                                Histogram& hist) {
  return mergeLanes<1>(lanes, maxval, static_cast<std::size_t>(channel), hist);
}
