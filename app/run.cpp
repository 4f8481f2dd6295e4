// The run of tonestretch on one image, and on every image of a stream: each image's first pass,
// the check and report of its levels, and its second pass.

#include "app/run.h"

#include <cstdint>

#include "app/progress.h"
#include "app/run_steps.h"
#include "app/stream_levels.h"
#include "image/image.h"
#include "stretch/stretch.h"

namespace {

// Image number of a stream, at the input's position.
void stretchNumberedImage(TessStream* input, TessOutput* out, const CommandLine& cmdline,
                          StretchTables* tables, const LevelFiles& files, int number) {
  const bool counts = countsLevels(cmdline);
  const MeasuredImage measured = measureImage(input, cmdline, files, number, counts, tables);
  checkOverlap(measured.ends, OverlapSources{cmdline, measured.levelsLine});
  OwnedTable<std::uint8_t[]> inRow;
  if (!cmdline.measure) inRow = allocateSecondPassRow(measured.layout);
  reportRange(measured.ends, measured.layout.image.maxval, cmdline, true);
  writeLevelsLine(files, number, measured.layout.image, measured.ends, nullptr, counts);
  if (cmdline.measure) return;
  tessSeek(input, measured.rasterPos);
  writeStretchedImage(input, out, measured.layout, measured.ends, cmdline, tables, inRow.get());
}

}  // namespace

void stretchImage(TessStream* input, TessOutput* out, const CommandLine& cmdline,
                  StretchTables* tables, const LevelFiles& files) {
  stretchNumberedImage(input, out, cmdline, tables, files, 1);
  noteImageDone(tessTell(input));
}

void stretchEveryImage(TessStream* input, TessOutput* out, const CommandLine& cmdline,
                       const LevelFiles& files, StretchTables* tables) {
  // The first image is required, as without -all; after each image, the end of the input ends
  // the run.
  int number = 1;
  do {
    nameImage(number);
    stretchNumberedImage(input, out, cmdline, tables, files, number++);
    // A consumer at the other end of a pipe gets each image whole as soon as it is done.
    tessFlush(out);
    noteImageDone(tessTell(input));
  } while (tessNextImage(input));
  nameImage(0);
}

void runStretch(TessStream* input, TessOutput* out, const CommandLine& cmdline,
                const LevelFiles& files, StretchTables* tables) {
  if (cmdline.joint) {
    stretchJointly(input, out, cmdline, files, tables);
  } else if (cmdline.smoothSpec || cmdline.maxstepSpec) {
    stretchInWindows(input, out, cmdline, files, tables);
  } else if (cmdline.all) {
    stretchEveryImage(input, out, cmdline, files, tables);
  } else {
    stretchImage(input, out, cmdline, tables, files);
  }
}
