// The first pass by the rules of -ignore, -region and -mask: each pixel of a row is given the
// reason it does not count, if any, and the pixels of the region are counted into the lanes of
// each way of counting, those left out into the lanes' entry of the pixels left out.

#include "stretch/counted.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "image/image.h"
#include "stretch/brightness.h"
#include "stretch/histogram.h"
#include "stretch/stretch.h"

namespace {

// Why a pixel does not count, in the order the rules leave pixels out; a way of counting k
// counts the pixels whose class is at most k.
enum PixelClass : std::uint8_t { kCounts = 0, kIgnored = 1, kTransparent = 2, kOutside = 3 };
constexpr int kWays = 3;

std::uint64_t resolveNumber(const RegionNumber& number, int size) {
  if (!number.percent) return number.value;
  return std::uint64_t{number.value} * static_cast<std::uint64_t>(size) / 100;
}

// Whether each pixel of a mask row counts (its sample is not 0), into keep.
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
  const RowLayout* layout;
  const Counting* counting;
  PixelRect region;
  std::uint8_t* classes;  // a byte a pixel of a row
  Sample* values;         // kBrightnessBlock values
  std::uint8_t* bytes;    // kBrightnessBlock byte values
};

// The classes of the pixels of a row whose samples are at row, into rc.classes; their counts
// into tally. inside says whether the row is one of the region's; keep, when not null, which
// pixels the mask keeps.
template <typename SampleType>
void classifyRow(const SampleType* row, const RowCounting& rc, bool inside,
                 const std::uint8_t* keep, PixelTally& tally, std::uint64_t (&classCounts)[4]) {
  const RowLayout& layout = *rc.layout;
  const int cols = layout.image.cols;
  const int depth = layout.depth;
  const int colours = layout.colours;
  const bool ignoring = rc.cmdline->ignoreCount > 0;
  const int x0 = inside ? rc.region.x : cols;
  const int x1 = inside ? rc.region.x + rc.region.width : cols;
  std::uint64_t matched = 0;
  for (int i = 0; i < cols; ++i) {
    const SampleType* p = row + static_cast<std::ptrdiff_t>(i) * depth;
    const bool match = ignoring && matchesIgnore(*rc.cmdline, p, colours);
    matched += match ? 1 : 0;
    std::uint8_t c = kCounts;
    if (i < x0 || i >= x1 || (keep != nullptr && keep[i] == 0)) {
      c = kOutside;
    } else if (layout.alpha && p[depth - 1] == 0) {
      c = kTransparent;
    } else if (match) {
      c = kIgnored;
    }
    rc.classes[i] = c;
    ++classCounts[c];
  }
  tally.matched += matched;
}

// Counts the values of n pixels from pixel first of the row, each into entry value of the lanes
// of way (a pixel of a class above it into the entry of the pixels left out).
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
      computeByteBrightness(block, n, depth, rc.counting->brightmax, rc.bytes, readable);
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

}  // namespace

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
                        PixelTally* tally) {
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
  RowCounting rc{&cmdline,      &layout, &counting, resolveRegion(cmdline, cols, rows),
                 classes.get(), values,  bytes};
  *tally = PixelTally{};
  tally->kept = true;
  tally->ignoring = cmdline.ignoreCount > 0;
  tally->all = static_cast<std::uint64_t>(cols) * static_cast<std::uint64_t>(rows);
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
