// The -levels file: the levels of each image read back from a report (or a file written by hand
// in its form), one JSON object a line. Image N takes the "black" and "white" of line N (and its
// "midtones", when it has one), blank lines not counted, and a file of a single line gives its
// levels to every image; levels of a line whose "maxval" differs from the image's are scaled to
// the image's.
//
// The file is untrusted: it is read a line at a time, as the images ask for their levels, each
// line into fixed room of kMaxLevelsLine bytes, and parsed by events that keep nothing of the
// members it ignores, so that its memory is bounded whatever the file holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "image/image.h"

// The longest line read, newline not counted; a longer one is an error.
constexpr std::size_t kMaxLevelsLine = 65536;
// The deepest nesting of a line's values, the object of the line being the first level.
constexpr int kMaxLevelsDepth = 32;

// The levels of one image as a line gives them. A number applies to every channel and is held
// in all three entries; an array of three gives red, green and blue. Either of black and white
// may be one or the other, and so may the midtones value, which a line may leave out.
struct FileLevels {
  std::uint64_t line = 0;       // the line of the file they come from, every line counted from 1
  std::uint64_t levelLine = 0;  // that line counted among the lines of levels alone
  std::uint32_t maxval = 0;     // the line's "maxval", which the levels were measured at, or 0
  int blackCount = 1;           // 1: a number, 3: an array of three
  std::uint32_t black[3] = {};
  int whiteCount = 1;
  std::uint32_t white[3] = {};
  int midtonesCount = 0;  // 0: no "midtones"; 1: a number; 3: an array of three
  double midtones[3] = {0.5, 0.5, 0.5};
};

struct FileClose {
  void operator()(std::FILE* stream) const { std::fclose(stream); }
};

// An open -levels file and how far it has been read.
struct LevelsFile {
  const char* name = nullptr;  // as given on the command line
  std::string shownName;       // as the messages show it: quoted, control bytes escaped
  std::unique_ptr<std::FILE, FileClose> stream;
  OwnedTable<char[]> text;       // kMaxLevelsLine bytes: the line read last
  std::size_t length = 0;        // its bytes
  bool held = false;             // text holds a line no image has taken yet
  bool tooLong = false;          // the line held is longer than kMaxLevelsLine
  std::uint64_t lineNumber = 0;  // the lines of the file read, blank ones included
  std::uint64_t levelLines = 0;  // the lines of levels read
  bool single = false;           // the file has one line of levels, which every image takes
  FileLevels first;              // the levels of its first line
  int nextImage = 1;             // the image that asks next
};

// Opens the file name for file, reads its first line of levels and checks it, and looks ahead
// for a second line to know whether the file has one line or more. Ends the run with a message
// that names the file (and the line) when it cannot be opened or read, when it has no line of
// levels, or when its first line is faulty.
void openLevelsFile(const char* name, LevelsFile* file);

// openLevelsFile on a stream already open, which the file then owns and closes; name is what the
// messages call it.
void openLevelsStream(std::FILE* stream, const char* name, LevelsFile* file);

// The levels of image (counting from 1), asked for by each image in turn: the first line's for
// every image of a one-line file, otherwise those of line image. Ends the run with a message
// that names the file and the line when the line is faulty, or the image when the file has too
// few lines.
FileLevels levelsOfImage(LevelsFile* file, int image);

// Ends the run unless the levels fit the image: an array of three needs -perchannel and a colour
// image. The message names the file, the line and the image.
void checkLevelsFitImage(const LevelsFile& file, const FileLevels& levels, int image,
                         bool perchannel, bool colour);

// Scales levels measured at the line's maxval to maxval, L * maxval / M rounded to the nearest
// (in 64-bit integers) and capped at 4294967295, when the line names a maxval M other than
// maxval; returns whether it did.
bool scaleLevelsToMaxval(FileLevels* levels, Sample maxval);
