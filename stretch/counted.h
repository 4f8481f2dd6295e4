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

// The rectangle of -region in an image of cols x rows (the whole image without the option),
// clipped to it. Ends the run when it holds no pixel or lies outside the image.
PixelRect resolveRegion(const CommandLine& cmdline, int cols, int rows);

// Whether the pixel whose colours samples start at p matches a value of -ignore.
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

// The mask rows of an image, read beside its own in the first pass: from stream, at the first
// raster byte of a mask of the image's width and height, laid out as layout says, into scratch
// (room for layout.bytes, aligned for samples).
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

// The first pass over an image by the rules of -ignore, -region and -mask, from the input's
// first raster byte: reads the rows (and the mask's, when mask is not null), counts into the
// lanes as counting says (neither pairs of values nor of channels) and fills the tally. Returns
// the way of counting whose lanes hold the histogram: 0, or 1 or 2 when every pixel that would
// count is ignored, or transparent too. Ends the run when the region and mask leave no pixel.
int countSelectedPixels(TessStream* input, const RowLayout& layout, const CommandLine& cmdline,
                        const MaskRows* mask, const Counting& counting, SelectionLanes& lanes,
                        PixelTally* tally);
