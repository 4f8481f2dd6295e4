// The -report file: one line of JSON (JSON Lines) for each image, with the facts of its header
// and the levels it was given. Each line is written as soon as the image's levels are known.
#pragma once

#include <cstdint>
#include <string>

#include "image/image.h"
#include "stretch/stretch.h"

// What the line of one image says, member by member in the order of the line.
struct ReportLine {
  int image = 1;          // the number of the image in the stream, from 1
  FormatCode format = 0;  // written as its magic number, "P1" to "P7"
  int width = 0;
  int height = 0;
  Sample maxval = 0;
  const char* tupleType = nullptr;  // PAM: the tuple type the output names, or nullptr (null)
  std::uint64_t pixels = 0;         // the pixels counted into the histogram
  bool hasIgnored = false;          // whether "ignored" follows "pixels" (with -ignore)
  std::uint64_t ignored = 0;        // the pixels that match a value of -ignore
  int channels = 1;                 // 1: one number for each level; 3: arrays of red, green, blue
  std::uint32_t black[3] = {};
  std::uint32_t white[3] = {};
  bool hasRawLevels = false;  // whether the image's own levels follow as raw_black and raw_white
  std::uint32_t rawBlack[3] = {};
  std::uint32_t rawWhite[3] = {};
  // Whether median and mad follow white (or raw_white): those of the values counted, or the
  // ones the levels were computed from.
  bool hasMedian = false;
  std::uint32_t median[3] = {};
  std::uint32_t mad[3] = {};
  // The value of the midtones curve, which follows them as one number (count 1), as an array of
  // three (count 3), or not at all (count 0).
  int midtonesCount = 0;
  double midtones[3] = {};
  bool hasCounts = true;  // whether to_black and to_white close the line
  std::uint64_t toBlack[3] = {};
  std::uint64_t toWhite[3] = {};
};

// Returns the report line of the image with the given number, from its header and from the
// levels that computeEndValues found in the first pass, with their report: the levels of each
// channel, the pixels counted, and how many of them the map takes to 0 and to maxval.
ReportLine reportLineOf(int number, const ImageHeader& image, const ImageLevels& ends);

// Writes the JSON text of the line into the string, whose capacity is kept from one line to the
// next. The members come in the order of ReportLine, and the optional ones only when their
// fields say so: tupltype for PAM only, raw_black and raw_white, median, mad, midtones, and
// to_black and to_white. Numbers are JSON numbers (midtones in the fewest digits that read back
// as the same double), there is no blank outside the one string, and a newline ends the line.
// The tuple type is escaped as JSON strings require, and every byte above 0x7f is written as
// \u00XX, so that every line is ASCII.
void formatReportLine(const ReportLine& line, std::string& text);

// An open -report file.
struct ReportFile {
  const char* name = nullptr;  // as given on the command line
  std::string shownName;       // as the messages show it: quoted, control bytes escaped
  int fd = -1;                 // -1 while the file is still to be created
  bool pending = false;        // whether to create or empty it before the first line
  std::string text;            // the line being written
  ReportFile() = default;
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  ~ReportFile();  // closes the file if closeReportFile has not, for tests that unwind
};

// Checks the named file before anything is read or written, and opens it without change if it
// exists. An existing file is emptied, and a new one created, only just before the first line is
// written, so that a run that fails earlier leaves the file as it was. Ends the run:
// - with "cannot open the report file 'NAME': REASON" when the file cannot be opened, or when it
//   does not exist and cannot be created in its directory;
// - with "'NAME' exists and is not a report: remove it or name another file" when it is a
//   regular file that is not empty and does not begin with '{';
// - when it is the file or pipe that standard output goes to, unless mayShareOutput is true
//   (for a run that writes no image).
// A file that is the error stream itself (/dev/stderr, or the file that it is redirected to) is
// never emptied, and is written at the error stream's own position, so that the lines and the
// messages follow one another and do not overwrite each other.
void openReportFile(const char* name, ReportFile* file, bool mayShareOutput = false);

// Writes the whole text to the descriptor. Returns 0 once all of it is written, or the error of
// a failed write (a full disk, a file size limit). After a failure, the part of the text already
// written is cut off again where the descriptor has a position (a regular file), so that a file
// of lines ends at its last whole line.
int writeWholeLine(int fd, const std::string& text);

// Writes the whole line to the file at once. When that fails, cuts off the part of the line
// already written, as writeWholeLine does, and ends the run with "cannot write the report file
// 'NAME': REASON".
void writeReportLine(ReportFile* file, const ReportLine& line);

// Closes the file, ending the run with the message of a failed write if the system reports one.
void closeReportFile(ReportFile* file);
