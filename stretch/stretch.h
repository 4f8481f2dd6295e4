// The contrast stretch: the first pass, which settles the black and white levels, the brightness
// map, and the remapping of rows. Brightness itself is in stretch/brightness.h, the counting of
// the histogram in stretch/histogram.h, and the preparation of the second pass in
// stretch/second_pass.h.
//
// Faults end the run through tessError (image/image.h); no function here returns an error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "image/image.h"
#include "stretch/brightness.h"
#include "stretch/histogram.h"
#include "stretch/mapped_rows.h"

// The most -ignore values a command line may give.
constexpr int kMaxIgnoreSpecs = 16;

// A value of -ignore, which names pixels that hold no data. A single value names a grey pixel of
// that sample, or a colour pixel whose three samples all have it; a range names a pixel whose
// every sample lies within it; a colour names a colour pixel of exactly those three samples.
// Alpha is never compared.
enum class IgnoreKind : std::uint8_t { value, range, colour };
struct IgnoreSpec {
  IgnoreKind kind = IgnoreKind::value;
  Sample lo = 0;
  Sample hi = 0;
  Sample rgb[3] = {};
};

// A number of -region: a count of pixels, or a share of the image's width or height in per cent.
struct RegionNumber {
  std::uint32_t value = 0;
  bool percent = false;
};

// The parsed command line.
struct CommandLine {
  const char* inputFilespec = "-";  // "-" is standard input
  unsigned bvalueSpec = 0;          // -bvalue was given
  unsigned bvalue = 0;              // the explicit black value, read only when bvalueSpec is set
  float bpercent = 2.0f;            // share of pixels, in per cent, that become black
  unsigned wvalueSpec = 0;          // -wvalue was given
  unsigned wvalue = 0;              // the explicit white value, read only when wvalueSpec is set
  float wpercent = 1.0f;            // share of pixels, in per cent, that become white
  unsigned keephues = 0;            // colour pixels are scaled as a whole, keeping their hue
  unsigned brightmax = 0;           // a colour pixel's brightness is its largest sample
  unsigned verbose = 0;             // report what the levels mean for the image
  unsigned all = 0;                 // stretch every image of a stream, not only the first
  unsigned perchannel = 0;          // colour: each channel stretched on its own histogram

  // The levels kept in a report, measured alone, read back, or shared by the images of a stream.
  const char* reportFile = nullptr;  // -report: the file of a JSON line for each image
  unsigned measure = 0;              // the first pass alone: levels reported, no image written
  const char* levelsFile = nullptr;  // -levels: the file each image's levels come from, or nullptr
  unsigned smoothSpec = 0;           // -smooth was given (also as 0)
  unsigned smooth = 0;               // the images on each side whose median levels an image takes
  unsigned maxstepSpec = 0;          // -maxstep was given (also as 0)
  unsigned maxstep = 0;              // the most the levels change from one image to the next
  unsigned joint = 0;                // one set of levels from the histogram of the whole stream

  // Where the output goes and how a run of many images behaves (-output, -cut, -progress).
  unsigned cutSpec = 0;   // -cut was given (also as 0)
  unsigned cut = 0;       // a jump of the smoothed levels above it is a scene cut, not limited
  unsigned progress = 0;  // a status line, rewritten in place, on an error stream that is a tty
  const char* outputFile = nullptr;  // -output: the file the output replaces once complete

  // Which pixels count, and the range and depth of the output (-ignore, -region, -mask,
  // -outrange, -outmaxval).
  const char* ignoreSpecs[kMaxIgnoreSpecs] = {};  // -ignore, each value as given, in order
  int ignoreCount = 0;
  IgnoreSpec ignore[kMaxIgnoreSpecs];  // the same values parsed
  const char* regionSpec = nullptr;    // -region as given, or nullptr
  RegionNumber region[4];              // its X, Y, W and H
  const char* maskFile = nullptr;      // -mask: the file of the masks, or nullptr
  const char* outrangeSpec = nullptr;  // -outrange as given, or nullptr
  Sample outrangeLow = 0;              // where the black level goes, read only with outrangeSpec
  Sample outrangeHigh = 0;             // where the white level goes, read only with outrangeSpec
  unsigned outmaxvalSpec = 0;          // -outmaxval was given
  unsigned outmaxval = 0;              // the output's maxval, read only when outmaxvalSpec is set

  // Levels from the statistics of the histogram, and the midtones curve (-bmad, -wmad, -bsigma,
  // -wsigma, -midtones, -targetmedian, -autostretch).
  // -autostretch sets the rules of the levels and of the midtones that the command line leaves
  // open: -bmad 2.8, the white level at maxval (wmaxval) and -targetmedian 0.25.
  unsigned bmadSpec = 0;          // -bmad was given
  double bmad = 0.0;              // black: this many robust deviations below the median
  unsigned wmadSpec = 0;          // -wmad was given
  double wmad = 0.0;              // white: this many robust deviations above the median
  unsigned bsigmaSpec = 0;        // -bsigma was given
  double bsigma = 0.0;            // black: this many standard deviations below the mean
  unsigned wsigmaSpec = 0;        // -wsigma was given
  double wsigma = 0.0;            // white: this many standard deviations above the mean
  unsigned midtonesSpec = 0;      // -midtones was given
  double midtones = 0.5;          // the midtones curve's value, 0.5 the straight line
  unsigned targetmedianSpec = 0;  // -targetmedian was given
  double targetmedian = 0.25;     // the share of the output range the median is taken to
  unsigned autostretch = 0;       // -autostretch was given
  unsigned wmaxval = 0;           // the white level is the image's maxval

  // Histograms as data (-histogram, -merge, -fromhist).
  const char* histogramFile = nullptr;  // -histogram: the file of a JSON line for each image
  unsigned merge = 0;                   // add up the histogram lines of the input, to one line
  const char* fromhistFile = nullptr;   // -fromhist: the histogram every image's levels come from
};

// New brightness (or sample value) by old, entries 0..maxval in use.
using BrightnessMap = std::array<Sample, kMaxMaxval + 1>;

// ---------------------------------------------------------------------------------------------
// The first pass

// Returns the number of pixels that a percentage of a total stands for, rounded down, and never
// more than the total.
std::uint64_t percentileCount(std::uint64_t total, float percent);

// Returns the smallest brightness b such that at least the given number of pixels have a
// brightness of b or less.
std::uint32_t computeBottomPercentile(const Histogram& hist, Sample maxval, std::uint64_t total);

// Returns the largest brightness w such that at least the given number of pixels have a
// brightness of w or more.
std::uint32_t computeTopPercentile(const Histogram& hist, Sample maxval, std::uint64_t total);

// What the two levels mean for one image: how many of its pixels have a brightness that the
// brightness map takes to the bottom of the output range, and how many have one that it takes to
// the top. For grey images these are exactly the pixels that become black and white; for colour
// images, those whose new brightness, as the map gives it, is at either end.
struct LevelsReport {
  std::uint64_t pixels = 0;   // all pixels of the image
  std::uint64_t toBlack = 0;  // pixels whose brightness maps to the bottom of the range
  std::uint64_t toWhite = 0;  // pixels whose brightness maps to the top of the range
};

// Where the levels go in the output: the black level to low and the white level to high, in an
// output of maxval (the input's unless -outmaxval gives another).
struct OutputRange {
  Sample low = 0;
  Sample high = 0;
  Sample maxval = 0;
};

// Returns the whole range of an image's maxval, which the output has without -outrange and
// -outmaxval.
inline OutputRange fullOutputRange(Sample maxval) {
  return OutputRange{0, maxval, maxval};
}

// Returns the output range that the command line gives an image of the maxval: the maxval of
// -outmaxval or the image's own, and the range of -outrange or the whole of that maxval. The
// caller checks that the range fits the maxval.
OutputRange outputRangeOf(const CommandLine& cmdline, Sample maxval);

// Returns the report of a black and a white level (white at least black) from the histogram
// alone: the pixels whose brightness the map takes to the bottom and the top of the output range.
// The map that decides it is built into the table given, through the midtones curve when its
// value is not 0.5.
LevelsReport reportLevels(const Histogram& hist, Sample maxval, std::uint32_t black,
                          std::uint32_t white, const OutputRange& range, BrightnessMap& map,
                          double midtones = 0.5);
inline LevelsReport reportLevels(const Histogram& hist, Sample maxval, std::uint32_t black,
                                 std::uint32_t white, BrightnessMap& map, double midtones = 0.5) {
  return reportLevels(hist, maxval, black, white, fullOutputRange(maxval), map, midtones);
}

// The levels of the stretch of one channel, or of the brightness: the black and the white level,
// and what they mean when that was asked for.
struct ChannelLevels {
  std::uint32_t black = 0;
  std::uint32_t white = 0;
  LevelsReport report;
  // The median and the median absolute deviation of the values counted, when a rule needs them.
  std::uint32_t median = 0;
  std::uint32_t mad = 0;
  // The mean and the standard deviation, when a rule needs them.
  double mean = 0.0;
  double sd = 0.0;
  // The value of the midtones curve applied after the linear map (0.5, the straight line, when
  // none is), and with -targetmedian where the linear map puts the median, as a share of the
  // output range.
  double midtones = 0.5;
  double medianAt = 0.0;
};

// Where the midtones value of a set of levels comes from.
enum class MidtonesOrigin {
  none,    // no curve: the straight line
  given,   // -midtones, or a -levels line
  target,  // -targetmedian, from the median
};

// The pixels of an image sorted by whether the first pass counted them, with -ignore, -region or
// -mask. A pixel left out for several reasons is counted under the first of: outside the region
// or mask, transparent, ignored. The matched pixels are those that match a value of -ignore,
// wherever they lie. When no pixel would count, the ignored ones count after all, and if there
// are none, the transparent ones; the two flags at the end say so.
struct PixelTally {
  bool kept = false;      // the tally was kept
  bool ignoring = false;  // -ignore was given, and matched was counted
  std::uint64_t all = 0;
  std::uint64_t counted = 0;
  std::uint64_t outside = 0;
  std::uint64_t transparent = 0;
  std::uint64_t ignored = 0;
  std::uint64_t matched = 0;
  bool ignoredCount = false;
  bool transparentCount = false;
};

// What the first pass settles for an image: one set of levels for its brightness (the sample of
// a grey image), or with -perchannel on a colour image one set for each of red, green and blue;
// and the pixels it counted.
struct ImageLevels {
  int count = 1;
  ChannelLevels channel[3];
  std::uint64_t pixels = 0;
  PixelTally tally;  // with -ignore, -region or -mask: which pixels counted, and why not the rest
  bool hasMedian = false;  // the median and the MAD are settled (and reported)
  MidtonesOrigin midtonesOrigin = MidtonesOrigin::none;
  int midtonesCount = 1;  // 3: a value for each channel; 1: one value for all
};

// Levels given for an image channel by channel (by -levels), in the place of the command line's
// -bvalue and -wvalue.
struct GivenLevels {
  std::uint32_t black[3] = {};
  std::uint32_t white[3] = {};
  int midtonesCount = 0;  // 0: no midtones given; 1: one value for all; 3: one for each channel
  double midtones[3] = {0.5, 0.5, 0.5};
};

// The histograms of a whole stream, to which each image's are added as its first pass counts them
// (-joint): one of the brightness, or with -perchannel on colour images one for each channel.
struct JointHistograms {
  int count = 0;  // 0 until the first image is added
  Sample maxval = 0;
  OwnedTable<Histogram> hist[3];
  std::uint64_t pixels = 0;
};

struct MaskRows;  // stretch/counted.h

// What the first pass is asked for besides the levels.
struct FirstPassOptions {
  const GivenLevels* given = nullptr;  // levels that take the place of the command line's
  bool report = false;                 // the report of each set of levels, from the histogram
  JointHistograms* joint = nullptr;    // the stream's histograms the image's are added into
  const MaskRows* mask = nullptr;      // -mask: the rows of the image's mask, or nullptr
  // -histogram: the image's own histograms are copied into these. Tables missing there are
  // allocated, and kept for the next image.
  JointHistograms* counted = nullptr;
};

struct StretchTables;  // the tables of a run, below

// Returns the layout in which both passes read the rows of an image. Plain PGM and PPM of a
// maxval below 256 are read as rows of bytes, which are counted and mapped as raw rows are; every
// other layout stays as it is.
RowLayout choosePassLayout(const RowLayout& layout);

// Allocates a buffer of the given size for a row of the image, for the readers and the passes.
// When memory runs out, the run ends with "out of memory: cannot allocate a row of N pixels".
OwnedTable<std::uint8_t[]> allocateRowBuffer(const RowLayout& layout, std::size_t bytes);

// The first pass over an image: reads the rows of its raster once, from the input's position,
// in the layout that choosePassLayout gives, and counts the histogram (of each channel with
// -perchannel on a colour image). Fully transparent pixels are left out unless every pixel is
// transparent. Then settles the levels, each given by the command line or by the options, or
// found from the histogram by the command line's rule. Leaves the input after the raster. The
// options can ask for the report of each set of levels whose white is at least its black, and
// for the histograms to be added into the stream's or copied out. The large tables are taken
// from the run's tables when they are given, or else allocated and released on return.
void computeEndValues(TessStream* input, const RowLayout& layout, const CommandLine& cmdline,
                      ImageLevels* ends, StretchTables* tables = nullptr,
                      const FirstPassOptions& options = {});

// Returns the levels of a whole stream from its added histograms, by the rules of the command
// line over all its pixels, and with their reports when asked for.
ImageLevels computeJointEndValues(const JointHistograms& joint, const CommandLine& cmdline,
                                  bool report, StretchTables* tables = nullptr);

// Whether the command line's rules need the median of the values counted: -bmad, -wmad or
// -targetmedian.
bool needsMedian(const CommandLine& cmdline);

// Where the midtones value of the command line's run comes from, before any -levels line.
MidtonesOrigin midtonesOriginOf(const CommandLine& cmdline);

// With -targetmedian, sets the midtones value of a set of levels from its median and its levels,
// which may have been smoothed or limited after the first pass: the value that takes the median,
// where the linear map places it, to the target share of the output range.
void settleTargetMidtones(ChannelLevels& ends, Sample maxval, const CommandLine& cmdline);

// ---------------------------------------------------------------------------------------------
// The maps

// Fills entries 0..maxval of the map: 0 below black, maxval above white, and in between
// min(maxval, (maxval / 2 + (i - black) * maxval) / (white - black)). When black equals white,
// that entry keeps its own value. Requires white >= black; both may exceed maxval.
void buildBrightnessMap(std::uint32_t black, std::uint32_t white, Sample maxval,
                        BrightnessMap& brightnessMap);

// The same into the output range: low below black, high above white, and in between
// low + min(S, (S / 2 + (i - black) * S) / (white - black)) with S = high - low. When black equals
// white, that entry v becomes low + (v * S + maxval / 2) / maxval. For the whole range of an
// output of the image's maxval, the map above.
void buildBrightnessMap(std::uint32_t black, std::uint32_t white, Sample maxval,
                        const OutputRange& range, BrightnessMap& brightnessMap);

// The sample v of an image of maxval in an output of outMaxval: (v * outMaxval + maxval / 2) /
// maxval, which is v itself when the two are the same.
inline Sample scaleToOutput(Sample v, Sample maxval, Sample outMaxval) {
  return static_cast<Sample>((std::uint64_t{v} * outMaxval + maxval / 2) / maxval);
}

// Takes each entry y of the map, a value in the output range lo..hi, through the midtones curve
// F of the value m: lo + floor(F(x) * (hi - lo) + 0.5) with x = (y - lo) / (hi - lo). The curve
// is in stretch/statistics.h. A value of 0.5 leaves every entry as it is, as does an empty range.
void applyMidtones(double m, std::uint32_t lo, std::uint32_t hi, Sample maxval,
                   BrightnessMap& brightnessMap);

// Builds the map of one set of levels over 0..maxval: the linear map, then its midtones curve.
void buildChannelMap(const ChannelLevels& ends, Sample maxval, BrightnessMap& brightnessMap);
// The same into the output range: the linear map into it, then the midtones curve over it.
void buildChannelMap(const ChannelLevels& ends, Sample maxval, const OutputRange& range,
                     BrightnessMap& brightnessMap);

// For -keephues: how the samples of a colour pixel are scaled, by the pixel's old brightness.
struct HueFactors {
  // map[b] / b in double for b from 1 to maxval (entry 0 is unused: a pixel of brightness 0
  // has no ratio and is remapped sample by sample).
  std::array<double, kMaxMaxval + 1> factor;
  // For a maxval below 256, the scaled samples themselves, computed with the same arithmetic:
  // entry b * 256 + v is min(maxval, v * factor[b] + 0.5) truncated, the new value of sample
  // v in a pixel of brightness b (for b = 0, the map's value of v). Three lookups for each pixel
  // then take the place of three conversions, multiplications and tests.
  std::array<std::uint8_t, 256 * 256> scaled;
  // The largest value a scaled sample takes: the output's maxval. The table of scaled samples
  // is filled only when both maxvals are below 256 (byTable).
  Sample cap;
  bool byTable;
};
void computeHueFactors(const BrightnessMap& brightnessMap, Sample maxval, HueFactors& factors);
// The same for an output of outMaxval, whose samples are capped there.
void computeHueFactors(const BrightnessMap& brightnessMap, Sample maxval, Sample outMaxval,
                       HueFactors& factors);

// ---------------------------------------------------------------------------------------------
// The tables of a run

// The large tables of both passes, for a caller that stretches many images in turn and keeps the
// tables from one image to the next. The fuzz target does so, because allocating megabytes for
// every input would cost more than the run. Only the entries up to an image's maxval are
// cleared, written and read, so that each image costs what it needs whatever came before.
// Without these tables, a run allocates each table when it needs it and releases it when done,
// which holds less memory at once.
struct StretchTables {
  HistogramLanes lanes;
  HistogramLanes allLanes;      // images with alpha: every pixel, while no opaque one has been seen
  HistogramLanes ignoredLanes;  // with -ignore: the ignored pixels too, while none else counts
  Histogram hist;
  BrightnessMap reportMap;          // the map that the report of -verbose counts from
  BrightnessMap brightnessMaps[3];  // the map of each set of levels
  HueFactors hueFactors;
};

// Returns the member of the run's tables when they are given. Otherwise allocates a new table,
// which the owner given holds; the text given names the table in the message when memory runs
// out.
template <typename Table>
Table* tableOf(StretchTables* tables, Table StretchTables::*member, OwnedTable<Table>& own,
               const char* what) {
  if (tables != nullptr) return &(tables->*member);
  own = tessAllocateTable<Table>(what);
  return own.get();
}

// Returns the new value of a sample of a pixel scaled by the factor, as -keephues rounds it and
// caps it at the maxval.
inline Sample scaleSample(Sample v, double factor, Sample maxval) {
  double scaled = static_cast<double>(static_cast<int>(v)) * factor + 0.5;
  return scaled >= static_cast<double>(maxval) ? maxval
                                               : static_cast<Sample>(static_cast<int>(scaled));
}

// Copies the brightness map of a maxval below 256 into a byte map, for rows of byte samples:
// entries 0..maxval from the map, the rest 0.
void buildByteMap(const BrightnessMap& brightnessMap, Sample maxval, ByteMap& byteMap);

// ---------------------------------------------------------------------------------------------
// The second pass

// The maps that a row of the second pass goes through: the sample map of each colour (or grey)
// channel, the same maps as byte maps for rows of bytes, and for a colour image with -keephues
// the factors by which its pixels are then scaled as a whole.
struct RemapMaps {
  ChannelMaps samples;
  ByteChannelMaps bytes;
  const HueFactors* hueFactors = nullptr;
  const WordMap* words = nullptr;  // for rows of words when the maps allow one, or nullptr
  bool brightmax = false;  // the brightness that the factors are indexed by is the largest sample
};

// Returns the size of the buffer that remapRow needs beside the row it is given: a row of samples
// for rows of samples (which may be the input row itself), a row of bytes for the rows of bytes
// of plain PGM and PPM, and nothing for the other rows.
std::size_t remapRowRoom(const RowLayout& layout);

// Remaps a row through the maps and writes it to the output. Rows of bits, digits, bytes and
// words go through their maps on the way out. With hue factors, each pixel is scaled by the
// factor of its brightness, each sample rounded and capped at the maxval (or taken through the
// sample map where the brightness is 0); rows of samples are remapped into the buffer first.
// Alpha is copied. The buffer has the size that remapRowRoom gives, and for rows of samples it
// may be the input row itself.
void remapRow(const std::uint8_t* inRow, const RowLayout& layout, const RemapMaps& maps,
              std::uint8_t* outRow, TessOutput* out);

// Remaps a row of bytes through the maps into a buffer of a row's bytes: the samples that
// remapRow would write.
void remapBytesInto(const std::uint8_t* inRow, const RowLayout& layout, const RemapMaps& maps,
                    std::uint8_t* outRow);

// Remaps a row of samples into a buffer, which may be the input row itself: each colour (or grey)
// sample through its channel's map, or, for a colour image with hue factors, each pixel scaled by
// the factor of its brightness. Alpha is copied.
void remapSamples(const Sample* inRow, const RowLayout& layout, const RemapMaps& maps,
                  Sample* outRow);
