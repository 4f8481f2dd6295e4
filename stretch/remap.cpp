// The second pass: the brightness map and the remapping of rows.

#include <algorithm>
#include <cstdint>

#include "image/image.h"
#include "stretch/stretch.h"

void buildBrightnessMap(std::uint32_t black, std::uint32_t white, Sample maxval,
                        BrightnessMap& brightnessMap) {
  // 64-bit, so that any black and white values up to 4294967295 stay exact; only entries
  // 0..maxval are ever written.
  const std::uint64_t range = std::uint64_t{white} - black;
  const std::uint64_t top = maxval;
  std::uint64_t accumulator = top / 2;
  for (std::uint64_t i = 0; i <= top; ++i) {
    Sample entry;
    if (i < black) {
      entry = 0;
    } else if (i > white) {
      entry = maxval;
    } else if (range == 0) {
      // Black equals white: that one value stays as it is, so that a flat image is unchanged.
      entry = static_cast<Sample>(i);
    } else {
      // (maxval / 2 + (i - black) * maxval) / range, with the product grown one maxval a step.
      entry = static_cast<Sample>(std::min(top, accumulator / range));
      accumulator += top;
    }
    brightnessMap[i] = entry;
  }
}

namespace {

void remapKeepingHues(const Pixel* inRow, int cols, Sample maxval, bool brightmax,
                      const BrightnessMap& map, Pixel* outRow) {
  const double top = maxval;
  for (int i = 0; i < cols; ++i) {
    const Pixel& p = inRow[i];
    Sample old = pixelBrightness(p, kRawPpm, brightmax);
    if (old == 0) {
      // No ratio exists for a pixel of brightness 0: it is remapped sample by sample.
      outRow[i] = Pixel{map[p.red], map[p.green], map[p.blue]};
      continue;
    }
    double factor = static_cast<double>(map[old]) / static_cast<double>(old);
    auto scale = [&](Sample v) {
      double scaled = static_cast<double>(v) * factor + 0.5;
      return scaled >= top ? maxval : static_cast<Sample>(scaled);
    };
    outRow[i] = Pixel{scale(p.red), scale(p.green), scale(p.blue)};
  }
}

}  // namespace

void remapPixels(const Pixel* inRow, int cols, Sample maxval, FormatCode format, bool keephues,
                 bool brightmax, const BrightnessMap& brightnessMap, Pixel* outRow) {
  if (!isColorFormat(format)) {
    for (int i = 0; i < cols; ++i) outRow[i] = Pixel{0, 0, brightnessMap[inRow[i].blue]};
  } else if (keephues) {
    remapKeepingHues(inRow, cols, maxval, brightmax, brightnessMap, outRow);
  } else {
    for (int i = 0; i < cols; ++i) {
      const Pixel& p = inRow[i];
      outRow[i] = Pixel{brightnessMap[p.red], brightnessMap[p.green], brightnessMap[p.blue]};
    }
  }
}

void remapRow(const Pixel* inRow, int cols, Sample maxval, FormatCode format, bool keephues,
              bool brightmax, const BrightnessMap& brightnessMap, Pixel* outRow, TessOutput* out) {
  remapPixels(inRow, cols, maxval, format, keephues, brightmax, brightnessMap, outRow);
  tessWriteRow(out, outRow, cols, maxval, format, 0);
}
