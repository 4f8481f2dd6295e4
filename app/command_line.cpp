#include "app/command_line.h"

#include "image/image.h"

namespace {

// The option table is allocated once, with room to spare, and lives until the process ends.
constexpr int kOptionTableRoom = 100;

}  // namespace

void parseCommandLine(int argc, char** argv, CommandLine* cmdline) {
  static OptionEntry* table = new OptionEntry[kOptionTableRoom]();
  unsigned bpercentSpec = 0;
  unsigned wpercentSpec = 0;
  int n = 0;
  table[n++] = {0, "bpercent", kOptFloat, &cmdline->bpercent, &bpercentSpec, 0};
  table[n++] = {0, "wpercent", kOptFloat, &cmdline->wpercent, &wpercentSpec, 0};
  table[n++] = {0, "bvalue", kOptUnsigned, &cmdline->bvalue, &cmdline->bvalueSpec, 0};
  table[n++] = {0, "wvalue", kOptUnsigned, &cmdline->wvalue, &cmdline->wvalueSpec, 0};
  table[n++] = {0, "keephues", kOptFlag, nullptr, &cmdline->keephues, 0};
  table[n++] = {0, "brightmax", kOptFlag, nullptr, &cmdline->brightmax, 0};
  table[n] = {0, nullptr, kOptEnd, nullptr, nullptr, 0};

  tessParseOptions(&argc, argv, OptionSet{0, 0, table}, sizeof(OptionSet), 0);
  int arguments = argc - 1;

  if (wpercentSpec && cmdline->wvalueSpec) {
    tessError("You may specify only one of -wpercent and -wvalue");
  }
  if (bpercentSpec && cmdline->bvalueSpec) {
    tessError("You may specify only one of -bpercent and -bvalue");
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
