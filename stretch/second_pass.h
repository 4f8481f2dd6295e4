// The second pass, prepared once for an image from its levels, its layout and the options: the
// maps its rows go through and the way each row is written. The driver then reads the rows and
// hands each one to stretchRow after beginSecondPass, knowing nothing of how the maps are made.
#pragma once

#include <cstdint>

#include "image/image.h"
#include "stretch/counted.h"
#include "stretch/mapped_rows.h"
#include "stretch/stretch.h"

// How the rows of the second pass are written.
enum class PassRows : std::uint8_t {
  // Through the maps on their way out, by remapRow: the fast path, which most images take.
  remapped,
  // Raw 16-bit rows of one map into an output of a maxval below 256, through a table from each
  // input word to its output byte.
  narrowed,
  // As rows of samples: for an output of another maxval or tuple type, and for colour pixels
  // that -ignore keeps, when the rows are not bytes.
  samples,
  // Rows of bytes remapped whole, then the colour pixels that -ignore keeps copied back.
  keepingIgnored,
};

// What the rows of the second pass need. The tables are owned here unless the run's tables
// (StretchTables) hold them; either way they live as long as this struct.
struct SecondPass {
  RowLayout layout;    // the layout the rows are read in
  ImageHeader header;  // the header of the output, written before the first row
  PassRows rows = PassRows::remapped;
  RemapMaps maps;
  std::uint8_t* inRow = nullptr;  // where each row is read to
  const CommandLine* cmdline = nullptr;
  Sample outMaxval = 0;
  bool ignoresColours = false;  // colour pixels that match -ignore are written as they are

  OwnedTable<BrightnessMap[]> ownBrightnessMaps;
  OwnedTable<HueFactors> ownHueFactors;
  OwnedTable<ByteMap[]> byteMaps;
  OwnedTable<WordMap> wordMap;
  OwnedTable<NarrowWordMap> narrowWordMap;
  IgnoreTables ignore;
  OwnedTable<std::uint8_t[]> ownInRow;
  OwnedTable<std::uint8_t[]> outRow;
};

// Room for a row of the second pass of an image laid out as layout says. The driver allocates it
// before it reports the image's range, so that a lack of memory ends the run before any report.
OwnedTable<std::uint8_t[]> allocateSecondPassRow(const RowLayout& layout);

// Prepares the second pass of an image stretched by its levels. Each set of levels gets its map,
// built over the output range and through its midtones curve, and the channels of one set share
// its map. -keephues gets its factors, rows of bytes get byte maps, and rows of words get a word
// map when the image is large enough for it to pay. Ignored pixels keep their values. The rows
// are read into the buffer that allocateSecondPassRow gave, unless they are read as samples,
// which need a larger one of their own. The maps are built in the run's tables when they are
// given.
SecondPass prepareSecondPass(const RowLayout& layout, const ImageLevels& levels,
                             const CommandLine& cmdline, StretchTables* tables,
                             std::uint8_t* inRow);

// Writes the header of the output, then allocates the row buffer and the tables of -ignore that
// the rows of bytes need.
void beginSecondPass(SecondPass& pass, TessOutput* out);

// Writes a row that is not on the fast path; stretchRow calls it.
void stretchOtherRow(SecondPass& pass, const std::uint8_t* in, TessOutput* out);

// Writes a row, read in the layout that the second pass gives, stretched to the output. The fast
// path is inline, so that a row on it costs the call of remapRow and nothing more.
inline void stretchRow(SecondPass& pass, const std::uint8_t* in, TessOutput* out) {
  if (pass.rows == PassRows::remapped) {
    remapRow(in, pass.layout, pass.maps, pass.outRow.get(), out);
  } else {
    stretchOtherRow(pass, in, out);
  }
}
