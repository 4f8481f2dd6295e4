// tonestretch: stretches the contrast of a PBM, PGM, PPM or PAM image between a black and a
// white value, from a file or standard input to standard output (or the file of -output).

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "app/command_line.h"
#include "app/output_file.h"
#include "app/progress.h"
#include "app/run.h"
#include "image/image.h"

namespace {

// A file as the system knows it, to tell whether two names or descriptors are the same file.
struct FileIdentity {
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
};

FileIdentity identityOf(const struct stat& info) {
  return FileIdentity{true, info.st_dev, info.st_ino};
}

FileIdentity identifyPath(const char* name) {
  struct stat info;
  return name != nullptr && ::stat(name, &info) == 0 ? identityOf(info) : FileIdentity{};
}

bool isSameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

// Identifies the input: the named file, or standard input when it is a regular file. A pipe
// stays unknown, because no file name can reach it.
FileIdentity identifyInput(const char* name) {
  if (std::strcmp(name, "-") != 0) return identifyPath(name);
  struct stat info;
  return ::fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode) ? identityOf(info)
                                                                    : FileIdentity{};
}

// Returns whether the two names are the same file: the same text, or an existing file that both
// reach.
bool namesSameFile(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  return std::strcmp(a, b) == 0 || isSameFile(identifyPath(a), identifyPath(b));
}

// Ends the run, before anything is read, when an image would be written to a terminal or read
// from one: an image is binary data, which a terminal can neither show nor type.
void checkTerminals(const CommandLine& cmdline, bool toFile) {
  if (!cmdline.measure && !toFile && ::isatty(STDOUT_FILENO)) {
    tessError("standard output is a terminal: redirect it to a file or a pipe, or use -output");
  }
  if (std::strcmp(cmdline.inputFilespec, "-") == 0 && ::isatty(STDIN_FILENO)) {
    tessError(
        "standard input is a terminal: name an image file or pipe one in (tonestretch -help)");
  }
}

// Ends the run when a file that the run writes is also a file that it reads, or when two files
// that it writes are the same. Names are compared as text and by the file they reach, before
// anything is read or written.
void checkFilesApart(const CommandLine& cmdline, bool toFile) {
  const FileIdentity input = identifyInput(cmdline.inputFilespec);
  const FileIdentity levels = identifyPath(cmdline.levelsFile);
  const char* const written[] = {cmdline.reportFile, toFile ? cmdline.outputFile : nullptr};
  for (const char* name : written) {
    if (name == nullptr) continue;
    const FileIdentity file = identifyPath(name);
    if (isSameFile(file, input) || isSameFile(file, levels) ||
        namesSameFile(name, cmdline.levelsFile) ||
        (std::strcmp(cmdline.inputFilespec, "-") != 0 &&
         std::strcmp(name, cmdline.inputFilespec) == 0)) {
      tessError("%s is the input file: name another file", tessQuoteName(name).c_str());
    }
  }
  if (toFile && namesSameFile(cmdline.outputFile, cmdline.reportFile)) {
    tessError("%s is the report file: name another file",
              tessQuoteName(cmdline.outputFile).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  tessDescribeProgram(TONESTRETCH_VERSION, kUsageText);
  tessInit(&argc, argv);
  CommandLine cmdline;
  parseCommandLine(argc, argv, &cmdline);
  // "-output -" is standard output, as without it.
  const bool toFile = cmdline.outputFile != nullptr && std::strcmp(cmdline.outputFile, "-") != 0;
  if (cmdline.merge) {
    // The merged histogram is text, so standard output may be a terminal; the histogram lines
    // must come from a file or a pipe.
    if (std::strcmp(cmdline.inputFilespec, "-") == 0 && ::isatty(STDIN_FILENO)) {
      tessError(
          "standard input is a terminal: name a file of histogram lines or pipe them in "
          "(tonestretch -help)");
    }
    checkFilesApart(cmdline, toFile);
    OutputFile output;
    if (toFile) openOutputFile(cmdline.outputFile, &output);
    mergeHistograms(cmdline.inputFilespec, tessStandardOutput());
    tessFinishOutput();
    if (toFile) commitOutputFile(&output);
    return 0;
  }
  checkTerminals(cmdline, toFile);
  checkFilesApart(cmdline, toFile);
  if (toFile && namesSameFile(cmdline.outputFile, cmdline.fromhistFile)) {
    tessError("%s is the -fromhist file: name another file",
              tessQuoteName(cmdline.outputFile).c_str());
  }
  // The histogram, report, levels and mask files are opened before the input is read. The
  // report file is created or emptied only when its first line is written, and the output file
  // replaces the old one only once the run is complete.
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
    // The levels are computed once, from the file's histogram, and given to every image.
    files.fromhistEnds = levelsOfHistogram(fromhist, cmdline);
    files.fromhist = &fromhist;
  }
  if (cmdline.reportFile != nullptr) {
    openReportFile(cmdline.reportFile, &report, cmdline.measure || toFile);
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
  OutputFile output;
  if (toFile) openOutputFile(cmdline.outputFile, &output);
  // A measuring run reads its input once, a pipe too, and needs no temporary copy.
  TessStream* input = cmdline.measure ? tessOpenOnce(cmdline.inputFilespec)
                                      : tessOpenSeekable(cmdline.inputFilespec);
  startProgress(cmdline);
  runStretch(input, tessStandardOutput(), cmdline, files);
  endProgress();
  if (files.report != nullptr) closeReportFile(&report);
  if (files.histogram != nullptr) closeHistogramFile(&histogram);
  tessFinishOutput();
  if (toFile) commitOutputFile(&output);
  // Without -all the run stretches only the first image, so more images after it probably mean
  // that -all was forgotten.
  if (!cmdline.all && tessImageFollows(input)) {
    tessMessage("%s holds more images after the first; -all stretches every one",
                tessStreamName(input));
  }
  tessClose(input);
  return 0;
}
