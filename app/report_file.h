// The -report file: one JSON object a line (JSON Lines) for each image, with the facts of its
// header and the levels it was given, each line written as soon as its image's levels are
// settled.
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
  bool hasIgnored = false;          // ignored follows pixels (with -ignore)
  std::uint64_t ignored = 0;        // the pixels that match a value of -ignore
  int channels = 1;                 // 1: a number each below; 3: arrays, red, green and blue
  std::uint32_t black[3] = {};
  std::uint32_t white[3] = {};
  bool hasRawLevels = false;  // raw_black and raw_white follow white: the image's own levels
  std::uint32_t rawBlack[3] = {};
  std::uint32_t rawWhite[3] = {};
  // median and mad follow white (or raw_white): those of the values counted, or the ones used.
  bool hasMedian = false;
  std::uint32_t median[3] = {};
  std::uint32_t mad[3] = {};
  // midtones follows them: the value of the midtones curve, as one number (1), or an array of
  // three (3), or not at all (0).
  int midtonesCount = 0;
  double midtones[3] = {};
  bool hasCounts = true;  // to_black and to_white close the line
  std::uint64_t toBlack[3] = {};
  std::uint64_t toWhite[3] = {};
};

// Returns the report line of image number, from its header and the levels that its first pass
// settled with their reports (computeEndValues with a report): the levels of each channel, the
// pixels counted, and how many of them the map takes to 0 and to maxval.
ReportLine reportLineOf(int number, const ImageHeader& image, const ImageLevels& ends);

// The JSON text of line into text (which keeps its room from one line to the next): the members
// in the order of the record, tupltype for PAM alone, raw_black and raw_white only with
// hasRawLevels, median, mad and midtones as their fields say, to_black and to_white only with
// hasCounts; numbers as JSON numbers (midtones in the fewest digits that read back as the same
// double), no blank
// outside the one string, and a newline at the end. The tuple type is escaped as JSON strings
// require, and a byte above 0x7f is written as \u00XX, so that every line is ASCII.
void formatReportLine(const ReportLine& line, std::string& text);

// An open -report file.
struct ReportFile {
  const char* name = nullptr;  // as given on the command line
  std::string shownName;       // as the messages show it: quoted, control bytes escaped
  int fd = -1;                 // -1 while the file is still to be created
  bool pending = false;        // to be created or emptied before the first line is written
  std::string text;            // the line being written
  ReportFile() = default;
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  ~ReportFile();  // closes the file if closeReportFile has not, as a harness that unwinds needs
};

// Checks the file name for file before anything is read or written, and opens it if it exists,
// leaving it as it is: an existing file is emptied, and a new one created, only just before the
// first line is written, so that a run that fails before leaves the file as it was. Ends the
// run with "cannot open the report file 'NAME': REASON" when it cannot be opened (or, when it
// does not exist, its directory cannot take it); with "'NAME' exists and is not a report:
// remove it or name another file" when it is a regular file, not empty, that does not begin
// with '{'; and, unless mayShareOutput (a run that writes no image), when it is the file or the
// pipe that standard output goes to. A file that is the error stream itself (/dev/stderr, or
// the file it is redirected to) is never emptied and is written through the error stream's own
// position, so that the lines and the messages follow one another rather than overwrite each
// other.
void openReportFile(const char* name, ReportFile* file, bool mayShareOutput = false);

// Writes text to fd whole. When a write fails (a full disk, a file size limit), what was written
// of the text is cut off again where fd has a position (a regular file), so that a file of
// lines ends at its last whole line; returns the error then, or 0 once all is written.
int writeWholeLine(int fd, const std::string& text);

// Writes the line to the file at once, whole; ends the run with "cannot write the report file
// 'NAME': REASON" when it cannot, after cutting off what was written of the line, so that the
// file ends at its last whole line (where it has a position: a regular file).
void writeReportLine(ReportFile* file, const ReportLine& line);

// Closes the file, ending the run with the message of a failed write if the system reports one.
void closeReportFile(ReportFile* file);
