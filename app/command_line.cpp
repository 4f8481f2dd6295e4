// The command line of tonestretch: the option table, the checks of the values, and -help.

#include "app/command_line.h"

#include <cstring>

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
    "  -quiet        report nothing but errors (default: off)\n"
    "  -help         print this help and exit\n"
    "  -version      print the version and exit\n"
    "\n"
    "Example:\n"
    "  tonestretch -verbose dim.ppm > bright.ppm\n";

namespace {

// The option table has room to spare and lives until the process ends.
constexpr int kOptionTableRoom = 100;

constexpr unsigned kMaxSmooth = 1000;
constexpr unsigned kMaxMaxstep = 65535;
constexpr unsigned kMaxCut = 65535;

// The conflicts of the options that report, measure, read back, smooth or share the levels, in
// their order: the first one found ends the run.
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

// Options that would change nothing: -output where no image is written, and the options of a
// stream of images without -all, which takes the whole stream.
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
  // A scene cut is a jump between the images of a stream that -maxstep would otherwise ramp.
  if (cmdline.cutSpec && !cmdline.maxstepSpec) tessError("option -cut needs -maxstep");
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

  // Levels from the statistics of the histogram, and the midtones curve.

  // Histograms as data.

  for (int i = later; i < n; ++i) table[i].since = 1;
  table[n] = {0, nullptr, kOptEnd, nullptr, nullptr, 0};

  tessParseOptions(&argc, argv, OptionSet{0, 0, table}, sizeof(OptionSet), 0);
  int arguments = argc - 1;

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
    // Two are most often an input and an output, as other tools take them.
    tessError(
        "Program takes at most one argument: the input file specification.  You specified %d "
        "arguments.%s",
        arguments,
        arguments == 2 ? "\nthe image goes to standard output (> out.ppm) or to -output FILE" : "");
  }
  checkLevelOptions(*cmdline, bpercentSpec != 0, wpercentSpec != 0);
  checkOptionsInUse(*cmdline);
  cmdline->inputFilespec = arguments == 1 ? argv[1] : "-";
}
