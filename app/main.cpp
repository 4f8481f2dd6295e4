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
  // The files of the levels are opened as the run starts, before the input is read.
  ReportFile report;
  LevelsFile levels;
  LevelFiles files;
  if (cmdline.reportFile != nullptr) {
    openReportFile(cmdline.reportFile, &report);
    files.report = &report;
  }
  if (cmdline.levelsFile != nullptr) {
    openLevelsFile(cmdline.levelsFile, &levels);
    files.levels = &levels;
  }
  MaskFile mask;
  if (cmdline.maskFile != nullptr) {
    openMaskFile(cmdline.maskFile, cmdline.all != 0, &mask);
    files.mask = &mask;
  }
  // A measuring run reads its input once, a pipe too, and needs no temporary copy; but the
  // lines of a joint run come from a second reading of the stream.
  const bool once = cmdline.measure && !cmdline.joint;
  TessStream* input =
      once ? tessOpenOnce(cmdline.inputFilespec) : tessOpenSeekable(cmdline.inputFilespec);
  runStretch(input, tessStandardOutput(), cmdline, files);
  tessClose(input);
  if (files.report != nullptr) closeReportFile(&report);
  tessFinishOutput();
  return 0;
}
