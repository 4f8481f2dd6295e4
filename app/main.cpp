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
  if (cmdline.merge) {
    mergeHistograms(cmdline.inputFilespec, tessStandardOutput());
    tessFinishOutput();
    return 0;
  }
  // The files of the levels are opened as the run starts, before the input is read.
  ReportFile report;
  LevelsFile levels;
  HistogramFile histogram;
  HistogramData fromhist;
  LevelFiles files;
  if (cmdline.histogramFile != nullptr) {
    openHistogramFile(cmdline.histogramFile, cmdline, &histogram);
    files.histogram = &histogram;
  }
  if (cmdline.fromhistFile != nullptr) {
    readSingleHistogram(cmdline.fromhistFile, &fromhist);
    const ImageEnds ends = computeJointEndValues(fromhist.counts, cmdline, false);
    for (int c = 0; c < 3; ++c) {
      const ChannelEnds& channel = ends.channel[c < ends.count ? c : 0];
      files.fromhistEnds.black[c] = channel.black;
      files.fromhistEnds.white[c] = channel.white;
    }
    files.fromhist = &fromhist;
  }
  if (cmdline.reportFile != nullptr) {
    openReportFile(cmdline.reportFile, &report);
    files.report = &report;
  }
  if (cmdline.levelsFile != nullptr) {
    openLevelsFile(cmdline.levelsFile, &levels);
    files.levels = &levels;
  }
  // A measuring run reads its input once, a pipe too, and needs no temporary copy; but the
  // lines of a joint run come from a second reading of the stream.
  const bool once = cmdline.measure && !cmdline.joint;
  TessStream* input =
      once ? tessOpenOnce(cmdline.inputFilespec) : tessOpenSeekable(cmdline.inputFilespec);
  runStretch(input, tessStandardOutput(), cmdline, files);
  tessClose(input);
  if (files.report != nullptr) closeReportFile(&report);
  if (files.histogram != nullptr) closeHistogramFile(&histogram);
  tessFinishOutput();
  return 0;
}
