// The run of tonestretch on one image, and on every image of a stream.

#include "app/run.h"

#include <cstdint>
#include <cstdio>

#include "image/image.h"
#include "stretch/stretch.h"

namespace {

constexpr const char* kChannelNames[3] = {"red", "green", "blue"};

// Where an end came from, as the -verbose line says it, in text.
void describeOrigin(bool given, float percent, char (&text)[64]) {
  if (given) {
    std::snprintf(text, sizeof text, "given");
  } else {
    std::snprintf(text, sizeof text, "percentile %g%%", static_cast<double>(percent));
  }
}

// The -verbose line of one set of ends, after prefix: where each end came from and the share of
// the pixels it sends to 0 or maxval, in per cent with two decimals.
void reportEndsMeaning(const char* prefix, const ChannelEnds& ends, Sample maxval,
                       const CommandLine& cmdline) {
  char blackOrigin[64], whiteOrigin[64];
  describeOrigin(cmdline.bvalueSpec != 0, cmdline.bpercent, blackOrigin);
  describeOrigin(cmdline.wvalueSpec != 0, cmdline.wpercent, whiteOrigin);
  const EndReport& report = ends.report;
  auto share = [&](std::uint64_t count) {
    return report.pixels == 0
               ? 0.0
               : 100.0 * static_cast<double>(count) / static_cast<double>(report.pixels);
  };
  tessMessage("%sblack %u (%s): %.2f%% of pixels become 0; white %u (%s): %.2f%% become %u", prefix,
              ends.black, blackOrigin, share(report.toBlack), ends.white, whiteOrigin,
              share(report.toWhite), maxval);
}

// The range line, "remapping B..W to 0..MAXVAL", with the ends of each channel named for
// -perchannel; then, for -verbose, a line for each set of ends. The texts are made in fixed
// room: reporting needs no memory.
void reportRange(const ImageEnds& ends, Sample maxval, const CommandLine& cmdline) {
  if (ends.count == 1) {
    tessMessage("remapping %u..%u to %u..%u", ends.channel[0].black, ends.channel[0].white, 0u,
                maxval);
  } else {
    char ranges[128] = "";
    std::size_t length = 0;
    for (int c = 0; c < ends.count; ++c) {
      int added =
          std::snprintf(ranges + length, sizeof ranges - length, "%s%s %u..%u", c > 0 ? ", " : "",
                        kChannelNames[c], ends.channel[c].black, ends.channel[c].white);
      length += static_cast<std::size_t>(added);
    }
    tessMessage("remapping %s to %u..%u", ranges, 0u, maxval);
  }
  if (!cmdline.verbose) return;
  for (int c = 0; c < ends.count; ++c) {
    char prefix[16] = "";
    if (ends.count > 1) std::snprintf(prefix, sizeof prefix, "%s: ", kChannelNames[c]);
    reportEndsMeaning(prefix, ends.channel[c], maxval, cmdline);
  }
}

}  // namespace

void stretchImage(TessStream* input, TessOutput* out, const CommandLine& cmdline,
                  StretchTables* tables) {
  const ImageHeader image = tessReadImageHeader(input);
  const RowLayout layout = chooseRowLayout(image);
  const Sample maxval = image.maxval;
  const std::uint64_t rasterPos = tessTell(input);

  ImageEnds ends;
  computeEndValues(input, layout, cmdline, &ends, tables);
  for (int c = 0; c < ends.count; ++c) {
    if (ends.channel[c].white < ends.channel[c].black) {
      tessError("The colors which become black would overlap the colors which become white.");
    }
  }

  OwnedTable<std::uint8_t[]> inRow = allocateRowBuffer(layout, layout.bytes);
  reportRange(ends, maxval, cmdline);
  // A map for each set of ends; the channels of one set share its map.
  OwnedTable<BrightnessMap[]> ownMaps;
  BrightnessMap* brightnessMaps = tables != nullptr ? tables->brightnessMaps : nullptr;
  if (brightnessMaps == nullptr) {
    ownMaps = tessAllocateTables<BrightnessMap>(static_cast<std::size_t>(ends.count),
                                                "the brightness maps");
    brightnessMaps = ownMaps.get();
  }
  RemapMaps maps;
  maps.brightmax = cmdline.brightmax != 0;
  for (int c = 0; c < 3; ++c) {
    const int set = c < ends.count ? c : 0;
    if (set == c)
      buildBrightnessMap(ends.channel[c].black, ends.channel[c].white, maxval,
                         brightnessMaps[static_cast<std::size_t>(c)]);
    maps.samples.channel[c] = brightnessMaps[static_cast<std::size_t>(set)].data();
  }
  OwnedTable<HueFactors> ownFactors;
  if (cmdline.keephues && layout.colours == 3) {
    HueFactors* hueFactors =
        tableOf(tables, &StretchTables::hueFactors, ownFactors, "the factors of -keephues");
    computeHueFactors(brightnessMaps[0], maxval, *hueFactors);
    maps.hueFactors = hueFactors;
  }
  OwnedTable<ByteMap[]> byteMaps;
  if (layout.form == RowForm::bytes) {
    byteMaps = tessAllocateTables<ByteMap>(static_cast<std::size_t>(ends.count), "the byte maps");
    for (int c = 0; c < 3; ++c) {
      const auto set = static_cast<std::size_t>(c < ends.count ? c : 0);
      if (set == static_cast<std::size_t>(c)) {
        buildByteMap(brightnessMaps[set], maxval, byteMaps[set]);
      }
      maps.bytes.channel[c] = &byteMaps[set];
    }
  }

  tessSeek(input, rasterPos);
  tessWriteImageHeader(out, image);
  const std::size_t room = remapRowRoom(layout, maps);
  OwnedTable<std::uint8_t[]> outRow;
  if (room > 0) outRow = allocateRowBuffer(layout, room);
  for (int r = 0; r < image.rows; ++r) {
    remapRow(tessReadLayoutRow(input, inRow.get(), layout), layout, maps, outRow.get(), out);
  }
  outRow.reset();
  inRow.reset();
}

void stretchEveryImage(TessStream* input, TessOutput* out, const CommandLine& cmdline) {
  // The first image is required, as without -all; after each image, the end of the input ends
  // the run.
  int number = 1;
  do {
    char context[32];
    std::snprintf(context, sizeof context, "image %d", number++);
    tessSetMessageContext(context);
    stretchImage(input, out, cmdline);
    // A consumer at the other end of a pipe gets each image whole as soon as it is done.
    tessFlush(out);
  } while (tessNextImage(input));
  tessSetMessageContext(nullptr);
}
