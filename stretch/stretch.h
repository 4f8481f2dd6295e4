// The contrast stretch: the first pass that settles the black and white values, the brightness
// map, and the remapping of rows. Brightness itself is in stretch/brightness.h and the counting
// of the histogram in stretch/histogram.h.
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

// A value of -ignore, the pixels that are no data: a grey pixel of sample lo, or a colour pixel
// whose three samples are all lo (value); a pixel whose every sample is within lo..hi (range); a
// colour pixel of exactly the samples rgb (colour). Alpha is never compared.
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
  unsigned verbose = 0;             // report what the ends mean for the image
  unsigned all = 0;                 // stretch every image of a stream, not only the first
  unsigned perchannel = 0;          // colour: each channel stretched on its own histogram

  // The levels kept in a report, measured alone, read back, or shared by the images of a stream.
  const char* reportFile = nullptr;  // -report: the file of a JSON line an image, or nullptr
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
  // -autostretch sets the rules of the ends and of the midtones that the command line leaves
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
  const char* histogramFile = nullptr;  // -histogram: the file of a JSON line an image, or nullptr
  unsigned merge = 0;                   // add up the histogram lines of the input, to one line
  const char* fromhistFile = nullptr;   // -fromhist: the histogram every image's levels come from
};

// New brightness (or sample value) by old, entries 0..maxval in use.
using BrightnessMap = std::array<Sample, kMaxMaxval + 1>;

// ---------------------------------------------------------------------------------------------
// The first pass

// The number of pixels that a percentage of total stands for, truncated toward zero; never
// more than total.
std::uint64_t percentileCount(std::uint64_t total, float percent);

// The smallest brightness b such that at least total pixels have a brightness of b or less.
std::uint32_t computeBottomPercentile(const Histogram& hist, Sample maxval, std::uint64_t total);

// The largest brightness w such that at least total pixels have a brightness of w or more.
std::uint32_t computeTopPercentile(const Histogram& hist, Sample maxval, std::uint64_t total);

// What the two ends mean for one image: how many of its pixels have a brightness that the
// brightness map takes to 0, and how many have one that it takes to maxval. For single-channel
// images these are exactly the pixels that become 0 and maxval; for colour images, those whose
// new brightness, as the map gives it, is 0 or maxval.
struct LevelsReport {
  std::uint64_t pixels = 0;   // all pixels of the image
  std::uint64_t toBlack = 0;  // pixels whose brightness maps to 0
  std::uint64_t toWhite = 0;  // pixels whose brightness maps to maxval
};

// Where the levels go in the output: the black level to low and the white level to high, in an
// output of maxval (the input's unless -outmaxval gives another).
struct OutputRange {
  Sample low = 0;
  Sample high = 0;
  Sample maxval = 0;
};

// The range 0..maxval of an image of maxval, as without -outrange and -outmaxval.
inline OutputRange fullOutputRange(Sample maxval) {
  return OutputRange{0, maxval, maxval};
}

// The output range the command line gives an image of maxval: -outmaxval's maxval or the
// image's, and -outrange within it or the whole of it. Not checked against the maxval.
OutputRange outputRangeOf(const CommandLine& cmdline, Sample maxval);

// The report for the ends black and white (white >= black), from the histogram alone: the
// pixels whose brightness the map takes to the range's low and high. The brightness map of the
// ends, which decides it, is built in map.
// With midtones, the map is taken through the midtones curve of midtones over the range.
LevelsReport reportLevels(const Histogram& hist, Sample maxval, std::uint32_t black,
                          std::uint32_t white, const OutputRange& range, BrightnessMap& map,
                          double midtones = 0.5);
inline LevelsReport reportLevels(const Histogram& hist, Sample maxval, std::uint32_t black,
                                 std::uint32_t white, BrightnessMap& map, double midtones = 0.5) {
  return reportLevels(hist, maxval, black, white, fullOutputRange(maxval), map, midtones);
}

// The ends of the stretch of one channel, or of the brightness: the black and the white value,
// and, when asked for, what they mean.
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

// Where the midtones value of a set of ends comes from.
enum class MidtonesOrigin {
  none,    // no curve: the straight line
  given,   // -midtones, or a -levels line
  target,  // -targetmedian, from the median
};

// The pixels of an image by whether the first pass counted them, with -ignore, -region or
// -mask. outside, transparent and ignored are the pixels left out for that reason, in that order
// (an ignored pixel outside the region is outside); matched are the pixels that match a value of
// -ignore wherever they lie. When no pixel would count, the ignored ones count again
// (ignoredCount), and then the transparent ones (transparentCount).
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

// What the first pass settles for an image: one set of ends for its brightness (the one sample
// of a grey image), or with -perchannel on a colour image one for each of red, green and blue;
// and the pixels it counted.
struct ImageLevels {
  int count = 1;
  ChannelLevels channel[3];
  std::uint64_t pixels = 0;
  PixelTally tally;  // with -ignore, -region or -mask: which pixels counted, and why not the rest
  bool hasMedian = false;  // the median and the MAD are settled (and reported)
  MidtonesOrigin midtonesOrigin = MidtonesOrigin::none;
  int midtonesCount = 1;  // 3: a value a channel; 1: one for all (given once)
};

// Levels given for an image channel by channel (by -levels), in the place of the command line's
// -bvalue and -wvalue.
struct GivenLevels {
  std::uint32_t black[3] = {};
  std::uint32_t white[3] = {};
  int midtonesCount = 0;  // 0: no midtones given; 1: one for all; 3: one a channel
  double midtones[3] = {0.5, 0.5, 0.5};
};

// The histograms of a whole stream, each image's added in as its first pass counts it (-joint):
// one of the brightness, or with -perchannel on colour images one a channel, 64-bit counts.
struct JointHistograms {
  int count = 0;  // 0 until the first image is added
  Sample maxval = 0;
  OwnedTable<Histogram> hist[3];
  std::uint64_t pixels = 0;
};

struct MaskRows;  // stretch/counted.h

// What the first pass is asked for besides the ends.
struct FirstPassOptions {
  const GivenLevels* given = nullptr;  // ends that take the place of the command line's
  bool report = false;                 // each set of ends' report, from the same histogram
  JointHistograms* joint = nullptr;    // the stream's histograms the image's are added into
  const MaskRows* mask = nullptr;      // -mask: the rows of the image's mask, or nullptr
  // The image's own histograms are copied into these, when given (-histogram); tables missing
  // there are allocated, and kept for the next image.
  JointHistograms* counted = nullptr;
};

struct StretchTables;  // the tables of a run, below

// The layout both passes read the rows of an image of layout in: the rows of plain PGM and PPM
// of maxval below 256 as bytes, which are counted and mapped as raw ones are; every other
// layout as it is.
RowLayout choosePassLayout(const RowLayout& layout);

// Room for a row of bytes bytes of an image of layout, for the readers and the passes; the run
// ends with "out of memory: cannot allocate a row of N pixels" when there is none.
OwnedTable<std::uint8_t[]> allocateRowBuffer(const RowLayout& layout, std::size_t bytes);

// The first pass over an image whose rows are laid out as layout says: reads the rows of its
// raster once, from the input's position (those of plain PGM and PPM of maxval below 256 as
// bytes), counts the histogram (of each channel with
// -perchannel on a colour image; fully transparent pixels left out unless every pixel is) and
// settles the ends into *ends, each given (by the command line, or by options.given) or found
// as a percentile of the pixels counted. Leaves the input after the raster. With
// options.report, the report of each set of ends whose white >= black is filled from the same
// histogram; with options.joint, the histograms are added into the stream's, and with
// options.counted copied into those. It works in the
// tables given, or else in tables of its own, released on return.
void computeEndValues(TessStream* input, const RowLayout& layout, const CommandLine& cmdline,
                      ImageLevels* ends, StretchTables* tables = nullptr,
                      const FirstPassOptions& options = {});

// The ends of the stream whose histograms joint holds, by the rules of the command line over all
// of its pixels, with their reports when report is set (in the map of tables, if given).
ImageLevels computeJointEndValues(const JointHistograms& joint, const CommandLine& cmdline,
                                  bool report, StretchTables* tables = nullptr);

// Whether the command line's rules need the median of the values counted: -bmad, -wmad or
// -targetmedian.
bool needsMedian(const CommandLine& cmdline);

// Where the midtones value of the command line's run comes from, before any -levels line.
MidtonesOrigin midtonesOriginOf(const CommandLine& cmdline);

// With -targetmedian, sets the midtones value of ends from its median and its levels (which may
// be smoothed or limited after the first pass): the value that takes the median, as the linear
// map of maxval places it, to the target share of the output range.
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
// of m: lo + floor(F(x) * (hi - lo) + 0.5) with x = (y - lo) / (hi - lo) (stretch/statistics.h).
// m = 0.5 leaves every entry as it is, as does an empty range.
void applyMidtones(double m, std::uint32_t lo, std::uint32_t hi, Sample maxval,
                   BrightnessMap& brightnessMap);

// The map of one set of ends over 0..maxval: the linear map, then its midtones curve.
void buildChannelMap(const ChannelLevels& ends, Sample maxval, BrightnessMap& brightnessMap);
// The same into the output range: the linear map into it, then the midtones curve over it.
void buildChannelMap(const ChannelLevels& ends, Sample maxval, const OutputRange& range,
                     BrightnessMap& brightnessMap);

// For -keephues: how the samples of a colour pixel are scaled, by the pixel's old brightness.
struct HueFactors {
  // map[b] / b in double for b from 1 to maxval (entry 0 is unused: a pixel of brightness 0
  // has no ratio and is remapped sample by sample).
  std::array<double, kMaxMaxval + 1> factor;
  // For maxval below 256, the scaled samples themselves, computed with the same arithmetic:
  // entry b * 256 + v is min(maxval, v * factor[b] + 0.5) truncated, the new value of sample
  // v in a pixel of brightness b (for b = 0, the map's value of v). Three lookups a pixel then
  // take the place of three conversions, multiplications and tests.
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

// The large tables of both passes, for a caller that stretches many images in turn and keeps
// them from one image to the next (the fuzz target, to which a new allocation of megabytes an
// input costs more than the run). Only the entries up to an image's maxval are cleared, written
// and read, so that each image costs what it needs whatever came before. Without them, a run
// allocates each table when it needs it and releases it when done with it, which holds less
// memory at once.
struct StretchTables {
  HistogramLanes lanes;
  HistogramLanes allLanes;      // images with alpha: every pixel, while no opaque one has been seen
  HistogramLanes ignoredLanes;  // with -ignore: the ignored pixels too, while none else counts
  Histogram hist;
  BrightnessMap reportMap;          // the map that the report of -verbose counts from
  BrightnessMap brightnessMaps[3];  // the map of each set of ends
  HueFactors hueFactors;
};

// The member of tables when they are given, or else a new table, held by own and named what in
// the message when there is no room for it.
template <typename Table>
Table* tableOf(StretchTables* tables, Table StretchTables::*member, OwnedTable<Table>& own,
               const char* what) {
  if (tables != nullptr) return &(tables->*member);
  own = tessAllocateTable<Table>(what);
  return own.get();
}

// The new value of sample v of a pixel scaled by factor, as -keephues rounds and caps it.
inline Sample scaleSample(Sample v, double factor, Sample maxval) {
  double scaled = static_cast<double>(static_cast<int>(v)) * factor + 0.5;
  return scaled >= static_cast<double>(maxval) ? maxval
                                               : static_cast<Sample>(static_cast<int>(scaled));
}

// The brightness map of a maxval below 256 as a byte map for rows of byte samples: entries
// 0..maxval from the map, the rest 0.
void buildByteMap(const BrightnessMap& brightnessMap, Sample maxval, ByteMap& byteMap);

// ---------------------------------------------------------------------------------------------
// The second pass

// The maps a row of the second pass goes through: the sample maps of the colour (or grey)
// channels, the same as byte maps for rows of bytes, and the factors of -keephues for a colour
// image (nullptr otherwise), whose pixels are then scaled as a whole instead.
struct RemapMaps {
  ChannelMaps samples;
  ByteChannelMaps bytes;
  const HueFactors* hueFactors = nullptr;
  const WordMap* words = nullptr;  // for rows of words when the maps allow one, or nullptr
  bool brightmax = false;  // the brightness that the factors are indexed by is the largest sample
};

// The room remapRow needs beside the row it is given, for a row laid out as layout says: a row
// of samples for rows of samples (which may be the input row itself), a row of bytes for the
// rows of bytes of plain PGM and PPM, none otherwise.
std::size_t remapRowRoom(const RowLayout& layout);

// Remaps the row inRow, laid out as layout says, through maps, and writes it to out: rows of
// bits, digits, bytes and words through their maps on the way out, or, with hue factors, pixel
// by pixel by the factor of each pixel's brightness, each sample rounded and capped at maxval
// (through the sample map where the brightness is 0), for rows of samples into outRow first.
// Alpha is copied. outRow has remapRowRoom bytes; for rows of samples it may be inRow.
void remapRow(const std::uint8_t* inRow, const RowLayout& layout, const RemapMaps& maps,
              std::uint8_t* outRow, TessOutput* out);

// Remaps the row of bytes inRow, laid out as layout says, through maps into outRow (room for
// layout.bytes): the samples that remapRow would write.
void remapBytesInto(const std::uint8_t* inRow, const RowLayout& layout, const RemapMaps& maps,
                    std::uint8_t* outRow);

// Remaps the samples of the row inRow, laid out as layout says, into outRow (which may be
// inRow): each colour (or grey) sample through its channel's map, or, for a colour image when
// maps has hue factors, each pixel scaled by the factor of its brightness. Alpha is copied.
void remapSamples(const Sample* inRow, const RowLayout& layout, const RemapMaps& maps,
                  Sample* outRow);
