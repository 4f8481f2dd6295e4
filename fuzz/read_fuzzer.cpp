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
    const ImageHeader image = tessReadImageHeader(stream);
    if (image.cols < 1 || image.rows < 1 || image.maxval < 1 || image.maxval > kMaxMaxval ||
        (image.format == kPam) != (image.tupleType != TupleType::none)) {
      throw std::logic_error("tessReadImageHeader accepted a header outside its contract");
    }
    OwnedRow row(tessAllocRow(image.cols, rowPixelBytes(image)));
    const std::size_t count = rowSampleCount(image);
    for (int r = 0; r < image.rows; ++r) {
      const Sample* samples = pixelSamples(row.get());
      tessReadSamples(stream, pixelSamples(row.get()), image);
      for (std::size_t i = 0; i < count; ++i) {
        if (samples[i] > image.maxval) {
          throw std::logic_error("tessReadSamples handed out a sample above maxval");
        }
      }
    }
  } catch (const RunEnded&) {
    // A clean error with a message: what faulty input must end in.
  }
  tessClose(stream);
  return 0;
}
