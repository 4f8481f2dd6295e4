// Histograms as data: the JSON line of the histogram an image's (or a stream's) levels are
// settled from, the -histogram file it is written to, and the reading of such lines back, which
// -merge adds up and -fromhist settles its levels from.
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

// The basis's name in a line: "grey", "brightness", "brightmax" or "perchannel".
const char* histogramBasisName(HistogramBasis basis);

// The basis the first pass counts an image laid out as layout says in, by the command line.
HistogramBasis histogramBasisOf(const RowLayout& layout, const CommandLine& cmdline);

// The longest -ignore spec read back, in bytes; a line holds at most kMaxIgnoreSpecs of them.
constexpr std::size_t kMaxIgnoreSpecBytes = 64;

// The -ignore specs of a line, as they were given, in order; none without -ignore.
struct IgnoreSpecs {
  int count = 0;
  std::string text[kMaxIgnoreSpecs];
};

// The specs of the command line's -ignore options.
IgnoreSpecs ignoreSpecsOf(const CommandLine& cmdline);

// What a line says of its histogram besides the counts: the images they come from, and what
// they count.
struct HistogramHead {
  std::uint64_t images = 0;
  HistogramBasis basis = HistogramBasis::grey;
  IgnoreSpecs ignore;
};

// A histogram with its head: its counts are one table, or three with the basis perchannel,
// entries 0..maxval, and counts.pixels the pixels counted.
struct HistogramData {
  HistogramHead head;
  JointHistograms counts;
};

// The JSON text of the line of the histogram counts with head into text, with a newline at the
// end: no blank outside the strings, and the specs escaped as JSON strings require, every byte
// below 0x20 or above 0x7e as \u00XX.
void formatHistogramLine(const HistogramHead& head, const JointHistograms& counts,
                         std::string& text);

// The longest line of a histogram of maxval in basis with the given specs: the one without
// blanks in which every value 0..maxval is present and every number is 2^64 - 1. A longer line
// is an error.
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

// Checks the file name for a run by cmdline, before the input is read: it may be none of the
// input, the -levels, -fromhist, -report and -output files, nor the file standard output goes
// to (but with -measure, which writes no image), and an existing regular file that is not empty
// must begin with '{' ("'F' exists and is not a histogram file"). Devices and FIFOs are written as
// they are.
void openHistogramFile(const char* name, const CommandLine& cmdline, HistogramFile* file);

// Writes the line of the histogram counts with head to the file at once, whole, creating or
// emptying the file before the first line; ends the run with "cannot write the histogram file
// 'NAME': REASON" when it cannot.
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

// Opens name for reading ("-" is standard input, called so in the messages).
void openHistogramReader(const char* name, HistogramReader* reader);

// Reads the next histogram line, past blank lines, and adds it into sum: the first line read
// sets its maxval, basis and specs (and allocates its tables); a later line must have the
// same ones. Returns false at the end of the file. Ends the run with a message naming the file
// and the line when the line is malformed, differs from the first, or a count, the pixels or the
// images of the line or of the sum would exceed 2^64 - 1; sum is then partly added.
bool readHistogramLine(HistogramReader* reader, HistogramData* sum);

// The one histogram of the -fromhist file name, read and checked whole: a file of no histogram
// line, or of more than one, is an error.
void readSingleHistogram(const char* name, HistogramData* histogram);

// The -merge run: the sum of every histogram line of the file name ("-": standard input) to out,
// as one line, written only once the whole input has been read and checked.
void mergeHistograms(const char* name, TessOutput* out);

// The levels -fromhist gives every image: those of the command line's rules over the counts of
// histogram, settled as for the joint histogram of a stream, with the midtones value when
// -midtones or -targetmedian asks for one.
GivenLevels levelsOfHistogram(const HistogramData& histogram, const CommandLine& cmdline);
