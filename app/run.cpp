// The run of tonestretch on one image, and on every image of a stream with -all, each image with
// levels of its own.

#include "app/run.h"

#include <cstdint>

#include "app/progress.h"
#include "app/run_steps.h"
#include "app/stream_levels.h"
#include "image/image.h"
#include "stretch/stretch.h"

namespace {

// Stretches the image at the input's position, numbered from 1 in the stream, and flushes the
// output after it when asked.
void stretchNumberedImage(TessStream* input, TessOutput* out, const CommandLine& cmdline,
                          StretchTables* tables, const LevelFiles& files, int number,
                          bool flushes) {
  const bool counts = countsLevels(cmdline);
  const MeasuredImage measured = measureImage(input, cmdline, files, number, counts, tables);
  SettledImage image = settledImageOf(measured, number);
  image.counted = counts;
  finishImage(input, out, cmdline, files, tables, image, flushes);
}

}  // namespace

void stretchImage(TessStream* input, TessOutput* out, const CommandLine& cmdline,
                  StretchTables* tables, const LevelFiles& files) {
  stretchNumberedImage(input, out, cmdline, tables, files, 1, false);
  noteImageDone(tessTell(input));
}

void stretchEveryImage(TessStream* input, TessOutput* out, const CommandLine& cmdline,
                       const LevelFiles& files, StretchTables* tables) {
  // The first image is required, as without -all. After each image, the end of the input ends
  // the run, while anything else must be the next image.
  int number = 1;
  do {
    nameImage(number);
    // The output is flushed after each image, so that a program reading a pipe gets each image
    // as soon as it is done.
    stretchNumberedImage(input, out, cmdline, tables, files, number++, true);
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
