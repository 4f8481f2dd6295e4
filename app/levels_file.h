// The -levels file: the levels of each image read back from a report (or a file written by hand
// in its form), one JSON object a line. Image N takes the "black" and "white" of line N (and its
// "midtones", when it has one), blank lines not counted, and a file of a single line gives its
// levels to every image. The levels of a line whose "maxval" differs from the image's are scaled
// to the image's maxval.
//
// The file is untrusted, so its memory is bounded whatever it holds: it is read one line at a
// time, as the images ask for their levels, each line into a fixed buffer of kMaxLevelsLine
// bytes, and it is parsed by events that keep nothing of the members they ignore.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "image/image.h"

// The longest line read, newline not counted; a longer one is an error.
constexpr std::size_t kMaxLevelsLine = 65536;
// The deepest nesting allowed in a line, where the line's own object is depth 1.
constexpr int kMaxLevelsDepth = 32;

// The levels of one image as a line gives them. A number applies to every channel and is held
// in all three entries; an array of three gives red, green and blue. Either of black and white
// may be one or the other, and so may the midtones value, which a line may leave out.
struct FileLevels {
  std::uint64_t line = 0;       // the line of the file they come from, every line counted from 1
  std::uint64_t levelLine = 0;  // the same line counted among the lines of levels only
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
  std::size_t length = 0;        // the length of that line in bytes
  bool held = false;             // the text is a line that no image has taken yet
  bool tooLong = false;          // the line held is longer than kMaxLevelsLine
  std::uint64_t lineNumber = 0;  // the lines of the file read, blank ones included
  std::uint64_t levelLines = 0;  // the lines of levels read
  bool single = false;           // the file has one line of levels, which every image takes
  FileLevels first;              // the levels of its first line
  int nextImage = 1;             // the image that asks next
};

// Opens the named file, reads and checks its first line of levels, and looks ahead for a second
// line to know whether the file has one line or more. Ends the run with a message
// that names the file (and the line) when it cannot be opened or read, when it has no line of
// levels, or when its first line is faulty.
void openLevelsFile(const char* name, LevelsFile* file);

// Does what openLevelsFile does, on a stream that is already open. The levels file takes
// ownership of the stream and closes it; the name is what the messages call the file.
void openLevelsStream(std::FILE* stream, const char* name, LevelsFile* file);

// Returns the levels of image number N, counting from 1; the images must ask in turn. A file of
// one line gives its levels to every image; otherwise image N takes line N of levels. Ends the
// run with a message that names the file and the line when the line is faulty, or that names the
// image when the file has too few lines.
FileLevels levelsOfImage(LevelsFile* file, int image);

// Ends the run unless the levels fit the image: an array of three needs -perchannel and a colour
// image. The message names the file, the line and the image.
void checkLevelsFitImage(const LevelsFile& file, const FileLevels& levels, int image,
                         bool perchannel, bool colour);

// When the line names a maxval M other than the image's maxval, scales each level L to
// L * maxval / M, rounded to the nearest integer in 64-bit arithmetic and capped at 4294967295.
// Returns whether it scaled the levels.
bool scaleLevelsToMaxval(FileLevels* levels, Sample maxval);
