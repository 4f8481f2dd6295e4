// Fuzz target: the header and row reader on bytes in memory. No pixel cap: the reader itself
// must refuse a header whose first row the input could not fill before allocating it, and the
// sanitizer's allocation limit turns any large allocation into a finding.

#include <stdexcept>

#include "fuzz_harness.h"
#include "image/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  prepareFuzzHarness();
  TessStream* stream = tessOpenMemory(data, size);
  try {
    int cols = 0;
    int rows = 0;
    Sample maxval = 0;
    FormatCode format = 0;
    tessReadHeader(stream, &cols, &rows, &maxval, &format);
    if (cols < 1 || rows < 1 || maxval < 1 || maxval > kMaxMaxval) {
      throw std::logic_error("tessReadHeader accepted a header outside its contract");
    }
    OwnedRow row(tessAllocRow(cols, sizeof(Pixel)));
    for (int r = 0; r < rows; ++r) {
      tessReadRow(stream, row.get(), cols, maxval, format);
      const Pixel* pixels = row.get();
      for (int c = 0; c < cols; ++c) {
        if (pixels[c].red > maxval || pixels[c].green > maxval || pixels[c].blue > maxval) {
          throw std::logic_error("tessReadRow handed out a sample above maxval");
        }
      }
    }
  } catch (const RunEnded&) {
    // A clean error with a message: what faulty input must end in.
  }
  tessClose(stream);
  return 0;
}
