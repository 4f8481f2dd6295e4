// Histograms as data: the JSON line of the histogram from which the levels of an image (or of a
// stream) are computed, the -histogram file that such lines are written to, and the reading of
// the lines back, which -merge adds up and -fromhist computes its levels from.
//
// A line is one JSON object with exactly "images", "maxval", "basis", "ignore" (only when
// -ignore was given), "pixels" and "bins", in that order: the nonzero counts as [value, count]
// pairs in ascending value, or for the basis "perchannel" an array of three such arrays (red,
// green, blue). Counts are exact 64-bit integers, so that adding lines is exact in any order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "app/levels_file.h"
#include "image/image.h"
#include "stretch/stretch.h"

// What the counts of a histogram are of.
enum class HistogramBasis {
  grey,        // the one sample of PBM, PGM and grey PAM images
  brightness,  // the weighted sum of a colour pixel's samples
  brightmax,   // a colour pixel's largest sample (-brightmax)
  perchannel,  // each colour channel on its own (-perchannel): three histograms
};

// Returns the name of the basis in a line: "grey", "brightness", "brightmax" or "perchannel".
const char* histogramBasisName(HistogramBasis basis);

// Returns the basis in which the first pass counts an image with the given layout, by the
// options of the command line.
HistogramBasis histogramBasisOf(const RowLayout& layout, const CommandLine& cmdline);

// The longest -ignore value that a line may hold, in bytes; a line holds at most
// kMaxIgnoreSpecs of them.
constexpr std::size_t kMaxIgnoreSpecBytes = 64;

// The values of -ignore that a line records, as they were given and in order; there are none
// without -ignore.
struct IgnoreSpecs {
  int count = 0;
  std::string text[kMaxIgnoreSpecs];
};

// Returns the values of the command line's -ignore options.
IgnoreSpecs ignoreSpecsOf(const CommandLine& cmdline);

// What a line says of its histogram besides the counts: the images they come from, and what
// they count.
struct HistogramHead {
  std::uint64_t images = 0;
  HistogramBasis basis = HistogramBasis::grey;
  IgnoreSpecs ignore;
};

// A histogram with its head. The counts are one table, or three with the basis perchannel, each
// with entries 0..maxval; counts.pixels is the number of pixels counted.
struct HistogramData {
  HistogramHead head;
  JointHistograms counts;
};

// Writes the JSON line of the histogram and its head into the string, with a newline at the end.
// There is no blank outside the strings, and the -ignore values are escaped as JSON strings
// require, with every byte below 0x20 or above 0x7e written as \u00XX.
void formatHistogramLine(const HistogramHead& head, const JointHistograms& counts,
                         std::string& text);

// Returns the length of the longest valid line for the given maxval, basis and -ignore values:
// the line without blanks in which every value 0..maxval is present and every number is
// 2^64 - 1. A longer line is an error.
std::size_t longestHistogramLine(Sample maxval, HistogramBasis basis, const IgnoreSpecs& ignore);

// ---------------------------------------------------------------------------------------------
// The -histogram file

// A -histogram file, checked as the run starts and created (or emptied) only just before its
// first line, so that a run that fails before leaves it as it was.
struct HistogramFile {
  const char* name = nullptr;  // as given on the command line
  int fd = -1;                 // open once the first line is written
  std::string text;            // the line being written
  JointHistograms counts;      // the image's histograms, their tables kept from image to image
  HistogramFile() = default;
  HistogramFile(const HistogramFile&) = delete;
  HistogramFile& operator=(const HistogramFile&) = delete;
  ~HistogramFile();
};

// Checks the named file before the input is read. It may not be the input, the -levels,
// -fromhist, -report or -output file, nor the file that standard output goes to (except with
// -measure, which writes no image). An existing regular file that is not empty must begin with
// '{' ("'F' exists and is not a histogram file"). Devices and FIFOs are written as they are.
void openHistogramFile(const char* name, const CommandLine& cmdline, HistogramFile* file);

// Writes the whole line of the histogram and its head to the file at once, creating or emptying
// the file before the first line. Ends the run with "cannot write the histogram file 'NAME':
// REASON" when it cannot.
void writeHistogramLine(HistogramFile* file, const HistogramHead& head,
                        const JointHistograms& counts);

// Closes the file, ending the run with the message of a failed write if the system reports one.
void closeHistogramFile(HistogramFile* file);

// ---------------------------------------------------------------------------------------------
// Reading histogram lines back

// A file of histogram lines being read, a line at a time, with no more memory than the
// histogram the lines are added into.
struct HistogramReader {
  const char* name = nullptr;  // as the messages call it
  std::unique_ptr<std::FILE, FileClose> stream;
  std::uint64_t lineNumber = 0;  // the lines read, blank ones included
  std::uint64_t histograms = 0;  // the histogram lines read
};

// Opens the named file for reading; "-" is standard input, which the messages call so.
void openHistogramReader(const char* name, HistogramReader* reader);

// Reads the next histogram line, skipping blank lines, and adds it into the sum. The first line
// sets the sum's maxval, basis and -ignore values (and allocates its tables); every later line
// must have the same ones. Returns false at the end of the file. Ends the run with a message
// that names the file and the line when the line is malformed or differs from the first, or when
// a count, the pixels or the images of the line or of the sum would exceed 2^64 - 1; the sum is
// then left partly added.
bool readHistogramLine(HistogramReader* reader, HistogramData* sum);

// Reads and checks the whole -fromhist file, which must hold exactly one histogram line.
void readSingleHistogram(const char* name, HistogramData* histogram);

// Runs -merge: writes the sum of every histogram line of the named file ("-" is standard input)
// to the output as one line, only once the whole input has been read and checked.
void mergeHistograms(const char* name, TessOutput* out);

// Returns the levels that -fromhist gives every image: those that the command line's rules give
// over the histogram's counts, computed as for the joint histogram of a stream, with the
// midtones value when -midtones or -targetmedian asks for one.
GivenLevels levelsOfHistogram(const HistogramData& histogram, const CommandLine& cmdline);
