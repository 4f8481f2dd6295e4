#include "app/run.h"

#include <cstdint>
#include <memory>

#include "image/image.h"
#include "stretch/stretch.h"

void stretchImage(TessStream* input, TessOutput* out, const CommandLine& cmdline) {
  int cols = 0;
  int rows = 0;
  Sample maxval = 0;
  FormatCode format = 0;
  tessReadHeader(input, &cols, &rows, &maxval, &format);
  std::uint64_t rasterPos = tessTell(input);

  std::uint32_t black = 0;
  std::uint32_t white = 0;
  computeEndValues(input, cols, rows, maxval, format, cmdline, &black, &white);
  if (white < black) {
    tessError("The colors which become black would overlap the colors which become white.");
  }

  OwnedRow inRow(tessAllocRow(cols, sizeof(Pixel)));
  tessMessage("remapping %u..%u to %u..%u", black, white, 0u, maxval);
  auto brightnessMap = std::make_unique_for_overwrite<BrightnessMap>();
  buildBrightnessMap(black, white, maxval, *brightnessMap);

  tessSeek(input, rasterPos);
  tessWriteHeader(out, cols, rows, maxval, format, 0);
  OwnedRow outRow(tessAllocRow(cols, sizeof(Pixel)));
  for (int r = 0; r < rows; ++r) {
    tessReadRow(input, inRow.get(), cols, maxval, format);
    remapRow(inRow.get(), cols, maxval, format, cmdline.keephues != 0, cmdline.brightmax != 0,
             *brightnessMap, outRow.get(), out);
  }
  outRow.reset();
  inRow.reset();
}
