// Which pixels the first pass counts: the rules of -ignore, -region and -mask, and the pass that
// counts by them.
#pragma once

#include <cstdint>

#include "image/image.h"
#include "stretch/histogram.h"
#include "stretch/stretch.h"

// Whether the command line chooses the pixels that count (-ignore, -region or -mask).
inline bool selectsPixels(const CommandLine& cmdline) {
  return cmdline.ignoreCount > 0 || cmdline.regionSpec != nullptr || cmdline.maskFile != nullptr;
}

// A rectangle of pixels: columns x..x + width - 1 of rows y..y + height - 1.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Returns the rectangle of -region in an image of the given width and height, clipped to the
// image, or the whole image without the option. Ends the run when the rectangle holds no pixel
// or lies outside the image.
PixelRect resolveRegion(const CommandLine& cmdline, int cols, int rows);

// The values of -ignore as tables for an image of a maxval, one table for each colour channel.
// Bit k of entry v of channel c is set when a sample v of that channel fits value k, so that a
// pixel matches when the entries of its channels share a bit. Alpha is never compared.
struct IgnoreTables {
  OwnedTable<std::uint16_t[]> fits;  // colours * (maxval + 1) entries
  std::size_t entries = 0;           // maxval + 1
  int colours = 1;
};

// The second pass over rows of bytes of a colour image whose pixels -ignore keeps as they are.
// mayHoldIgnoredBytes tells, in one search of the row, whether the row has a byte that could be
// a sample of a pixel that matches. restoreIgnoredBytes copies the pixels that match from the
// input row into the row remapped from it.
bool mayHoldIgnoredBytes(const CommandLine& cmdline, const std::uint8_t* in,
                         const RowLayout& layout);
void restoreIgnoredBytes(const IgnoreTables& tables, const std::uint8_t* in,
                         const RowLayout& layout, std::uint8_t* out);
static_assert(kMaxIgnoreSpecs <= 16, "a bit of an entry for each value of -ignore");

// Fills the tables for an image of the maxval and number of colour channels given, from the
// values of the command line.
void prepareIgnoreTables(const CommandLine& cmdline, Sample maxval, int colours,
                         IgnoreTables* tables);

// Whether the pixel whose samples (each at most the maxval of the tables) start at p matches.
template <typename SampleType>
inline bool matchesTables(const IgnoreTables& tables, const SampleType* p) {
  const std::uint16_t* fits = tables.fits.get();
  if (tables.colours == 1) return fits[p[0]] != 0;
  const std::size_t n = tables.entries;
  return (fits[p[0]] & fits[n + p[1]] & fits[2 * n + p[2]]) != 0;
}

// Whether the pixel whose colour (or grey) samples start at p matches a value of -ignore.
template <typename SampleType>
bool matchesIgnore(const CommandLine& cmdline, const SampleType* p, int colours) {
  for (int k = 0; k < cmdline.ignoreCount; ++k) {
    const IgnoreSpec& spec = cmdline.ignore[k];
    bool match = true;
    switch (spec.kind) {
      case IgnoreKind::value:
        for (int c = 0; c < colours; ++c) match = match && p[c] == spec.lo;
        break;
      case IgnoreKind::range:
        for (int c = 0; c < colours; ++c) match = match && p[c] >= spec.lo && p[c] <= spec.hi;
        break;
      case IgnoreKind::colour:
        for (int c = 0; c < colours; ++c) match = match && p[c] == spec.rgb[c];
        break;
    }
    if (match) return true;
  }
  return false;
}

// The rows of an image's mask, read beside the image's own rows in the first pass: the stream
// of the mask, at the first raster byte of a mask of the image's width and height, the layout of
// its rows, and a buffer of a row's bytes, aligned for samples, to read them into.
struct MaskRows {
  TessStream* stream = nullptr;
  RowLayout layout;
  std::uint8_t* scratch = nullptr;
};

// The lanes of the three ways of counting, each by a looser rule than the one before: the
// pixels that count; those and the ignored ones; those and the transparent ones too. The two
// looser ones are counted only while no pixel has counted by a stricter rule, and may be null
// when the image has no ignored or no transparent pixels to count again.
struct SelectionLanes {
  HistogramLanes* lanes[3] = {};
};

// The histograms of the pixels of the region that a first pass by exclusion counted but that do
// not count, one for each reason: ignored, transparent, outside the mask. Entries 0..maxval are
// in use.
struct ExcludedHistograms {
  bool used = false;  // the pass counted by exclusion, and the histograms hold its pixels
  OwnedTable<Histogram> of[3];
};

// The first pass over an image by the rules of -ignore, -region and -mask, from the input's
// first raster byte: reads the rows, and those of the mask when there is one, and fills the
// tally. When chooseCounting chose counting by exclusion, every pixel of the region is counted
// into the first lanes, and the pixels that do not count once more into the excluded histograms,
// which subtractExcluded takes away after the merge. Otherwise each pixel is classed and counted
// into the lanes of each way of counting that it belongs to. Returns the way of counting whose
// histogram serves: 0, or 1 when every pixel that would count is ignored, or 2 when every one is
// ignored or transparent. Ends the run when the region and the mask leave no pixel.
int countSelectedPixels(TessStream* input, const RowLayout& layout, const CommandLine& cmdline,
                        const MaskRows* mask, const Counting& counting, SelectionLanes& lanes,
                        ExcludedHistograms* excluded, PixelTally* tally);

// Takes the excluded pixels that do not count by the chosen way of counting out of entries
// 0..maxval of the merged histogram of a first pass by exclusion, and returns how many it took.
std::uint64_t subtractExcluded(const ExcludedHistograms& excluded, int way, Sample maxval,
                               Histogram& hist);
