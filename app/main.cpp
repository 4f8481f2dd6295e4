// tonestretch: stretches the contrast of a PBM, PGM, PPM or PAM image between a black and a
// white value, from a file or standard input to standard output.

#include "app/command_line.h"
#include "app/run.h"
#include "image/image.h"

int main(int argc, char** argv) {
  tessDescribeProgram(TONESTRETCH_VERSION, kUsageText);
  tessInit(&argc, argv);
  CommandLine cmdline;
  parseCommandLine(argc, argv, &cmdline);
  TessStream* input = tessOpenSeekable(cmdline.inputFilespec);
  if (cmdline.all) {
    stretchEveryImage(input, tessStandardOutput(), cmdline);
  } else {
    stretchImage(input, tessStandardOutput(), cmdline);
  }
  tessClose(input);
  tessFinishOutput();
  return 0;
}
