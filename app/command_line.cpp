// The command line of tonestretch: the option table, the checks of the values, and -help.

#include "app/command_line.h"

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
    "  -quiet        report nothing but errors (default: off)\n"
    "  -help         print this help and exit\n"
    "  -version      print the version and exit\n"
    "\n"
    "Example:\n"
    "  tonestretch -verbose dim.ppm > bright.ppm\n";

namespace {

// The option table has room to spare and lives until the process ends.
constexpr int kOptionTableRoom = 100;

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
    tessError(
        "Program takes at most one argument: the input file specification.  You specified %d "
        "arguments.",
        arguments);
  }
  cmdline->inputFilespec = arguments == 1 ? argv[1] : "-";
}
