// The brightness of rows of pixels. Wide colour rows go through the kernels, which have vector
// variants of the weighted sum; every other row goes through visitBrightness.

#include "stretch/brightness.h"

#include <cstdint>

#include "image/image.h"
#include "kernels/kernels.h"

void computeBrightness(const Sample* samples, int count, const RowLayout& layout, bool brightmax,
                       Sample* brightness) {
  if (layout.colours == 3 && !brightmax && layout.image.maxval >= kWeightTableSize) {
    weighWideColours(samples, count, layout.depth, brightness);
    return;
  }
  visitBrightness(samples, count, layout, brightmax,
                  [brightness](const Sample* p, int n, auto step, auto brightnessOf) {
#pragma GCC unroll 4
                    for (int i = 0; i < n; ++i) brightness[i] = brightnessOf(p + i * step);
                  });
}
