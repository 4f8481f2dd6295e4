// The steps that every kind of run takes for each image: the first pass, which settles the
// levels, and finishImage, which checks and reports them and writes the stretched image.
#pragma once

#include <cstdint>

#include "app/run.h"
#include "image/image.h"
#include "stretch/stretch.h"

// An image after its first pass: the layout of its rows (which holds its header), where its
// raster starts, and its levels.
struct MeasuredImage {
  RowLayout layout;
  std::uint64_t rasterPos = 0;
  ImageLevels ends;
  std::uint64_t levelsLine = 0;  // the line of -levels its levels come from, or 0
};

// Where the levels of an image came from, for the message about levels that overlap: an option
// of the command line, a line of -levels, or the levels of a window of images around it.
struct OverlapSources {
  const CommandLine& cmdline;
  std::uint64_t levelsLine = 0;      // the line of -levels, or 0
  const ImageLevels* own = nullptr;  // the image's own levels, where others were applied
};

// What the first image of a stream was, when the images must be alike because their levels are
// combined, and the option that combines them, for the message about an image that differs.
struct StreamKind {
  const char* option = nullptr;
  bool known = false;
  Sample maxval = 0;
  int colours = 1;
};

// Reads the header at the input's position and makes the first pass over the raster, which
// settles the levels of the image, numbered from 1, from the command line or from -levels. When
// counts is set, the pass also counts what the levels mean. When joint is given, the image's
// histograms are added into the stream's. When kind is given, the run ends unless the image is
// like the stream's first one; this is checked before any pixel is counted. Leaves the input
// after the raster.
MeasuredImage measureImage(TessStream* input, const CommandLine& cmdline, const LevelFiles& files,
                           int number, bool counts, StretchTables* tables,
                           JointHistograms* joint = nullptr, StreamKind* kind = nullptr);

// Whether the run reports what the levels mean, which the first pass must then count: the shares
// of pixels that -verbose prints, and the counts of the -report lines.
bool countsLevels(const CommandLine& cmdline);

// Ends the run if a black level is above its white level. The message has a line for each
// channel that overlaps, with both levels and where each came from.
void checkOverlap(const ImageLevels& ends, const OverlapSources& sources);

// Writes the range line, "remapping B..W to LOW..HIGH", to the error stream, naming each channel
// with -perchannel. With -verbose it adds the midtones lines and, when shares is set, a line for
// each set of levels: where each level came from and the share of pixels that it sends to the
// ends of the output range.
void reportRange(const ImageLevels& ends, Sample maxval, const CommandLine& cmdline, bool shares);

// An image whose levels are settled, and what finishing it must check and report.
struct SettledImage {
  RowLayout layout;
  std::uint64_t rasterPos = 0;  // where its raster starts in the input
  int number = 1;               // its number in the stream, from 1
  ImageLevels levels;           // the levels applied to it
  // Its own levels, where the levels of a window of images were applied instead; or null.
  const ImageLevels* own = nullptr;
  std::uint64_t levelsLine = 0;  // the line of -levels its levels come from, or 0
  // The levels are those of the whole stream (-joint), which are checked and reported once, for
  // the stream, and not for each image.
  bool ofStream = false;
  // The first pass counted what the levels mean: the -verbose shares and the counts of the
  // -report line.
  bool counted = false;
  // The pixels of the -report line are counted again from the raster. A stream with -joint needs
  // this: its first pass adds every image into one histogram, so no image keeps a count.
  bool countsLinePixels = false;
};

// Returns the image, numbered from 1 in the stream, to be finished with the levels that its own
// first pass settled.
SettledImage settledImageOf(const MeasuredImage& measured, int number);

// Finishes an image after its first pass, in the order that every kind of run keeps: ends the run
// if the levels overlap, allocates the row of the second pass, reports the range, writes the
// -report line, and then, unless -measure is given, goes back to the raster and writes the
// stretched image. Nothing of an image is written before its checks pass. The output is flushed
// after the image when asked, so that a program reading a pipe gets each image whole.
void finishImage(TessStream* input, TessOutput* out, const CommandLine& cmdline,
                 const LevelFiles& files, StretchTables* tables, const SettledImage& image,
                 bool flushes);

// Makes the messages begin with "image N", for a run of many images, or with nothing when the
// number is 0.
void nameImage(int number);
