// The steps of a run, image by image: the first pass, the checks and reports of the levels, and
// the second pass.

#include "app/run_steps.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app/levels_file.h"
#include "app/report_file.h"
#include "image/image.h"
#include "stretch/counted.h"
#include "stretch/stretch.h"

namespace {

constexpr const char* kChannelNames[3] = {"red", "green", "blue"};

// Where an end came from, as the -verbose line says it, in text: given, a percentile, or with
// sign '-' (black) or '+' (white) the robust deviations around the median or the standard
// deviations around the mean.
void describeOrigin(const CommandLine& cmdline, const ChannelLevels& ends, bool black,
                    char (&text)[96]) {
  const bool fromFile = cmdline.levelsFile != nullptr || cmdline.fromhistFile != nullptr;
  const char sign = black ? '-' : '+';
  if (fromFile || (black ? cmdline.bvalueSpec : cmdline.wvalueSpec || cmdline.wmaxval)) {
    std::snprintf(text, sizeof text, "given");
  } else if (black ? cmdline.bmadSpec : cmdline.wmadSpec) {
    std::snprintf(text, sizeof text, "median %u %c %g MAD %u", ends.median, sign,
                  black ? cmdline.bmad : cmdline.wmad, ends.mad);
  } else if (black ? cmdline.bsigmaSpec : cmdline.wsigmaSpec) {
    std::snprintf(text, sizeof text, "mean %.2f %c %g sd %.2f", ends.mean, sign,
                  black ? cmdline.bsigma : cmdline.wsigma, ends.sd);
  } else {
    std::snprintf(text, sizeof text, "percentile %g%%",
                  static_cast<double>(black ? cmdline.bpercent : cmdline.wpercent));
  }
}

// The -verbose line of one set of ends, after prefix: where each end came from and the share of
// the pixels it sends to 0 or maxval, in per cent with two decimals.
void reportLevelsMeaning(const char* prefix, const ChannelLevels& ends, const OutputRange& range,
                         const CommandLine& cmdline) {
  char blackOrigin[96], whiteOrigin[96];
  describeOrigin(cmdline, ends, true, blackOrigin);
  describeOrigin(cmdline, ends, false, whiteOrigin);
  const LevelsReport& report = ends.report;
  auto share = [&](std::uint64_t count) {
    return report.pixels == 0
               ? 0.0
               : 100.0 * static_cast<double>(count) / static_cast<double>(report.pixels);
  };
  tessMessage("%sblack %u (%s): %.2f%% of pixels become %u; white %u (%s): %.2f%% become %u",
              prefix, ends.black, blackOrigin, share(report.toBlack), range.low, ends.white,
              whiteOrigin, share(report.toWhite), range.high);
}

// Where one end of an image's levels came from, as the message of levels that overlap says it.
void describeSource(const OverlapSources& sources, bool black, bool smoothed, char (&text)[64]) {
  const CommandLine& cmdline = sources.cmdline;
  if (smoothed) {
    std::snprintf(text, sizeof text, "smoothed");
  } else if (sources.levelsLine != 0) {
    std::snprintf(text, sizeof text, "-levels line %llu",
                  static_cast<unsigned long long>(sources.levelsLine));
  } else if (black ? cmdline.bvalueSpec != 0 : cmdline.wvalueSpec != 0) {
    std::snprintf(text, sizeof text, black ? "-bvalue" : "-wvalue");
  } else if (black ? cmdline.bmadSpec != 0 : cmdline.wmadSpec != 0) {
    std::snprintf(text, sizeof text, black ? "-bmad" : "-wmad");
  } else if (black ? cmdline.bsigmaSpec != 0 : cmdline.wsigmaSpec != 0) {
    std::snprintf(text, sizeof text, black ? "-bsigma" : "-wsigma");
  } else if (!black && cmdline.wmaxval) {
    std::snprintf(text, sizeof text, "maxval");
  } else {
    std::snprintf(text, sizeof text, "percentile %g%%",
                  static_cast<double>(black ? cmdline.bpercent : cmdline.wpercent));
  }
}

// The -verbose line of the midtones value of one set of ends, after prefix: given, or where the
// median lay and the share it is taken to.
void reportMidtones(const char* prefix, const ImageLevels& image, const ChannelLevels& ends,
                    const CommandLine& cmdline) {
  if (image.midtonesOrigin == MidtonesOrigin::target) {
    tessMessage("%smidtones %.4f (median at %.4f of the range, to %g)", prefix, ends.midtones,
                ends.medianAt, cmdline.targetmedian);
  } else if (image.midtonesOrigin == MidtonesOrigin::given) {
    tessMessage("%smidtones %.4f (given)", prefix, ends.midtones);
  }
}

// The levels a -levels line gives, channel by channel.
GivenLevels givenLevelsOf(const FileLevels& levels) {
  GivenLevels given;
  for (int c = 0; c < 3; ++c) {
    given.black[c] = levels.black[c];
    given.white[c] = levels.white[c];
    given.midtones[c] = levels.midtones[c];
  }
  given.midtonesCount = levels.midtonesCount;
  return given;
}

// Ends the run when the options that set the output's range and depth, or a colour of -ignore,
// do not suit the image whose header is image.
void checkImageOptions(const CommandLine& cmdline, const ImageHeader& image) {
  const bool bitmap = image.format == kPlainPbm || image.format == kRawPbm;
  if (cmdline.outmaxvalSpec && bitmap) {
    tessError("-outmaxval %u cannot apply to a PBM image, whose maxval is always 1",
              cmdline.outmaxval);
  }
  const OutputRange range = outputRangeOf(cmdline, image.maxval);
  if (cmdline.outrangeSpec != nullptr && range.high > range.maxval) {
    tessError("-outrange %s reaches above the output maxval %u", cmdline.outrangeSpec,
              range.maxval);
  }
  if (!isColorImage(image)) {
    for (int k = 0; k < cmdline.ignoreCount; ++k) {
      if (cmdline.ignore[k].kind == IgnoreKind::colour) {
        tessError("-ignore %s names a colour, but the image is grey", cmdline.ignoreSpecs[k]);
      }
    }
  }
}

// The header the output of image has: of the output's maxval, and for a PAM whose samples are
// bits, GRAYSCALE when -outmaxval is given.
ImageHeader outputHeaderOf(const CommandLine& cmdline, const ImageHeader& image) {
  ImageHeader header = image;
  header.maxval = outputRangeOf(cmdline, image.maxval).maxval;
  if (cmdline.outmaxvalSpec && image.tupleType == TupleType::blackAndWhite) {
    header.tupleType = TupleType::grayscale;
  }
  if (cmdline.outmaxvalSpec && image.tupleType == TupleType::blackAndWhiteAlpha) {
    header.tupleType = TupleType::grayscaleAlpha;
  }
  return header;
}

// Entries v of the map of a grey image of maxval whose sample v is ignored become v in the
// output's maxval: an ignored pixel is written as it is.
void keepIgnoredSamples(const CommandLine& cmdline, Sample maxval, Sample outMaxval,
                        BrightnessMap& map) {
  for (int k = 0; k < cmdline.ignoreCount; ++k) {
    const IgnoreSpec& spec = cmdline.ignore[k];
    for (Sample v = spec.lo; v <= spec.hi && v <= maxval; ++v) {
      map[v] = scaleToOutput(v, maxval, outMaxval);
    }
  }
}

// The second pass of an image read as samples and written as samples of outImage: for an output
// of another maxval or tuple type, and for colour pixels that -ignore keeps as they are. Alpha
// and the ignored pixels are scaled to the output's maxval.
void writeImageBySamples(TessStream* input, TessOutput* out, const RowLayout& passLayout,
                         const ImageHeader& outImage, const RemapMaps& maps,
                         const CommandLine& cmdline) {
  const RowLayout layout = chooseSampleLayout(passLayout.image);
  const Sample maxval = layout.image.maxval;
  const Sample outMaxval = outImage.maxval;
  OwnedTable<std::uint8_t[]> inRow = allocateRowBuffer(layout, layout.bytes);
  OwnedTable<std::uint8_t[]> outRow = allocateRowBuffer(layout, layout.bytes);
  auto* samples = reinterpret_cast<Sample*>(outRow.get());
  const bool ignoresColours = cmdline.ignoreCount > 0 && layout.colours == 3;
  const auto depth = static_cast<std::size_t>(layout.depth);
  const auto colours = static_cast<std::size_t>(layout.colours);
  tessWriteImageHeader(out, outImage);
  for (int r = 0; r < layout.image.rows; ++r) {
    const auto* in = reinterpret_cast<const Sample*>(tessReadLayoutRow(input, inRow.get(), layout));
    remapSamples(in, layout, maps, samples);
    if (ignoresColours || (layout.alpha && outMaxval != maxval)) {
      for (std::size_t i = 0; i < layout.samples; i += depth) {
        if (layout.alpha)
          samples[i + depth - 1] = scaleToOutput(in[i + depth - 1], maxval, outMaxval);
        if (ignoresColours && matchesIgnore(cmdline, in + i, layout.colours)) {
          for (std::size_t c = 0; c < colours; ++c) {
            samples[i + c] = scaleToOutput(in[i + c], maxval, outMaxval);
          }
        }
      }
    }
    tessWriteSamples(out, samples, outImage, 0);
  }
}

// The -verbose line of the pixels that counted, with -ignore, -region or -mask.
void reportTally(const PixelTally& tally) {
  tessMessage(
      "counted %llu of %llu pixels (%llu ignored, %llu outside the region or mask, %llu "
      "transparent)",
      static_cast<unsigned long long>(tally.counted), static_cast<unsigned long long>(tally.all),
      static_cast<unsigned long long>(tally.ignored),
      static_cast<unsigned long long>(tally.outside),
      static_cast<unsigned long long>(tally.transparent));
}

// Ends the run unless the image has the maxval and basis of the -fromhist histogram.
void checkImageFitsHistogram(const RowLayout& layout, const CommandLine& cmdline,
                             const HistogramData& histogram) {
  if (layout.image.maxval != histogram.counts.maxval) {
    tessError("maxval %u differs from the histogram's %u", layout.image.maxval,
              histogram.counts.maxval);
  }
  const HistogramBasis basis = histogramBasisOf(layout, cmdline);
  if (basis != histogram.head.basis) {
    tessError("basis %s differs from the histogram's %s", histogramBasisName(basis),
              histogramBasisName(histogram.head.basis));
  }
}

// Ends the run unless layout shares the maxval and the kind (grey or colour) of the stream's
// first image; the first image sets them.
void checkSameKind(StreamKind& kind, const RowLayout& layout) {
  if (!kind.known) {
    kind.known = true;
    kind.maxval = layout.image.maxval;
    kind.colours = layout.colours;
    return;
  }
  if (layout.image.maxval != kind.maxval) {
    tessError(
        "%s needs every image to share the first's maxval and kind: the first has maxval %u, "
        "this one %u",
        kind.option, kind.maxval, layout.image.maxval);
  }
  if (layout.colours != kind.colours) {
    tessError(
        "%s needs every image to share the first's maxval and kind: the first is %s, this "
        "one %s",
        kind.option, kind.colours == 3 ? "colour" : "grey",
        layout.colours == 3 ? "colour" : "grey");
  }
}

}  // namespace

bool countsLevels(const CommandLine& cmdline) {
  return cmdline.verbose != 0 || cmdline.reportFile != nullptr;
}

MeasuredImage measureImage(TessStream* input, const CommandLine& cmdline, const LevelFiles& files,
                           int number, bool counts, StretchTables* tables, JointHistograms* joint,
                           StreamKind* kind) {
  MeasuredImage measured;
  measured.layout = chooseRowLayout(tessReadImageHeader(input));
  measured.rasterPos = tessTell(input);
  if (kind != nullptr) checkSameKind(*kind, measured.layout);
  checkImageOptions(cmdline, measured.layout.image);
  FirstPassOptions options;
  if (files.mask != nullptr) options.mask = maskOfImage(files.mask, number, measured.layout.image);
  options.report = counts;
  options.joint = joint;
  GivenLevels given;
  if (files.levels != nullptr) {
    FileLevels levels = levelsOfImage(files.levels, number);
    checkLevelsFitImage(*files.levels, levels, number, cmdline.perchannel != 0,
                        measured.layout.colours == 3);
    if (scaleLevelsToMaxval(&levels, measured.layout.image.maxval) && cmdline.verbose) {
      tessMessage("levels of line %llu scaled from maxval %u",
                  static_cast<unsigned long long>(levels.levelLine), levels.maxval);
    }
    given = givenLevelsOf(levels);
    options.given = &given;
    measured.levelsLine = levels.line;
  }
  if (files.fromhist != nullptr) {
    checkImageFitsHistogram(measured.layout, cmdline, *files.fromhist);
    options.given = &files.fromhistEnds;
  }
  // With -joint the line is the stream's, written once every image is counted.
  HistogramFile* histogram = joint == nullptr ? files.histogram : nullptr;
  if (histogram != nullptr) options.counted = &histogram->counts;
  computeEndValues(input, measured.layout, cmdline, &measured.ends, tables, options);
  if (measured.ends.tally.ignoredCount) {
    // Under -all the message names the image before it, as every message does.
    if (cmdline.all) {
      tessMessage("every pixel that would count is ignored: the ignored ones count");
    } else {
      tessMessage("every pixel of image %d that would count is ignored: the ignored ones count",
                  number);
    }
  }
  if (histogram != nullptr) {
    HistogramHead head;
    head.images = 1;
    head.basis = histogramBasisOf(measured.layout, cmdline);
    head.ignore = ignoreSpecsOf(cmdline);
    writeHistogramLine(histogram, head, histogram->counts);
  }
  return measured;
}

// The texts are made in fixed room: a message needs no memory.
void checkOverlap(const ImageLevels& ends, const OverlapSources& sources) {
  char lines[512] = "The colors which become black would overlap the colors which become white.";
  std::size_t length = std::strlen(lines);
  bool overlaps = false;
  for (int c = 0; c < ends.count; ++c) {
    const ChannelLevels& channel = ends.channel[c];
    if (channel.white >= channel.black) continue;
    overlaps = true;
    char black[64], white[64];
    const ChannelLevels* own = sources.own != nullptr ? &sources.own->channel[c] : nullptr;
    describeSource(sources, true, own != nullptr && own->black != channel.black, black);
    describeSource(sources, false, own != nullptr && own->white != channel.white, white);
    const int added = std::snprintf(
        lines + length, sizeof lines - length, "\n%s%sblack %u (%s) is above white %u (%s)",
        ends.count > 1 ? kChannelNames[c] : "", ends.count > 1 ? ": " : "", channel.black, black,
        channel.white, white);
    if (added > 0) length = std::min(sizeof lines - 1, length + static_cast<std::size_t>(added));
  }
  if (overlaps) tessError("%s", lines);
}

// The texts are made in fixed room: reporting needs no memory.
void reportRange(const ImageLevels& ends, Sample maxval, const CommandLine& cmdline, bool shares) {
  const OutputRange range = outputRangeOf(cmdline, maxval);
  if (ends.count == 1) {
    tessMessage("remapping %u..%u to %u..%u", ends.channel[0].black, ends.channel[0].white,
                range.low, range.high);
  } else {
    char ranges[128] = "";
    std::size_t length = 0;
    for (int c = 0; c < ends.count; ++c) {
      int added =
          std::snprintf(ranges + length, sizeof ranges - length, "%s%s %u..%u", c > 0 ? ", " : "",
                        kChannelNames[c], ends.channel[c].black, ends.channel[c].white);
      length += static_cast<std::size_t>(added);
    }
    tessMessage("remapping %s to %u..%u", ranges, range.low, range.high);
  }
  if (!cmdline.verbose) return;
  if (shares && ends.tally.kept) reportTally(ends.tally);
  for (int c = 0; c < ends.count; ++c) {
    char prefix[16] = "";
    if (ends.count > 1) std::snprintf(prefix, sizeof prefix, "%s: ", kChannelNames[c]);
    if (shares) reportLevelsMeaning(prefix, ends.channel[c], range, cmdline);
    reportMidtones(prefix, ends, ends.channel[c], cmdline);
  }
}

void writeLevelsLine(const LevelFiles& files, int number, const ImageHeader& image,
                     const ImageLevels& applied, const ImageLevels* raw, bool counts) {
  if (files.report == nullptr) return;
  ReportLine line = reportLineOf(number, image, applied);
  line.hasCounts = counts;
  line.hasIgnored = applied.tally.ignoring;
  line.ignored = applied.tally.matched;
  if (raw != nullptr) {
    line.hasRawLevels = true;
    for (int c = 0; c < raw->count; ++c) {
      line.rawBlack[c] = raw->channel[c].black;
      line.rawWhite[c] = raw->channel[c].white;
    }
  }
  writeReportLine(files.report, line);
}

OwnedTable<std::uint8_t[]> allocateSecondPassRow(const RowLayout& imageLayout) {
  const RowLayout layout = choosePassLayout(imageLayout);
  return allocateRowBuffer(layout, layout.bytes);
}

void writeStretchedImage(TessStream* input, TessOutput* out, const RowLayout& imageLayout,
                         const ImageLevels& ends, const CommandLine& cmdline, StretchTables* tables,
                         std::uint8_t* inRow) {
  const RowLayout layout = choosePassLayout(imageLayout);
  const ImageHeader& image = layout.image;
  const Sample maxval = image.maxval;
  // A map for each set of ends; the channels of one set share its map.
  OwnedTable<BrightnessMap[]> ownMaps;
  BrightnessMap* brightnessMaps = tables != nullptr ? tables->brightnessMaps : nullptr;
  if (brightnessMaps == nullptr) {
    ownMaps = tessAllocateTables<BrightnessMap>(static_cast<std::size_t>(ends.count),
                                                "the brightness maps");
    brightnessMaps = ownMaps.get();
  }
  const OutputRange range = outputRangeOf(cmdline, maxval);
  // Ignored pixels are written as they are, in the output's maxval: for a grey image the map
  // itself does it, but a colour pixel is ignored by all its samples together.
  const bool ignoresColours = cmdline.ignoreCount > 0 && layout.colours == 3;
  const ImageHeader outImage = outputHeaderOf(cmdline, image);
  const bool bySamples = (ignoresColours && layout.form != RowForm::bytes) ||
                         outImage.maxval != maxval || outImage.tupleType != image.tupleType;
  RemapMaps maps;
  maps.brightmax = cmdline.brightmax != 0;
  for (int c = 0; c < 3; ++c) {
    const int set = c < ends.count ? c : 0;
    if (set == c) {
      BrightnessMap& map = brightnessMaps[static_cast<std::size_t>(c)];
      buildChannelMap(ends.channel[c], maxval, range, map);
      if (layout.colours == 1) keepIgnoredSamples(cmdline, maxval, range.maxval, map);
    }
    maps.samples.channel[c] = brightnessMaps[static_cast<std::size_t>(set)].data();
  }
  OwnedTable<HueFactors> ownFactors;
  if (cmdline.keephues && layout.colours == 3) {
    HueFactors* hueFactors =
        tableOf(tables, &StretchTables::hueFactors, ownFactors, "the factors of -keephues");
    computeHueFactors(brightnessMaps[0], maxval, range.maxval, *hueFactors);
    maps.hueFactors = hueFactors;
  }
  // Raw 16-bit rows of one map into an 8-bit output, the commonest use of -outmaxval, go through
  // a table from each word to its byte, with no row of samples between.
  const bool narrows = layout.form == RowForm::words && !layout.alpha && !ignoresColours &&
                       maps.hueFactors == nullptr && ends.count == 1 && outImage.maxval < 256 &&
                       outImage.tupleType == image.tupleType;
  if (narrows) {
    OwnedTable<NarrowWordMap> narrow = tessAllocateTable<NarrowWordMap>("the word map");
    prepareNarrowWordMap(maps.samples.channel[0], maxval, outImage.maxval, narrow.get());
    tessWriteImageHeader(out, outImage);
    for (int r = 0; r < image.rows; ++r) {
      writeWordsAsBytes(out, tessReadLayoutRow(input, inRow, layout), layout, *narrow);
    }
    return;
  }
  if (bySamples) {
    writeImageBySamples(input, out, layout, outImage, maps, cmdline);
    return;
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
  OwnedTable<WordMap> wordMap;
  if (layout.form == RowForm::words && maps.hueFactors == nullptr && !layout.alpha &&
      ends.count == 1 &&
      static_cast<std::uint64_t>(layout.samples) * static_cast<std::uint64_t>(image.rows) >=
          kWordMapSamples) {
    wordMap = tessAllocateTable<WordMap>("the word map");
    prepareWordMap(maps.samples.channel[0], maxval, wordMap.get());
    maps.words = wordMap.get();
  }

  tessWriteImageHeader(out, image);
  if (ignoresColours) {
    // Rows of bytes are remapped whole, and the ignored pixels copied back before they are
    // written.
    IgnoreTables ignore;
    prepareIgnoreTables(cmdline, maxval, 3, &ignore);
    OwnedTable<std::uint8_t[]> outRow = allocateRowBuffer(layout, layout.bytes);
    for (int r = 0; r < image.rows; ++r) {
      const std::uint8_t* in = tessReadLayoutRow(input, inRow, layout);
      if (!mayHoldIgnoredBytes(cmdline, in, layout)) {
        remapRow(in, layout, maps, outRow.get(), out);
        continue;
      }
      remapBytesInto(in, layout, maps, outRow.get());
      restoreIgnoredBytes(ignore, in, layout, outRow.get());
      if (image.format == kPlainPpm) {
        tessWritePlainBytes(out, outRow.get(), image);
      } else {
        writeMappedBytes(out, outRow.get(), layout, nullptr);
      }
    }
    return;
  }
  const std::size_t room = remapRowRoom(layout);
  OwnedTable<std::uint8_t[]> outRow;
  if (room > 0) outRow = allocateRowBuffer(layout, room);
  for (int r = 0; r < image.rows; ++r) {
    remapRow(tessReadLayoutRow(input, inRow, layout), layout, maps, outRow.get(), out);
  }
}

void nameImage(int number) {
  if (number == 0) {
    tessSetMessageContext(nullptr);
    return;
  }
  char context[32];
  std::snprintf(context, sizeof context, "image %d", number);
  tessSetMessageContext(context);
}
