// The run of tonestretch: on one image, on every image of a stream, and on a stream whose images
// share their levels (smoothed over a window of frames, limited in speed, or joint).
#pragma once

#include "app/histogram_file.h"
#include "app/levels_file.h"
#include "app/mask_file.h"
#include "app/report_file.h"
#include "image/image.h"
#include "stretch/stretch.h"

// The files a run keeps its levels in and takes them from, -report and -levels, opened before
// the input is read; either may be null.
struct LevelFiles {
  ReportFile* report = nullptr;
  LevelsFile* levels = nullptr;
  MaskFile* mask = nullptr;  // -mask: the file of the masks, opened as well, or null
  // The -histogram file each image's histogram (or the stream's, with -joint) is written to, and
  // the -fromhist histogram, read before the input, with the levels settled from it; or null.
  HistogramFile* histogram = nullptr;
  const HistogramData* fromhist = nullptr;
  GivenLevels fromhistEnds;
};

// Reads the image at the input's position, settles its black and white values, reports the
// range (and its -report line) and writes the stretched image to out, unless -measure. Ends the
// run with a message if the values would overlap, before anything is written. Works in tables
// when they are given.
void stretchImage(TessStream* input, TessOutput* out, const CommandLine& cmdline,
                  StretchTables* tables = nullptr, const LevelFiles& files = {});

// stretchImage on every image of a stream of concatenated images, in order, each settled and
// reported on its own. A fault ends the run with a message that begins "image N: ", N counting
// from 1; the images before it stay on out.
void stretchEveryImage(TessStream* input, TessOutput* out, const CommandLine& cmdline,
                       const LevelFiles& files = {}, StretchTables* tables = nullptr);

// The run the command line asks for: one image, every image (-all), or the images of a stream
// with levels across its frames (-smooth, -maxstep, -joint; the whole stream with -all, else the
// first image alone). Works in tables when they are given.
void runStretch(TessStream* input, TessOutput* out, const CommandLine& cmdline,
                const LevelFiles& files = {}, StretchTables* tables = nullptr);
