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

  PixelRow inRow = tessAllocRow(cols, sizeof(Pixel));
  tessMessage("remapping %u..%u to %u..%u", black, white, 0u, maxval);
  auto brightnessMap = std::make_unique_for_overwrite<BrightnessMap>();
  buildBrightnessMap(black, white, maxval, *brightnessMap);
  std::unique_ptr<HueFactors> hueFactors;
  if (cmdline.keephues && isColorFormat(format)) {
    hueFactors = std::make_unique_for_overwrite<HueFactors>();
    computeHueFactors(*brightnessMap, maxval, *hueFactors);
  }

  tessSeek(input, rasterPos);
  tessWriteHeader(out, cols, rows, maxval, format, 0);
  PixelRow outRow = tessAllocRow(cols, sizeof(Pixel));
  // The rows are worked on as bare samples, a third of the size of pixels for PBM and PGM.
  Sample* inSamples = pixelSamples(inRow);
  Sample* outSamples = pixelSamples(outRow);
  for (int r = 0; r < rows; ++r) {
    tessReadSamples(input, inSamples, cols, maxval, format);
    remapRow(inSamples, cols, maxval, format, cmdline.brightmax != 0, *brightnessMap,
             hueFactors.get(), outSamples, out);
  }
  tessFreeRow(outRow);
  tessFreeRow(inRow);
}
