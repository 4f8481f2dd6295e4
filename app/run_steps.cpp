// The steps of a run for each image: the first pass, the checks and reports of the levels, and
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
#include "stretch/second_pass.h"
#include "stretch/stretch.h"

namespace {

constexpr const char* kChannelNames[3] = {"red", "green", "blue"};

// Writes into text where a level came from, as the -verbose line says it: "given", a percentile,
// or a number of robust deviations from the median or of standard deviations from the mean,
// below it for the black level and above it for the white one.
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

// Writes the -verbose line of one set of levels, after the channel's prefix: where each level
// came from and the share of pixels it sends to an end of the output range, in per cent.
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

// Writes into text where one level of an image came from, as the message about levels that
// overlap says it.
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

// Writes the -verbose line of the midtones value of one set of levels, after the channel's
// prefix: that it was given, or where the median lay and the share it is taken to.
void reportMidtones(const char* prefix, const ImageLevels& image, const ChannelLevels& ends,
                    const CommandLine& cmdline) {
  if (image.midtonesOrigin == MidtonesOrigin::target) {
    tessMessage("%smidtones %.4f (median at %.4f of the range, to %g)", prefix, ends.midtones,
                ends.medianAt, cmdline.targetmedian);
  } else if (image.midtonesOrigin == MidtonesOrigin::given) {
    tessMessage("%smidtones %.4f (given)", prefix, ends.midtones);
  }
}

// Returns the levels that a line of -levels gives, channel by channel.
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

// Ends the run when the options that set the output's range and depth, or a colour given to
// -ignore, do not suit the image. This is checked before the image is read.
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

// Writes the -verbose line that says which pixels counted, with -ignore, -region or -mask.
void reportTally(const PixelTally& tally) {
  tessMessage(
      "counted %llu of %llu pixels (%llu ignored, %llu outside the region or mask, %llu "
      "transparent)",
      static_cast<unsigned long long>(tally.counted), static_cast<unsigned long long>(tally.all),
      static_cast<unsigned long long>(tally.ignored),
      static_cast<unsigned long long>(tally.outside),
      static_cast<unsigned long long>(tally.transparent));
}

// Ends the run unless the image has the maxval and the basis of the -fromhist histogram, which
// its levels must be settled from.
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

// Ends the run unless the image has the maxval and the kind (grey or colour) of the stream's
// first image, which the first image records.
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
  // With -joint the histogram line is the stream's, written once every image is counted.
  HistogramFile* histogram = joint == nullptr ? files.histogram : nullptr;
  if (histogram != nullptr) options.counted = &histogram->counts;
  computeEndValues(input, measured.layout, cmdline, &measured.ends, tables, options);
  if (measured.ends.tally.ignoredCount) {
    // Under -all every message already begins with the number of the image.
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

// The message is built in a fixed buffer, so that reporting the fault needs no memory.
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

// The lines are built in fixed buffers, so that reporting needs no memory.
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

namespace {

// Writes the image's -report line, when there is a report: the levels applied, the image's own
// levels when those of a window were applied, and the counts of pixels sent to each end when the
// first pass counted them.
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

// The second pass: writes the header of the output, then reads each row and hands it to the
// stretch, which writes it.
void writeStretchedImage(TessStream* input, TessOutput* out, const SettledImage& image,
                         const CommandLine& cmdline, StretchTables* tables, std::uint8_t* inRow) {
  SecondPass pass = prepareSecondPass(image.layout, image.levels, cmdline, tables, inRow);
  beginSecondPass(pass, out);
  for (int r = 0; r < pass.layout.image.rows; ++r) {
    stretchRow(pass, tessReadLayoutRow(input, pass.inRow, pass.layout), out);
  }
}

}  // namespace

SettledImage settledImageOf(const MeasuredImage& measured, int number) {
  SettledImage image;
  image.layout = measured.layout;
  image.rasterPos = measured.rasterPos;
  image.number = number;
  image.levels = measured.ends;
  image.levelsLine = measured.levelsLine;
  return image;
}

void finishImage(TessStream* input, TessOutput* out, const CommandLine& cmdline,
                 const LevelFiles& files, StretchTables* tables, const SettledImage& image,
                 bool flushes) {
  const ImageHeader& header = image.layout.image;
  if (!image.ofStream) {
    checkOverlap(image.levels, OverlapSources{cmdline, image.levelsLine, image.own});
  }
  OwnedTable<std::uint8_t[]> inRow;
  if (!cmdline.measure) inRow = allocateSecondPassRow(image.layout);
  if (!image.ofStream) reportRange(image.levels, header.maxval, cmdline, image.counted);
  if (files.report != nullptr) {
    ImageLevels line = image.levels;
    if (image.countsLinePixels) line.pixels = countCountedPixels(input, image.layout, inRow.get());
    writeLevelsLine(files, image.number, header, line, image.own, image.counted);
  }
  if (cmdline.measure) return;
  tessResumeImage(input, header, image.rasterPos);
  writeStretchedImage(input, out, image, cmdline, tables, inRow.get());
  if (flushes) tessFlush(out);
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
