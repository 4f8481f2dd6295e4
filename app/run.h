// The run of tonestretch: on one image, on every image of a stream, and on a stream whose images
// share their levels (smoothed over a window of images, limited in how fast they change, or the
// same for the whole stream).
#pragma once

#include "app/histogram_file.h"
#include "app/levels_file.h"
#include "app/mask_file.h"
#include "app/report_file.h"
#include "image/image.h"
#include "stretch/stretch.h"

// The files that a run writes its levels to or takes them from, opened before the input is read.
// Each one is null when its option is not given.
struct LevelFiles {
  ReportFile* report = nullptr;
  LevelsFile* levels = nullptr;
  MaskFile* mask = nullptr;  // -mask: the masks of the images
  // -histogram: the file that each image's histogram (or the stream's, with -joint) is written
  // to. -fromhist: the histogram read before the input, and the levels settled from it.
  HistogramFile* histogram = nullptr;
  const HistogramData* fromhist = nullptr;
  GivenLevels fromhistEnds;
};

// Reads the image at the input's position, settles its black and white levels, reports the range
// and writes the -report line, and then, unless -measure is given, writes the stretched image.
// Ends the run with a message, before anything is written, if the levels overlap. The large
// tables are taken from the run's tables when they are given.
void stretchImage(TessStream* input, TessOutput* out, const CommandLine& cmdline,
                  StretchTables* tables = nullptr, const LevelFiles& files = {});

// Stretches every image of a stream of concatenated images in turn, as stretchImage does, each
// with levels of its own. A fault ends the run with a message that begins "image N: ", counting
// from 1; the images before it stay written.
void stretchEveryImage(TessStream* input, TessOutput* out, const CommandLine& cmdline,
                       const LevelFiles& files = {}, StretchTables* tables = nullptr);

// Makes the run that the command line asks for: one image, every image (-all), or the images of
// a stream whose levels depend on each other (-smooth, -maxstep, -joint), which is the whole
// stream with -all and the first image alone without it. The large tables are taken from the
// run's tables when they are given.
void runStretch(TessStream* input, TessOutput* out, const CommandLine& cmdline,
                const LevelFiles& files = {}, StretchTables* tables = nullptr);
