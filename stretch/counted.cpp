// The first pass by the rules of -ignore, -region and -mask: each pixel of a row is given the
// reason it does not count, if any, and the pixels of the region are counted into the lanes of
// each way of counting, those left out into the lanes' entry of the pixels left out.

#include "stretch/counted.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "image/image.h"
#include "stretch/brightness.h"
#include "stretch/histogram.h"
#include "stretch/stretch.h"

namespace {

// Why a pixel does not count, in the order in which the rules leave pixels out. Way of counting k
// counts the pixels whose class is at most k.
enum PixelClass : std::uint8_t { kCounts = 0, kIgnored = 1, kTransparent = 2, kOutside = 3 };
constexpr int kWays = 3;

// Returns a number of -region in pixels, for an image whose width or height is the size given.
std::uint64_t resolveNumber(const RegionNumber& number, int size) {
  if (!number.percent) return number.value;
  return std::uint64_t{number.value} * static_cast<std::uint64_t>(size) / 100;
}

// Reads the next row of the mask and sets, for each pixel, whether it counts: whether its sample
// is not 0.
void readMaskRow(const MaskRows& mask, std::uint8_t* keep) {
  const std::uint8_t* row = tessReadLayoutRow(mask.stream, mask.scratch, mask.layout);
  const auto cols = static_cast<std::size_t>(mask.layout.image.cols);
  switch (mask.layout.form) {
    case RowForm::bits:
      // A set bit is black, sample 0.
      for (std::size_t i = 0; i < cols; ++i) keep[i] = ((row[i / 8] >> (7 - i % 8)) & 1) == 0;
      return;
    case RowForm::digits:
      for (std::size_t i = 0; i < cols; ++i) keep[i] = row[i] == '0';
      return;
    case RowForm::bytes:
      for (std::size_t i = 0; i < cols; ++i) keep[i] = row[i] != 0;
      return;
    case RowForm::words:
      for (std::size_t i = 0; i < cols; ++i) keep[i] = (row[2 * i] | row[2 * i + 1]) != 0;
      return;
    case RowForm::samples: {
      const auto* samples = reinterpret_cast<const Sample*>(row);
      for (std::size_t i = 0; i < cols; ++i) keep[i] = samples[i] != 0;
      return;
    }
  }
}

// What the rows of one image are counted with.
struct RowCounting {
  const CommandLine* cmdline;
  const IgnoreTables* ignore;  // the values of -ignore, or nullptr without any
  const RowLayout* layout;
  const Counting* counting;
  PixelRect region;
  std::uint8_t* classes;  // a byte a pixel of a row
  Sample* values;         // kBrightnessBlock values
  std::uint8_t* bytes;    // kBrightnessBlock byte values
};

// Sets the class of each pixel of a row and adds the counts of the classes to the tally. The row
// may lie inside the region or outside it; when there is a mask, its row says which pixels it
// keeps.
template <typename SampleType>
void classifyRow(const SampleType* row, const RowCounting& rc, bool inside,
                 const std::uint8_t* keep, PixelTally& tally, std::uint64_t (&classCounts)[4]) {
  const RowLayout& layout = *rc.layout;
  const int cols = layout.image.cols;
  const int depth = layout.depth;
  const int colours = layout.colours;
  const int x0 = inside ? rc.region.x : cols;
  const int x1 = inside ? rc.region.x + rc.region.width : cols;
  std::uint8_t* classes = rc.classes;
  // Every pixel is first taken to count, or to be ignored where it matches; then the ones outside
  // the region or the mask, and the transparent ones, are marked so.
  if (rc.ignore != nullptr) {
    std::uint64_t matched = 0;
    if (colours == 1) {
      const std::uint16_t* fits = rc.ignore->fits.get();
      for (int i = 0; i < cols; ++i) {
        const auto match =
            static_cast<std::uint8_t>(fits[row[static_cast<std::ptrdiff_t>(i) * depth]] != 0);
        classes[i] = match;
        matched += match;
      }
    } else {
      for (int i = 0; i < cols; ++i) {
        const auto match = static_cast<std::uint8_t>(
            matchesTables(*rc.ignore, row + static_cast<std::ptrdiff_t>(i) * depth));
        classes[i] = match;
        matched += match;
      }
    }
    tally.matched += matched;
  } else {
    std::fill(classes, classes + cols, kCounts);
  }
  if (layout.alpha) {
    for (int i = x0; i < x1; ++i) {
      if (row[static_cast<std::ptrdiff_t>(i) * depth + depth - 1] == 0) classes[i] = kTransparent;
    }
  }
  if (keep != nullptr) {
    for (int i = x0; i < x1; ++i) {
      if (keep[i] == 0) classes[i] = kOutside;
    }
  }
  std::fill(classes, classes + x0, kOutside);
  std::fill(classes + x1, classes + cols, kOutside);
  std::uint64_t counts[4] = {};
  for (int i = x0; i < x1; ++i) ++counts[classes[i]];
  counts[kOutside] += static_cast<std::uint64_t>(cols - (x1 - x0));
  for (int c = 0; c < 4; ++c) classCounts[c] += counts[c];
}

// Counts the values of a number of pixels of the row, from the first one given, into the lanes of
// one way of counting. A pixel of a class above the way goes into the entry of the pixels left
// out.
template <typename Value>
void countValues(HistogramLanes& lanes, int way, const std::uint8_t* classes, const Value* values,
                 int n) {
  std::uint32_t* counts = lanes.counts.data();
  const std::size_t leftOut = lanes.maxval + std::size_t{1};
  for (int i = 0; i < n; ++i) {
    const std::size_t v = classes[i] > way ? leftOut : std::size_t{values[i]};
    ++counts[v * kHistogramLanes + static_cast<std::size_t>(i % kHistogramLanes)];
  }
}

// Counts the pixels of the region of a row into the lanes of each way that is still counted.
template <typename SampleType>
void countRegionOfRow(const SampleType* row, const RowCounting& rc, SelectionLanes& ways,
                      const bool (&active)[kWays]) {
  const RowLayout& layout = *rc.layout;
  const int depth = layout.depth;
  const int x0 = rc.region.x;
  const int x1 = rc.region.x + rc.region.width;
  for (int way = 0; way < kWays; ++way) {
    if (active[way]) reserveCounts(*ways.lanes[way], static_cast<std::uint64_t>(x1 - x0));
  }
  if (rc.counting->perChannel) {
    for (int i = x0; i < x1; ++i) {
      const SampleType* p = row + static_cast<std::ptrdiff_t>(i) * depth;
      for (int way = 0; way < kWays; ++way) {
        if (!active[way]) continue;
        std::uint32_t* counts = ways.lanes[way]->counts.data();
        const std::size_t leftOut = layout.image.maxval + std::size_t{1};
        const bool left = rc.classes[i] > way;
        for (std::size_t c = 0; c < 3; ++c) {
          ++counts[(left ? leftOut : std::size_t{p[c]}) * kHistogramLanes + c];
        }
      }
    }
    return;
  }
  for (int start = x0; start < x1; start += kBrightnessBlock) {
    const int n = std::min(kBrightnessBlock, x1 - start);
    const SampleType* block = row + static_cast<std::ptrdiff_t>(start) * depth;
    const std::uint8_t* classes = rc.classes + start;
    if (layout.colours == 1) {
      for (int i = 0; i < n; ++i) rc.values[i] = block[static_cast<std::ptrdiff_t>(i) * depth];
    } else if constexpr (sizeof(SampleType) == 1) {
      const auto readable =
          static_cast<std::size_t>(depth) * static_cast<std::size_t>(layout.image.cols - start);
      weighByteColours(block, n, depth, rc.counting->brightmax, rc.bytes, readable);
      for (int way = 0; way < kWays; ++way) {
        if (active[way]) countValues(*ways.lanes[way], way, classes, rc.bytes, n);
      }
      continue;
    } else {
      computeBrightness(block, n, partOfRow(layout, n), rc.counting->brightmax, rc.values);
    }
    for (int way = 0; way < kWays; ++way) {
      if (active[way]) countValues(*ways.lanes[way], way, classes, rc.values, n);
    }
  }
}

// Returns the byte offset of a pixel in a row of any form but bits.
std::size_t offsetOfPixel(const RowLayout& layout, int x) {
  const auto samples = static_cast<std::size_t>(x) * static_cast<std::size_t>(layout.depth);
  switch (layout.form) {
    case RowForm::words:
      return 2 * samples;
    case RowForm::samples:
      return samples * sizeof(Sample);
    default:
      return samples;
  }
}

// Loads the samples of a pixel of a row of any form but bits, alpha last.
inline void loadPixel(const std::uint8_t* row, const RowLayout& layout, std::size_t i,
                      Sample (&s)[kMaxPixelDepth]) {
  const auto depth = static_cast<std::size_t>(layout.depth);
  for (std::size_t c = 0; c < depth; ++c) {
    const std::size_t k = i * depth + c;
    switch (layout.form) {
      case RowForm::bytes:
        s[c] = row[k];
        break;
      case RowForm::words:
        s[c] = loadSampleWord(row + 2 * k);
        break;
      case RowForm::samples:
        s[c] = reinterpret_cast<const Sample*>(row)[k];
        break;
      default:  // digits: '1' is black, sample 0
        s[c] = row[k] == '0' ? 1 : 0;
        break;
    }
  }
}

// Returns the value that a pixel is counted under: its sample, or its brightness.
inline Sample valueOfPixel(const Sample (&s)[kMaxPixelDepth], int colours, bool brightmax) {
  if (colours == 1) return s[0];
  if (brightmax) return std::max({s[0], s[1], s[2]});
  return weighColour(s);
}

// The intervals of samples that the values of -ignore name, for scanning rows of bytes. A pixel
// can match only if one of its bytes lies in an interval, so a row without any such byte needs
// no closer look.
struct ByteIntervals {
  int count = 0;
  std::uint8_t low[3 * kMaxIgnoreSpecs];
  std::uint8_t width[3 * kMaxIgnoreSpecs];
};

ByteIntervals byteIntervalsOf(const CommandLine& cmdline) {
  ByteIntervals intervals;
  auto add = [&](Sample lo, Sample hi) {
    if (lo > 255) return;
    intervals.low[intervals.count] = static_cast<std::uint8_t>(lo);
    intervals.width[intervals.count] = static_cast<std::uint8_t>(std::min<Sample>(hi, 255) - lo);
    ++intervals.count;
  };
  for (int k = 0; k < cmdline.ignoreCount; ++k) {
    const IgnoreSpec& spec = cmdline.ignore[k];
    if (spec.kind == IgnoreKind::colour) {
      // Its red alone decides whether a pixel can match.
      add(spec.rgb[0], spec.rgb[0]);
    } else {
      add(spec.lo, spec.hi);
    }
  }
  return intervals;
}

// Whether any of the bytes lies in one of the intervals, in a loop that vectorises.
bool mayMatchBytes(const std::uint8_t* bytes, std::size_t count, const ByteIntervals& intervals) {
  for (int k = 0; k < intervals.count; ++k) {
    const std::uint8_t low = intervals.low[k];
    const std::uint8_t width = intervals.width[k];
    // One value is looked for by the C library's search, the fastest the machine has.
    if (width == 0) {
      if (std::memchr(bytes, low, count) != nullptr) return true;
      continue;
    }
    unsigned hit = 0;
    for (std::size_t i = 0; i < count; ++i) {
      hit |= static_cast<std::uint8_t>(bytes[i] - low) <= width ? 1u : 0u;
    }
    if (hit != 0) return true;
  }
  return false;
}

// Counts the pixels of columns from..to - 1 of a row that match a value of -ignore.
std::uint64_t countMatches(const std::uint8_t* row, const RowLayout& layout,
                           const IgnoreTables& ignore, const ByteIntervals& intervals, int from,
                           int to) {
  std::uint64_t matched = 0;
  Sample s[kMaxPixelDepth];
  if (layout.form == RowForm::bytes) {
    const std::uint8_t* p = row + offsetOfPixel(layout, from);
    const auto bytes = static_cast<std::size_t>(to - from) * static_cast<std::size_t>(layout.depth);
    if (!mayMatchBytes(p, bytes, intervals)) return 0;
    for (int i = from; i < to; ++i, p += layout.depth) matched += matchesTables(ignore, p) ? 1 : 0;
    return matched;
  }
  for (int i = from; i < to; ++i) {
    loadPixel(row, layout, static_cast<std::size_t>(i), s);
    matched += matchesTables(ignore, s) ? 1 : 0;
  }
  return matched;
}

// The first pass by exclusion over a row of bytes, columns from..to - 1: the pixels that do not
// count into excluded by their class, their classes into classCounts, and the matches into
// matched. Rows without a candidate for any reason are passed over.
void excludeBytePixels(const std::uint8_t* row, const RowLayout& layout, int from, int to,
                       const std::uint8_t* keep, const IgnoreTables* ignore,
                       const ByteIntervals& intervals, bool brightmax, ExcludedHistograms& excluded,
                       std::uint64_t (&classCounts)[4], std::uint64_t& matched) {
  const int depth = layout.depth;
  const std::size_t start = static_cast<std::size_t>(from) * static_cast<std::size_t>(depth);
  const std::size_t bytes = static_cast<std::size_t>(to - from) * static_cast<std::size_t>(depth);
  const bool mayMatch = ignore != nullptr && mayMatchBytes(row + start, bytes, intervals);
  bool mayBeTransparent = false;
  if (layout.alpha) {
    unsigned zero = 0;
    for (std::size_t i = start + static_cast<std::size_t>(depth) - 1; i < start + bytes;
         i += static_cast<std::size_t>(depth)) {
      zero |= row[i] == 0 ? 1u : 0u;
    }
    mayBeTransparent = zero != 0;
  }
  const bool masked =
      keep != nullptr && std::memchr(keep + from, 0, static_cast<std::size_t>(to - from));
  if (!mayMatch && !mayBeTransparent && !masked) return;
  Sample s[kMaxPixelDepth] = {};
  for (int i = from; i < to; ++i) {
    const std::uint8_t* p = row + static_cast<std::ptrdiff_t>(i) * depth;
    const bool match = mayMatch && matchesTables(*ignore, p);
    matched += match ? 1 : 0;
    int c = kCounts;
    if (keep != nullptr && keep[i] == 0) {
      c = kOutside;
    } else if (mayBeTransparent && p[depth - 1] == 0) {
      c = kTransparent;
    } else if (match) {
      c = kIgnored;
    }
    if (c == kCounts) continue;
    ++classCounts[c];
    for (int k = 0; k < depth; ++k) s[k] = p[k];
    ++(*excluded.of[c - 1])[valueOfPixel(s, layout.colours, brightmax)];
  }
}

// The first pass by exclusion: see countSelectedPixels.
void countByExclusion(TessStream* input, const RowLayout& layout, const CommandLine& cmdline,
                      const MaskRows* mask, const Counting& counting, HistogramLanes& lanes,
                      ExcludedHistograms* excluded, PixelTally* tally) {
  const int cols = layout.image.cols;
  const int rows = layout.image.rows;
  const Sample maxval = layout.image.maxval;
  OwnedTable<std::uint8_t[]> row = allocateRowBuffer(layout, layout.bytes);
  char what[48];
  std::snprintf(what, sizeof what, "the mask of a row of %d pixels", cols);
  OwnedTable<std::uint8_t[]> keep;
  if (mask != nullptr)
    keep = tessAllocateTables<std::uint8_t>(static_cast<std::size_t>(cols), what);
  IgnoreTables ignore;
  const bool ignoring = cmdline.ignoreCount > 0;
  if (ignoring) prepareIgnoreTables(cmdline, maxval, layout.colours, &ignore);
  for (auto& histogram : excluded->of) {
    histogram = tessAllocateTable<Histogram>("the histograms of the pixels left out");
    std::fill(histogram->begin(), histogram->begin() + maxval + 1, 0);
  }
  excluded->used = true;
  const PixelRect region = resolveRegion(cmdline, cols, rows);
  const RowLayout part = partOfRow(layout, region.width);
  const std::size_t offset = offsetOfPixel(layout, region.x);
  const int x1 = region.x + region.width;
  // Each pixel of the region is looked at only where something may leave it out.
  const bool looks = ignoring || mask != nullptr || layout.alpha;
  const ByteIntervals intervals = byteIntervalsOf(cmdline);
  std::uint64_t classCounts[4] = {};
  Sample s[kMaxPixelDepth];
  for (int r = 0; r < rows; ++r) {
    const std::uint8_t* pixels = tessReadLayoutRow(input, row.get(), layout);
    if (mask != nullptr) readMaskRow(*mask, keep.get());
    const bool inside = r >= region.y && r < region.y + region.height;
    if (!inside) {
      if (ignoring) tally->matched += countMatches(pixels, layout, ignore, intervals, 0, cols);
      continue;
    }
    if (ignoring) {
      tally->matched += countMatches(pixels, layout, ignore, intervals, 0, region.x) +
                        countMatches(pixels, layout, ignore, intervals, x1, cols);
    }
    countRow(pixels + offset, part, counting, lanes);
    if (!looks) continue;
    if (layout.form == RowForm::bytes) {
      excludeBytePixels(pixels, layout, region.x, x1, keep.get(), ignoring ? &ignore : nullptr,
                        intervals, counting.brightmax, *excluded, classCounts, tally->matched);
      continue;
    }
    for (int i = region.x; i < x1; ++i) {
      loadPixel(pixels, layout, static_cast<std::size_t>(i), s);
      const bool match = ignoring && matchesTables(ignore, s);
      tally->matched += match ? 1 : 0;
      int c = kCounts;
      if (mask != nullptr && keep[static_cast<std::size_t>(i)] == 0) {
        c = kOutside;
      } else if (layout.alpha && s[layout.depth - 1] == 0) {
        c = kTransparent;
      } else if (match) {
        c = kIgnored;
      }
      if (c != kCounts) {
        ++classCounts[c];
        ++(*excluded->of[c - 1])[valueOfPixel(s, layout.colours, counting.brightmax)];
      }
    }
  }
  const std::uint64_t area =
      static_cast<std::uint64_t>(region.width) * static_cast<std::uint64_t>(region.height);
  // The pixels that count are the region's less those left out.
  classCounts[kCounts] =
      area - classCounts[kIgnored] - classCounts[kTransparent] - classCounts[kOutside];
  tally->outside = tally->all - area + classCounts[kOutside];
  tally->transparent = classCounts[kTransparent];
  tally->ignored = classCounts[kIgnored];
  tally->counted = classCounts[kCounts];
}

// Returns the way of counting whose pixels count, from the tally of the image: the first way that
// counts any pixel.
int chooseWay(const CommandLine& cmdline, const RowLayout& layout, PixelTally* tally) {
  const int cols = layout.image.cols;
  const int rows = layout.image.rows;
  if (tally->counted > 0) return 0;
  if (tally->ignored > 0) {
    tally->ignoredCount = true;
    tally->counted = tally->ignored;
    return 1;
  }
  if (tally->transparent > 0) {
    tally->transparentCount = true;
    tally->counted = tally->transparent;
    return 2;
  }
  if (cmdline.maskFile != nullptr) {
    tessError("-mask '%s' leaves no pixel of the %d x %d image to count", cmdline.maskFile, cols,
              rows);
  }
  tessError("internal error: no pixel of the %d x %d image to count", cols, rows);
}

}  // namespace

bool mayHoldIgnoredBytes(const CommandLine& cmdline, const std::uint8_t* in,
                         const RowLayout& layout) {
  return mayMatchBytes(in, layout.samples, byteIntervalsOf(cmdline));
}

void restoreIgnoredBytes(const IgnoreTables& tables, const std::uint8_t* in,
                         const RowLayout& layout, std::uint8_t* out) {
  const auto depth = static_cast<std::size_t>(layout.depth);
  for (std::size_t i = 0; i < layout.samples; i += depth) {
    if (!matchesTables(tables, in + i)) continue;
    for (std::size_t c = 0; c < 3; ++c) out[i + c] = in[i + c];
  }
}

std::uint64_t subtractExcluded(const ExcludedHistograms& excluded, int way, Sample maxval,
                               Histogram& hist) {
  std::uint64_t taken = 0;
  for (int k = way + 1; k <= kOutside; ++k) {
    const Histogram& left = *excluded.of[k - 1];
    for (Sample v = 0; v <= maxval; ++v) {
      hist[v] -= left[v];
      taken += left[v];
    }
  }
  return taken;
}

void prepareIgnoreTables(const CommandLine& cmdline, Sample maxval, int colours,
                         IgnoreTables* tables) {
  tables->entries = std::size_t{maxval} + 1;
  tables->colours = colours;
  const std::size_t n = tables->entries;
  tables->fits = tessAllocateTables<std::uint16_t>(n * static_cast<std::size_t>(colours),
                                                   "the tables of -ignore");
  std::uint16_t* fits = tables->fits.get();
  std::fill(fits, fits + n * static_cast<std::size_t>(colours), 0);
  for (int k = 0; k < cmdline.ignoreCount; ++k) {
    const IgnoreSpec& spec = cmdline.ignore[k];
    const auto bit = static_cast<std::uint16_t>(1u << k);
    for (std::size_t c = 0; c < static_cast<std::size_t>(colours); ++c) {
      const Sample lo = spec.kind == IgnoreKind::colour ? spec.rgb[c] : spec.lo;
      const Sample hi = spec.kind == IgnoreKind::colour ? spec.rgb[c] : spec.hi;
      for (std::size_t v = lo; v <= hi && v <= maxval; ++v) fits[c * n + v] |= bit;
    }
  }
}

PixelRect resolveRegion(const CommandLine& cmdline, int cols, int rows) {
  if (cmdline.regionSpec == nullptr) return PixelRect{0, 0, cols, rows};
  const std::uint64_t x = resolveNumber(cmdline.region[0], cols);
  const std::uint64_t y = resolveNumber(cmdline.region[1], rows);
  const std::uint64_t width = resolveNumber(cmdline.region[2], cols);
  const std::uint64_t height = resolveNumber(cmdline.region[3], rows);
  if (width == 0 || height == 0) {
    tessError("-region %s leaves no pixel of the %d x %d image", cmdline.regionSpec, cols, rows);
  }
  if (x >= static_cast<std::uint64_t>(cols) || y >= static_cast<std::uint64_t>(rows)) {
    tessError("-region %s lies outside the %d x %d image", cmdline.regionSpec, cols, rows);
  }
  PixelRect rect;
  rect.x = static_cast<int>(x);
  rect.y = static_cast<int>(y);
  rect.width =
      static_cast<int>(std::min<std::uint64_t>(x + width, static_cast<std::uint64_t>(cols)) - x);
  rect.height =
      static_cast<int>(std::min<std::uint64_t>(y + height, static_cast<std::uint64_t>(rows)) - y);
  return rect;
}

int countSelectedPixels(TessStream* input, const RowLayout& passLayout, const CommandLine& cmdline,
                        const MaskRows* mask, const Counting& counting, SelectionLanes& ways,
                        ExcludedHistograms* excluded, PixelTally* tally) {
  *tally = PixelTally{};
  tally->kept = true;
  tally->ignoring = cmdline.ignoreCount > 0;
  tally->all = static_cast<std::uint64_t>(passLayout.image.cols) *
               static_cast<std::uint64_t>(passLayout.image.rows);
  if (counting.byExclusion) {
    countByExclusion(input, passLayout, cmdline, mask, counting, *ways.lanes[0], excluded, tally);
    return chooseWay(cmdline, passLayout, tally);
  }
  // Rows of bytes are counted as they are read; every other form as samples.
  const RowLayout layout =
      passLayout.form == RowForm::bytes ? passLayout : chooseSampleLayout(passLayout.image);
  const int cols = layout.image.cols;
  const int rows = layout.image.rows;
  OwnedTable<std::uint8_t[]> row = allocateRowBuffer(layout, layout.bytes);
  char what[48];
  std::snprintf(what, sizeof what, "the classes of a row of %d pixels", cols);
  OwnedTable<std::uint8_t[]> classes =
      tessAllocateTables<std::uint8_t>(2 * static_cast<std::size_t>(cols), what);
  std::uint8_t* keep = mask != nullptr ? classes.get() + cols : nullptr;
  Sample values[kBrightnessBlock];
  std::uint8_t bytes[kBrightnessBlock];
  IgnoreTables ignore;
  if (cmdline.ignoreCount > 0) {
    prepareIgnoreTables(cmdline, layout.image.maxval, layout.colours, &ignore);
  }
  RowCounting rc{&cmdline,
                 cmdline.ignoreCount > 0 ? &ignore : nullptr,
                 &layout,
                 &counting,
                 resolveRegion(cmdline, cols, rows),
                 classes.get(),
                 values,
                 bytes};
  std::uint64_t classCounts[4] = {};
  bool active[kWays] = {true, ways.lanes[1] != nullptr, ways.lanes[2] != nullptr};
  for (int r = 0; r < rows; ++r) {
    const std::uint8_t* pixels = tessReadLayoutRow(input, row.get(), layout);
    if (mask != nullptr) readMaskRow(*mask, keep);
    const bool inside = r >= rc.region.y && r < rc.region.y + rc.region.height;
    if (layout.form == RowForm::bytes) {
      classifyRow(pixels, rc, inside, keep, *tally, classCounts);
    } else {
      classifyRow(reinterpret_cast<const Sample*>(pixels), rc, inside, keep, *tally, classCounts);
    }
    if (!inside) continue;
    // A looser way is wanted only while no pixel has counted by a stricter one.
    if (classCounts[kCounts] > 0) active[1] = active[2] = false;
    if (classCounts[kIgnored] > 0) active[2] = false;
    if (layout.form == RowForm::bytes) {
      countRegionOfRow(pixels, rc, ways, active);
    } else {
      countRegionOfRow(reinterpret_cast<const Sample*>(pixels), rc, ways, active);
    }
  }
  tally->outside = classCounts[kOutside];
  tally->transparent = classCounts[kTransparent];
  tally->ignored = classCounts[kIgnored];
  tally->counted = classCounts[kCounts];
  return chooseWay(cmdline, layout, tally);
}
