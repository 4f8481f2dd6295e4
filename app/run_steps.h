// The steps of a run that every kind of run takes, image by image: the first pass, the checks
// and reports of the levels, and the second pass.
#pragma once

#include <cstdint>

#include "app/run.h"
#include "image/image.h"
#include "stretch/stretch.h"

// An image after its first pass: its header, the layout of its rows, where its raster starts,
// and its levels.
struct MeasuredImage {
  RowLayout layout;
  std::uint64_t rasterPos = 0;
  ImageLevels ends;
  std::uint64_t levelsLine = 0;  // the line of -levels its levels come from, or 0
};

// Where the levels of an image came from, for the message of levels that overlap: the command
// line's -bvalue, -wvalue or percentiles, a line of -levels, or (for each end in smoothed) the
// levels of a window of images.
struct OverlapSources {
  const CommandLine& cmdline;
  std::uint64_t levelsLine = 0;      // the line of -levels, or 0
  const ImageLevels* own = nullptr;  // the image's own levels, where others were applied
};

// The images of a stream whose levels go together must be alike: what the first one was, and
// the option that needs it, for the message.
struct StreamKind {
  const char* option = nullptr;
  bool known = false;
  Sample maxval = 0;
  int colours = 1;
};

// Reads the header at the input's position and makes the first pass over the raster: the levels
// of image number, from the command line or from -levels, and with counts the reports of what
// they mean; with joint, its histograms are added into the stream's. With kind, the run ends
// unless the image is of the stream's kind, checked before anything of the image is counted.
// Leaves the input after the raster.
MeasuredImage measureImage(TessStream* input, const CommandLine& cmdline, const LevelFiles& files,
                           int number, bool counts, StretchTables* tables,
                           JointHistograms* joint = nullptr, StreamKind* kind = nullptr);

// Whether the reports of the levels count what they mean: -verbose's shares and the counts of
// the -report lines.
bool countsLevels(const CommandLine& cmdline);

// Ends the run if a black value is above its white value, with a second line for each channel
// that overlaps: both levels and where they came from.
void checkOverlap(const ImageLevels& ends, const OverlapSources& sources);

// The range line on the error stream, "remapping B..W to 0..MAXVAL" (each channel named with
// -perchannel), and with -verbose and shares a line for each set of ends: where each end came
// from and the share of the pixels it sends to 0 or maxval.
void reportRange(const ImageLevels& ends, Sample maxval, const CommandLine& cmdline, bool shares);

// The -report line of image number, when there is a report: its applied levels, its own (raw)
// ones where they differ in kind (raw not null), and with counts how many pixels go to each end.
void writeLevelsLine(const LevelFiles& files, int number, const ImageHeader& image,
                     const ImageLevels& applied, const ImageLevels* raw, bool counts);

// Room for a row of the second pass, allocated before the image's range is reported, as the
// program always has.
OwnedTable<std::uint8_t[]> allocateSecondPassRow(const RowLayout& layout);

// The second pass over the image whose rows are laid out as layout says, from the input's
// position at its first raster byte: writes its header and its rows stretched by ends to out,
// reading them into inRow, in the layout choosePassLayout gives (the room that
// allocateSecondPassRow allocates).
void writeStretchedImage(TessStream* input, TessOutput* out, const RowLayout& layout,
                         const ImageLevels& ends, const CommandLine& cmdline, StretchTables* tables,
                         std::uint8_t* inRow);

// Sets the prefix of the messages to "image N" for a run of many images, or clears it (number 0).
void nameImage(int number);
