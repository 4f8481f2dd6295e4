// The run of tonestretch on one image, and on every image of a stream.

#include "app/run.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "image/image.h"
#include "stretch/stretch.h"

namespace {

// The -verbose line: where each end came from and the share of the pixels it sends to 0 or
// maxval, in per cent with two decimals.
void reportEndsMeaning(const EndReport& report, std::uint32_t black, std::uint32_t white,
                       Sample maxval, const CommandLine& cmdline) {
  auto origin = [](bool given, float percent) {
    if (given) return std::string("given");
    char text[64];
    std::snprintf(text, sizeof text, "percentile %g%%", static_cast<double>(percent));
    return std::string(text);
  };
  auto share = [&](std::uint64_t count) {
    return report.pixels == 0
               ? 0.0
               : 100.0 * static_cast<double>(count) / static_cast<double>(report.pixels);
  };
  tessMessage("black %u (%s): %.2f%% of pixels become 0; white %u (%s): %.2f%% become %u", black,
              origin(cmdline.bvalueSpec != 0, cmdline.bpercent).c_str(), share(report.toBlack),
              white, origin(cmdline.wvalueSpec != 0, cmdline.wpercent).c_str(),
              share(report.toWhite), maxval);
}

}  // namespace

void stretchImage(TessStream* input, TessOutput* out, const CommandLine& cmdline) {
  const ImageHeader image = tessReadImageHeader(input);
  const int cols = image.cols;
  const int rows = image.rows;
  const Sample maxval = image.maxval;
  const FormatCode format = image.format;
  std::uint64_t rasterPos = tessTell(input);

  std::uint32_t black = 0;
  std::uint32_t white = 0;
  EndReport report;
  computeEndValues(input, cols, rows, maxval, format, cmdline, &black, &white,
                   cmdline.verbose ? &report : nullptr);
  if (white < black) {
    tessError("The colors which become black would overlap the colors which become white.");
  }

  OwnedRow inRow(tessAllocRow(cols, sizeof(Pixel)));
  tessMessage("remapping %u..%u to %u..%u", black, white, 0u, maxval);
  if (cmdline.verbose) reportEndsMeaning(report, black, white, maxval, cmdline);
  auto brightnessMap = std::make_unique_for_overwrite<BrightnessMap>();
  buildBrightnessMap(black, white, maxval, *brightnessMap);
  std::unique_ptr<HueFactors> hueFactors;
  if (cmdline.keephues && isColorFormat(format)) {
    hueFactors = std::make_unique_for_overwrite<HueFactors>();
    computeHueFactors(*brightnessMap, maxval, *hueFactors);
  }

  tessSeek(input, rasterPos);
  tessWriteHeader(out, cols, rows, maxval, format, 0);
  OwnedRow outRow(tessAllocRow(cols, sizeof(Pixel)));
  // The rows are worked on as bare samples, a third of the size of pixels for PBM and PGM.
  Sample* inSamples = pixelSamples(inRow.get());
  Sample* outSamples = pixelSamples(outRow.get());
  const bool brightmax = cmdline.brightmax != 0;
  if (hasByteSamples(image)) {
    // The row buffers serve as byte rows: scratch for the reader, the output for -keephues.
    auto byteMap = std::make_unique_for_overwrite<TessByteMap>();
    buildByteMap(*brightnessMap, maxval, *byteMap);
    auto* scratch = reinterpret_cast<std::uint8_t*>(inSamples);
    auto* outBytes = reinterpret_cast<std::uint8_t*>(outSamples);
    for (int r = 0; r < rows; ++r) {
      const std::uint8_t* bytes = tessReadSampleBytes(input, scratch, image);
      remapByteRow(bytes, image, brightmax, *byteMap, hueFactors.get(), outBytes, out);
    }
  } else {
    for (int r = 0; r < rows; ++r) {
      tessReadSamples(input, inSamples, image);
      remapRow(inSamples, cols, maxval, format, brightmax, *brightnessMap, hueFactors.get(),
               outSamples, out);
    }
  }
  outRow.reset();
  inRow.reset();
}

void stretchEveryImage(TessStream* input, TessOutput* out, const CommandLine& cmdline) {
  // The first image is required, as without -all; after each image, the end of the input ends
  // the run.
  int number = 1;
  do {
    std::string context = "image " + std::to_string(number++);
    tessSetMessageContext(context.c_str());
    stretchImage(input, out, cmdline);
    // A consumer at the other end of a pipe gets each image whole as soon as it is done.
    tessFlush(out);
  } while (tessNextImage(input));
  tessSetMessageContext(nullptr);
}
