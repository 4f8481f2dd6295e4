// The run of tonestretch on one image, and on every image of a stream.

#include "app/run.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "image/image.h"
#include "stretch/stretch.h"

namespace {

constexpr const char* kChannelNames[3] = {"red", "green", "blue"};

// The -verbose line of one set of ends, after prefix: where each end came from and the share of
// the pixels it sends to 0 or maxval, in per cent with two decimals.
void reportEndsMeaning(const std::string& prefix, const ChannelEnds& ends, Sample maxval,
                       const CommandLine& cmdline) {
  auto origin = [](bool given, float percent) {
    if (given) return std::string("given");
    char text[64];
    std::snprintf(text, sizeof text, "percentile %g%%", static_cast<double>(percent));
    return std::string(text);
  };
  const EndReport& report = ends.report;
  auto share = [&](std::uint64_t count) {
    return report.pixels == 0
               ? 0.0
               : 100.0 * static_cast<double>(count) / static_cast<double>(report.pixels);
  };
  tessMessage("%sblack %u (%s): %.2f%% of pixels become 0; white %u (%s): %.2f%% become %u",
              prefix.c_str(), ends.black, origin(cmdline.bvalueSpec != 0, cmdline.bpercent).c_str(),
              share(report.toBlack), ends.white,
              origin(cmdline.wvalueSpec != 0, cmdline.wpercent).c_str(), share(report.toWhite),
              maxval);
}

// The range line, "remapping B..W to 0..MAXVAL", with the ends of each channel named for
// -perchannel; then, for -verbose, a line for each set of ends.
void reportRange(const ImageEnds& ends, Sample maxval, const CommandLine& cmdline) {
  if (ends.count == 1) {
    tessMessage("remapping %u..%u to %u..%u", ends.channel[0].black, ends.channel[0].white, 0u,
                maxval);
  } else {
    std::string ranges;
    for (int c = 0; c < ends.count; ++c) {
      ranges += (c > 0 ? ", " : "") + std::string(kChannelNames[c]) + " " +
                std::to_string(ends.channel[c].black) + ".." +
                std::to_string(ends.channel[c].white);
    }
    tessMessage("remapping %s to %u..%u", ranges.c_str(), 0u, maxval);
  }
  if (!cmdline.verbose) return;
  for (int c = 0; c < ends.count; ++c) {
    std::string prefix = ends.count == 1 ? "" : std::string(kChannelNames[c]) + ": ";
    reportEndsMeaning(prefix, ends.channel[c], maxval, cmdline);
  }
}

}  // namespace

void stretchImage(TessStream* input, TessOutput* out, const CommandLine& cmdline,
                  StretchTables* tables) {
  const ImageHeader image = tessReadImageHeader(input);
  const Sample maxval = image.maxval;
  std::uint64_t rasterPos = tessTell(input);

  const ImageEnds ends = computeImageEnds(input, image, cmdline, cmdline.verbose != 0, tables);
  for (int c = 0; c < ends.count; ++c) {
    if (ends.channel[c].white < ends.channel[c].black) {
      tessError("The colors which become black would overlap the colors which become white.");
    }
  }

  OwnedRow inRow(tessAllocRow(image.cols, rowPixelBytes(image)));
  reportRange(ends, maxval, cmdline);
  // A map for each set of ends; the channels of one set share its map.
  std::unique_ptr<BrightnessMap[]> ownMaps;
  BrightnessMap* brightnessMaps = tables != nullptr ? tables->brightnessMaps : nullptr;
  if (brightnessMaps == nullptr) {
    ownMaps = std::make_unique_for_overwrite<BrightnessMap[]>(static_cast<std::size_t>(ends.count));
    brightnessMaps = ownMaps.get();
  }
  ChannelMaps maps{};
  for (int c = 0; c < 3; ++c) {
    const int set = c < ends.count ? c : 0;
    if (set == c)
      buildBrightnessMap(ends.channel[c].black, ends.channel[c].white, maxval,
                         brightnessMaps[static_cast<std::size_t>(c)]);
    maps.channel[c] = brightnessMaps[static_cast<std::size_t>(set)].data();
  }
  std::unique_ptr<HueFactors> ownFactors;
  HueFactors* hueFactors = nullptr;
  if (cmdline.keephues && isColorImage(image)) {
    hueFactors = tableOf(tables, &StretchTables::hueFactors, ownFactors);
    computeHueFactors(brightnessMaps[0], maxval, *hueFactors);
  }

  tessSeek(input, rasterPos);
  tessWriteImageHeader(out, image);
  OwnedRow outRow(tessAllocRow(image.cols, rowPixelBytes(image)));
  // The rows are worked on as bare samples, a third of the size of pixels for PBM and PGM.
  Sample* inSamples = pixelSamples(inRow.get());
  Sample* outSamples = pixelSamples(outRow.get());
  const bool brightmax = cmdline.brightmax != 0;
  // PBM rows are worked on as bits or digits, a map of two entries applied a byte at a time.
  if (hasPackedBits(image)) {
    auto* scratch = reinterpret_cast<std::uint8_t*>(inSamples);
    for (int r = 0; r < image.rows; ++r) {
      tessWriteMappedBits(out, tessReadBitRow(input, scratch, image), image, maps.channel[0]);
    }
  } else if (hasPlainBits(image)) {
    auto* scratch = reinterpret_cast<std::uint8_t*>(inSamples);
    for (int r = 0; r < image.rows; ++r) {
      tessWriteMappedDigits(out, tessReadDigitRow(input, scratch, image), image, maps.channel[0]);
    }
  } else if (hasByteSamples(image)) {
    // The row buffers serve as byte rows: scratch for the reader, the output for -keephues.
    auto byteMaps =
        std::make_unique_for_overwrite<TessByteMap[]>(static_cast<std::size_t>(ends.count));
    ByteChannelMaps channelByteMaps{};
    for (int c = 0; c < 3; ++c) {
      const auto set = static_cast<std::size_t>(c < ends.count ? c : 0);
      if (set == static_cast<std::size_t>(c)) {
        buildByteMap(brightnessMaps[set], maxval, byteMaps[set]);
      }
      channelByteMaps.channel[c] = &byteMaps[set];
    }
    auto* scratch = reinterpret_cast<std::uint8_t*>(inSamples);
    auto* outBytes = reinterpret_cast<std::uint8_t*>(outSamples);
    for (int r = 0; r < image.rows; ++r) {
      const std::uint8_t* bytes = tessReadSampleBytes(input, scratch, image);
      remapByteRow(bytes, image, brightmax, channelByteMaps, hueFactors, outBytes, out);
    }
  } else if (hasWordSamples(image) && hueFactors == nullptr) {
    // Raw 16-bit rows go from their bytes through the maps to the output's bytes.
    auto* scratch = reinterpret_cast<std::uint8_t*>(inSamples);
    for (int r = 0; r < image.rows; ++r) {
      tessWriteMappedWords(out, tessReadSampleWords(input, scratch, image), image, maps);
    }
  } else {
    for (int r = 0; r < image.rows; ++r) {
      tessReadSamples(input, inSamples, image);
      writeRemappedSamples(inSamples, image, brightmax, maps, hueFactors, outSamples, out);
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
