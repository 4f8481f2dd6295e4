// The command line of tonestretch: the option table, the checks of the values, and -help.

#include "app/command_line.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "image/image.h"

const char* const kUsageText =
    "Usage: tonestretch [options] [FILE]\n"
    "\n"
    "Stretches the contrast of a PBM, PGM, PPM or PAM image between a black and a\n"
    "white value and writes it to standard output in the same format. FILE is the\n"
    "input; without it, or when it is -, the image is read from standard input.\n"
    "\n"
    "Options take one or two dashes and may be shortened to any unambiguous prefix;\n"
    "a value is the next argument or follows = (-bpercent=3).\n"
    "  -bpercent P   per cent of the pixels that become black (default 2)\n"
    "  -wpercent P   per cent of the pixels that become white (default 1)\n"
    "  -bvalue B     the black value itself (default: found by -bpercent)\n"
    "  -wvalue W     the white value itself (default: found by -wpercent)\n"
    "  -keephues     scale a colour pixel's samples by one factor (default: off)\n"
    "  -brightmax    a colour pixel's brightness is its largest sample (default: off)\n"
    "  -perchannel   stretch red, green and blue each on its own (default: off)\n"
    "  -verbose      report the share of pixels sent to 0 and maxval (default: off)\n"
    "  -all          stretch every image of a stream in turn (default: the first)\n"
    "  -report FILE  write each image's levels to FILE as JSON lines (default: none)\n"
    "  -measure      settle and report the levels but write no image (default: off)\n"
    "  -levels FILE  take each image's levels from a report FILE (default: none)\n"
    "  -smooth N     median levels of the N images on each side (default: off)\n"
    "  -maxstep D    levels change by at most D from image to image (default: off)\n"
    "  -joint        one set of levels for the whole stream (default: off)\n"
    "  -output FILE  write FILE once the run is complete (default: standard output)\n"
    "  -cut T        a jump above T is a scene cut that -maxstep keeps (default: off)\n"
    "  -progress     a status line on a terminal's error stream (default: off)\n"
    "  -ignore SPEC  pixels of no data, V, LO-HI or R,G,B; repeatable (default: none)\n"
    "  -region X,Y,W,H  count only the pixels of a rectangle, N or P% (default: all)\n"
    "  -mask FILE    count only where a PBM or PGM mask is not 0 (default: none)\n"
    "  -outrange LO,HI  the levels map to LO and HI (default: 0 and the maxval)\n"
    "  -outmaxval N  the output's maxval, 1 to 65535 (default: the input's)\n"
    "  -bmad K       black K robust deviations below the median (default: off)\n"
    "  -wmad K       white K robust deviations above the median (default: off)\n"
    "  -bsigma K     black K standard deviations below the mean (default: off)\n"
    "  -wsigma K     white K standard deviations above the mean (default: off)\n"
    "  -midtones M   bend the midtones; below 0.5 brightens (default 0.5, straight)\n"
    "  -targetmedian T  bend the midtones to take the median to T (default: off)\n"
    "  -autostretch  -bmad 2.8 -wvalue MAXVAL -targetmedian 0.25 (default: off)\n"
    "  -histogram FILE\n"
    "                each image's histogram to FILE as JSON lines (default: none)\n"
    "  -merge        add up the histogram lines of FILE into one line (default: off)\n"
    "  -fromhist FILE\n"
    "                levels from the histogram line of FILE (default: none)\n"
    "  -quiet        report nothing but errors (default: off)\n"
    "  -help         print this help and exit\n"
    "  -version      print the version and exit\n"
    "\n"
    "Example:\n"
    "  tonestretch -verbose dim.ppm > bright.ppm\n";

namespace {

// The option table has more entries than there are options, and lives until the process ends.
constexpr int kOptionTableRoom = 100;

constexpr unsigned kMaxSmooth = 1000;
constexpr unsigned kMaxMaxstep = 65535;
constexpr unsigned kMaxCut = 65535;
// The largest number of deviations that -bmad, -wmad, -bsigma and -wsigma accept.
constexpr double kMaxDeviations = 1000.0;
// The rules that -autostretch sets: the black level 2.8 robust deviations below the median, and
// the median moved a quarter of the way up the range.
constexpr double kAutostretchDeviations = 2.8;
constexpr double kAutostretchMedian = 0.25;

// Ends the run at the first conflict among the options that report, measure, read back, smooth
// or share the levels, checked in a fixed order so that the message is always the same.
void checkLevelOptions(const CommandLine& cmdline, bool bpercentSpec, bool wpercentSpec) {
  if (cmdline.reportFile != nullptr && std::strcmp(cmdline.reportFile, "-") == 0) {
    tessError(
        "-report cannot write to standard output, which carries the image: name a file, or "
        "/dev/stderr for the error stream");
  }
  const bool levels = cmdline.levelsFile != nullptr;
  if (cmdline.measure && levels) tessError("You may specify only one of -measure and -levels");
  if (levels) {
    const struct {
      bool given;
      const char* name;
    } ends[] = {{bpercentSpec, "-bpercent"},
                {wpercentSpec, "-wpercent"},
                {cmdline.bvalueSpec != 0, "-bvalue"},
                {cmdline.wvalueSpec != 0, "-wvalue"}};
    for (const auto& end : ends) {
      if (end.given) tessError("You may specify only one of -levels and %s", end.name);
    }
  }
  if (cmdline.joint && cmdline.smoothSpec) {
    tessError("You may specify only one of -joint and -smooth");
  }
  if (cmdline.joint && cmdline.maxstepSpec) {
    tessError("You may specify only one of -joint and -maxstep");
  }
  if (levels && cmdline.smoothSpec) tessError("You may specify only one of -levels and -smooth");
  if (levels && cmdline.maxstepSpec) tessError("You may specify only one of -levels and -maxstep");
  if (levels && cmdline.joint) tessError("You may specify only one of -levels and -joint");
}

// Ends the run on options that would change nothing: -output when no image is written, and the
// options for a stream of images without -all, which makes the run read the whole stream.
void checkOptionsInUse(const CommandLine& cmdline) {
  if (cmdline.measure && cmdline.outputFile != nullptr) {
    tessError("You may specify only one of -measure and -output");
  }
  if (!cmdline.all) {
    if (cmdline.smoothSpec) tessError("option -smooth needs -all");
    if (cmdline.maxstepSpec) tessError("option -maxstep needs -all");
    if (cmdline.cutSpec) tessError("option -cut needs -all");
    if (cmdline.joint) tessError("option -joint needs -all");
  }
  // A scene cut is a jump between two images that -maxstep would otherwise spread over several
  // images, so -cut means nothing without -maxstep.
  if (cmdline.cutSpec && !cmdline.maxstepSpec) tessError("option -cut needs -maxstep");
}

// Checks the options that set the levels from statistics of the histogram and those of the
// midtones curve. It first ends the run when two rules for the same level are given, then checks
// their values, and last fills in the rules of -autostretch where the command line gives none.
void checkStatisticsOptions(CommandLine* cmdline, bool bpercentSpec, bool wpercentSpec) {
  struct Rule {
    bool given;
    const char* name;
  };
  const Rule black[] = {{bpercentSpec, "-bpercent"},
                        {cmdline->bvalueSpec != 0, "-bvalue"},
                        {cmdline->bmadSpec != 0, "-bmad"},
                        {cmdline->bsigmaSpec != 0, "-bsigma"}};
  const Rule white[] = {{wpercentSpec, "-wpercent"},
                        {cmdline->wvalueSpec != 0, "-wvalue"},
                        {cmdline->wmadSpec != 0, "-wmad"},
                        {cmdline->wsigmaSpec != 0, "-wsigma"}};
  const Rule midtones[] = {{cmdline->midtonesSpec != 0, "-midtones"},
                           {cmdline->targetmedianSpec != 0, "-targetmedian"}};
  // Ends the run when two of the rules are given, naming the first two.
  auto checkOne = [](const auto& rules) {
    const char* first = nullptr;
    for (const Rule& rule : rules) {
      if (!rule.given) continue;
      if (first != nullptr) tessError("You may specify only one of %s and %s", first, rule.name);
      first = rule.name;
    }
    return first != nullptr;
  };
  const bool blackGiven = checkOne(black);
  const bool whiteGiven = checkOne(white);
  const bool midtonesGiven = checkOne(midtones);
  if (cmdline->levelsFile != nullptr) {
    const Rule excluded[] = {black[2],
                             black[3],
                             white[2],
                             white[3],
                             midtones[0],
                             midtones[1],
                             {cmdline->autostretch != 0, "-autostretch"}};
    for (const Rule& rule : excluded) {
      if (rule.given) tessError("You may specify only one of -levels and %s", rule.name);
    }
  }
  // Ends the run on a value outside its range, NaN or infinite. The message shows the value as
  // the shortest text that reads back as the same double.
  auto checkRange = [](bool given, double value, const char* name, bool open) {
    const double top = open ? 1.0 : kMaxDeviations;
    const bool inside = open ? value > 0.0 && value < top : value >= 0.0 && value <= top;
    if (!given || inside) return;
    char text[32];
    *std::to_chars(text, text + sizeof text - 1, value).ptr = '\0';
    if (open) {
      tessError("-%s takes a number strictly between 0 and 1, not %s", name, text);
    }
    tessError("-%s takes a number from 0 to 1000, not %s", name, text);
  };
  static_assert(kMaxDeviations == 1000.0, "the message names the largest value");
  checkRange(cmdline->bmadSpec != 0, cmdline->bmad, "bmad", false);
  checkRange(cmdline->wmadSpec != 0, cmdline->wmad, "wmad", false);
  checkRange(cmdline->bsigmaSpec != 0, cmdline->bsigma, "bsigma", false);
  checkRange(cmdline->wsigmaSpec != 0, cmdline->wsigma, "wsigma", false);
  checkRange(cmdline->midtonesSpec != 0, cmdline->midtones, "midtones", true);
  checkRange(cmdline->targetmedianSpec != 0, cmdline->targetmedian, "targetmedian", true);
  if (!cmdline->autostretch) return;
  if (!blackGiven) {
    cmdline->bmadSpec = 1;
    cmdline->bmad = kAutostretchDeviations;
  }
  if (!whiteGiven) cmdline->wmaxval = 1;
  if (!midtonesGiven) {
    cmdline->targetmedianSpec = 1;
    cmdline->targetmedian = kAutostretchMedian;
  }
}

// Ends the run when a -merge run is given an option of a stretch, naming the first such option
// in the table. A -merge run only reads histogram lines and writes their sum.
void checkMergeAlone(const OptionEntry* table) {
  for (const OptionEntry* entry = table; entry->kind != kOptEnd; ++entry) {
    const std::string_view name = entry->longName;
    if (name == "merge" || name == "output") continue;
    // A flag or a number records in its given field whether it was given; a text counts as given
    // once it is set, and a repeatable text once it has a value.
    bool given = false;
    if (entry->given != nullptr) {
      given = *entry->given != 0;
    } else if (entry->kind == kOptText) {
      given = *static_cast<const char* const*>(entry->value) != nullptr;
    } else if (entry->kind == kOptTextList) {
      given = *static_cast<const OptionTextList*>(entry->value)->count > 0;
    }
    if (given) tessError("You may specify only one of -merge and -%s", entry->longName);
  }
}

// Ends the run at the first conflict among the options that write and read histograms. It runs
// after the checks of the level options.
void checkHistogramOptions(const CommandLine& cmdline) {
  if (cmdline.histogramFile != nullptr && std::strcmp(cmdline.histogramFile, "-") == 0) {
    tessError(
        "-histogram cannot write to standard output, which carries the image: name a file, or "
        "/dev/stderr for the error stream");
  }
  if (cmdline.fromhistFile == nullptr) return;
  const struct {
    bool given;
    const char* name;
  } excluded[] = {{cmdline.levelsFile != nullptr, "-levels"},
                  {cmdline.joint != 0, "-joint"},
                  {cmdline.smoothSpec != 0, "-smooth"},
                  {cmdline.maxstepSpec != 0, "-maxstep"}};
  for (const auto& option : excluded) {
    if (option.given) tessError("You may specify only one of -fromhist and %s", option.name);
  }
}

// Reads a number of -ignore, -region or -outrange: decimal digits only, up to the given maximum.
// Returns false for an empty text, any other character, or a larger number.
bool parseBoundedNumber(const char* begin, const char* end, std::uint64_t maximum,
                        std::uint64_t* value) {
  if (begin == end) return false;
  std::uint64_t v = 0;
  for (const char* p = begin; p != end; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(*p - '0');
    if (v > maximum) return false;
  }
  *value = v;
  return true;
}

// Splits the text at each separator into at most the given number of parts, each stored as a
// [begin, end) pair. Returns the number of parts, or one more than the limit when there are
// more parts than that.
int splitText(const char* text, char separator, const char* (*parts)[2], int room) {
  int count = 0;
  const char* begin = text;
  for (const char* p = text;; ++p) {
    if (*p != separator && *p != '\0') continue;
    if (count == room) return room + 1;
    parts[count][0] = begin;
    parts[count][1] = p;
    ++count;
    if (*p == '\0') return count;
    begin = p + 1;
  }
}

// Reads a value of -ignore: a sample V, a range LO-HI or a colour R,G,B.
IgnoreSpec parseIgnoreSpec(const char* text) {
  IgnoreSpec spec;
  const char* parts[3][2];
  std::uint64_t n[3] = {};
  bool valid = false;
  if (std::strchr(text, ',') != nullptr) {
    spec.kind = IgnoreKind::colour;
    valid = splitText(text, ',', parts, 3) == 3;
    for (int c = 0; valid && c < 3; ++c) {
      valid = parseBoundedNumber(parts[c][0], parts[c][1], kMaxMaxval, &n[c]);
      spec.rgb[c] = static_cast<Sample>(n[c]);
    }
  } else if (std::strchr(text, '-') != nullptr) {
    spec.kind = IgnoreKind::range;
    valid = splitText(text, '-', parts, 2) == 2 &&
            parseBoundedNumber(parts[0][0], parts[0][1], kMaxMaxval, &n[0]) &&
            parseBoundedNumber(parts[1][0], parts[1][1], kMaxMaxval, &n[1]);
    spec.lo = static_cast<Sample>(n[0]);
    spec.hi = static_cast<Sample>(n[1]);
    if (valid && spec.lo > spec.hi) {
      tessError("option -ignore: '%s' is a range whose low end is above its high end", text);
    }
  } else {
    valid = parseBoundedNumber(text, text + std::strlen(text), kMaxMaxval, &n[0]);
    spec.lo = spec.hi = static_cast<Sample>(n[0]);
  }
  if (!valid) {
    tessError(
        "option -ignore: '%s' is not a sample V, a range LO-HI or a colour R,G,B of numbers 0 "
        "to 65535",
        text);
  }
  return spec;
}

// Reads the value of -region, X,Y,W,H, where each number is a count of pixels or a percentage
// from 0 to 100.
void parseRegion(const char* text, RegionNumber (&region)[4]) {
  constexpr std::uint64_t kMaxCount = 2147483647;
  const char* parts[4][2];
  bool valid = splitText(text, ',', parts, 4) == 4;
  for (int k = 0; valid && k < 4; ++k) {
    const char* end = parts[k][1];
    region[k].percent = end != parts[k][0] && end[-1] == '%';
    if (region[k].percent) --end;
    std::uint64_t value = 0;
    valid = parseBoundedNumber(parts[k][0], end, region[k].percent ? 100 : kMaxCount, &value);
    region[k].value = static_cast<std::uint32_t>(value);
  }
  if (!valid) {
    tessError(
        "option -region: '%s' is not X,Y,W,H: four counts of pixels up to 2147483647, or shares "
        "of 0 to 100 followed by %%",
        text);
  }
}

// Reads the value of -outrange, LO,HI, where both are 0 to 65535 and LO is below HI.
void parseOutputRange(const char* text, CommandLine* cmdline) {
  const char* parts[2][2];
  std::uint64_t low = 0, high = 0;
  if (splitText(text, ',', parts, 2) != 2 ||
      !parseBoundedNumber(parts[0][0], parts[0][1], kMaxMaxval, &low) ||
      !parseBoundedNumber(parts[1][0], parts[1][1], kMaxMaxval, &high)) {
    tessError("option -outrange: '%s' is not LO,HI: two numbers 0 to 65535", text);
  }
  if (low >= high) tessError("option -outrange: '%s' has LO not below HI", text);
  cmdline->outrangeLow = static_cast<Sample>(low);
  cmdline->outrangeHigh = static_cast<Sample>(high);
}

// Reads the values of the options that choose which pixels are counted and what range the output
// takes, and checks their conflicts. It runs after every other check.
void checkSelectionOptions(CommandLine* cmdline, const char* inputFilespec) {
  for (int k = 0; k < cmdline->ignoreCount; ++k) {
    cmdline->ignore[k] = parseIgnoreSpec(cmdline->ignoreSpecs[k]);
  }
  if (cmdline->regionSpec != nullptr) parseRegion(cmdline->regionSpec, cmdline->region);
  if (cmdline->outmaxvalSpec && cmdline->outmaxval == 0) {
    tessError("option -outmaxval: '0' is not a maxval: it is 1 to 65535");
  }
  if (cmdline->outrangeSpec != nullptr) {
    parseOutputRange(cmdline->outrangeSpec, cmdline);
    if (cmdline->outmaxvalSpec && cmdline->outrangeHigh > cmdline->outmaxval) {
      tessError("option -outrange: '%s' reaches above the output maxval %u", cmdline->outrangeSpec,
                cmdline->outmaxval);
    }
  }
  if (cmdline->maskFile != nullptr && std::strcmp(cmdline->maskFile, "-") == 0 &&
      std::strcmp(inputFilespec, "-") == 0) {
    tessError("-mask cannot read standard input, which carries the image: name a file");
  }
}

}  // namespace

void parseCommandLine(int argc, char** argv, CommandLine* cmdline) {
  static OptionEntry table[kOptionTableRoom] = {};
  unsigned bpercentSpec = 0;
  unsigned wpercentSpec = 0;
  int n = 0;
  table[n++] = {0, "bpercent", kOptFloat, &cmdline->bpercent, &bpercentSpec, 0};
  table[n++] = {0, "wpercent", kOptFloat, &cmdline->wpercent, &wpercentSpec, 0};
  table[n++] = {0, "bvalue", kOptUnsigned, &cmdline->bvalue, &cmdline->bvalueSpec, 0};
  table[n++] = {0, "wvalue", kOptUnsigned, &cmdline->wvalue, &cmdline->wvalueSpec, 0};
  table[n++] = {0, "keephues", kOptFlag, nullptr, &cmdline->keephues, 0};
  table[n++] = {0, "brightmax", kOptFlag, nullptr, &cmdline->brightmax, 0};
  table[n++] = {0, "verbose", kOptFlag, nullptr, &cmdline->verbose, 0};
  table[n++] = {0, "all", kOptFlag, nullptr, &cmdline->all, 0};
  table[n++] = {0, "perchannel", kOptFlag, nullptr, &cmdline->perchannel, 0};
  table[n++] = {0, "report", kOptText, &cmdline->reportFile, nullptr, 0};
  table[n++] = {0, "measure", kOptFlag, nullptr, &cmdline->measure, 0};
  table[n++] = {0, "levels", kOptText, &cmdline->levelsFile, nullptr, 0};
  table[n] = {0, "smooth", kOptUnsignedUpTo, &cmdline->smooth, &cmdline->smoothSpec, 0};
  table[n++].maximum = kMaxSmooth;
  table[n] = {0, "maxstep", kOptUnsignedUpTo, &cmdline->maxstep, &cmdline->maxstepSpec, 0};
  table[n++].maximum = kMaxMaxstep;
  table[n++] = {0, "joint", kOptFlag, nullptr, &cmdline->joint, 0};
  // The options below came later: each takes only the prefixes that named no option above.
  const int later = n;

  // Where the output goes and how a run of many images behaves.
  table[n++] = {0, "output", kOptText, &cmdline->outputFile, nullptr, 0};
  table[n] = {0, "cut", kOptUnsignedUpTo, &cmdline->cut, &cmdline->cutSpec, 0};
  table[n++].maximum = kMaxCut;
  table[n++] = {0, "progress", kOptFlag, nullptr, &cmdline->progress, 0};

  // Which pixels count, and the range and depth of the output.
  static OptionTextList ignoreList;
  ignoreList = OptionTextList{cmdline->ignoreSpecs, kMaxIgnoreSpecs, &cmdline->ignoreCount};
  table[n++] = {0, "ignore", kOptTextList, &ignoreList, nullptr, 0};
  table[n++] = {0, "region", kOptText, &cmdline->regionSpec, nullptr, 0};
  table[n++] = {0, "mask", kOptText, &cmdline->maskFile, nullptr, 0};
  table[n++] = {0, "outrange", kOptText, &cmdline->outrangeSpec, nullptr, 0};
  table[n] = {0, "outmaxval", kOptUnsignedUpTo, &cmdline->outmaxval, &cmdline->outmaxvalSpec, 0};
  table[n++].maximum = kMaxMaxval;

  // Levels from the statistics of the histogram, and the midtones curve.
  table[n++] = {0, "bmad", kOptDouble, &cmdline->bmad, &cmdline->bmadSpec, 0};
  table[n++] = {0, "wmad", kOptDouble, &cmdline->wmad, &cmdline->wmadSpec, 0};
  table[n++] = {0, "bsigma", kOptDouble, &cmdline->bsigma, &cmdline->bsigmaSpec, 0};
  table[n++] = {0, "wsigma", kOptDouble, &cmdline->wsigma, &cmdline->wsigmaSpec, 0};
  table[n++] = {0, "midtones", kOptDouble, &cmdline->midtones, &cmdline->midtonesSpec, 0};
  table[n++] = {0, "targetmedian", kOptDouble, &cmdline->targetmedian, &cmdline->targetmedianSpec,
                0};
  table[n++] = {0, "autostretch", kOptFlag, nullptr, &cmdline->autostretch, 0};

  // Histograms as data.
  table[n++] = {0, "histogram", kOptText, &cmdline->histogramFile, nullptr, 0};
  table[n++] = {0, "merge", kOptFlag, nullptr, &cmdline->merge, 0};
  table[n++] = {0, "fromhist", kOptText, &cmdline->fromhistFile, nullptr, 0};

  for (int i = later; i < n; ++i) table[i].since = 1;
  table[n] = {0, nullptr, kOptEnd, nullptr, nullptr, 0};

  tessParseOptions(&argc, argv, OptionSet{0, 0, table}, sizeof(OptionSet), 0);
  int arguments = argc - 1;
  if (cmdline->merge) checkMergeAlone(table);

  if (wpercentSpec && cmdline->wvalueSpec) {
    tessError("You may specify only one of -wpercent and -wvalue");
  }
  if (bpercentSpec && cmdline->bvalueSpec) {
    tessError("You may specify only one of -bpercent and -bvalue");
  }
  if (cmdline->perchannel && cmdline->keephues) {
    tessError("You may specify only one of -perchannel and -keephues");
  }
  if (cmdline->perchannel && cmdline->brightmax) {
    tessError("You may specify only one of -perchannel and -brightmax");
  }
  if (!wpercentSpec) cmdline->wpercent = 1.0f;
  if (!bpercentSpec) cmdline->bpercent = 2.0f;

  if (cmdline->wpercent < 0) {
    tessError("You specified a negative value for wpercent: %f", double{cmdline->wpercent});
  }
  if (cmdline->bpercent < 0) {
    tessError("You specified a negative value for bpercent: %f", double{cmdline->bpercent});
  }
  if (cmdline->wpercent > 100) {
    tessError("You specified a per centage > 100 for wpercent: %f", double{cmdline->wpercent});
  }
  if (cmdline->bpercent > 100) {
    tessError("You specified a per centage > 100 for bpercent: %f", double{cmdline->bpercent});
  }
  if (arguments > 1) {
    // Two arguments are most often an input and an output, as other tools take them, so the
    // message says where the output goes.
    tessError(
        "Program takes at most one argument: the input file specification.  You specified %d "
        "arguments.%s",
        arguments,
        arguments == 2 ? "\nthe image goes to standard output (> out.ppm) or to -output FILE" : "");
  }
  checkLevelOptions(*cmdline, bpercentSpec != 0, wpercentSpec != 0);
  checkOptionsInUse(*cmdline);
  checkStatisticsOptions(cmdline, bpercentSpec != 0, wpercentSpec != 0);
  checkHistogramOptions(*cmdline);
  cmdline->inputFilespec = arguments == 1 ? argv[1] : "-";
  checkSelectionOptions(cmdline, cmdline->inputFilespec);
}
