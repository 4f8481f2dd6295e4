// The histograms of the first pass while it counts them: of the brightness, or with -perchannel
// of each colour channel's samples.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "image/image.h"

// Pixel counts by brightness (or sample value), entries 0..maxval in use. 64-bit, so that no
// image overflows them.
using Histogram = std::array<std::uint64_t, kMaxMaxval + 1>;

// What the first pass counts of each pixel.
struct Counting {
  bool brightmax = false;        // the brightness of a colour pixel is its largest sample
  bool perChannel = false;       // each colour sample in its channel's histogram, not brightness
  bool skipTransparent = false;  // pixels whose alpha is 0 are left out
  // With perChannel (which it needs), for rows of three byte samples only: red and green are
  // counted as pairs, and the blues of two neighbouring pixels as pairs, in two tables of 65536
  // pairs that the 32-bit counters hold. That is one and a half increments for each pixel rather
  // than three. Clearing and merging the pairs costs what counting a quarter of a million pixels
  // saves, so only larger images are counted this way.
  bool channelPairs = false;
  // For rows of byte samples without alpha, without perChannel: the values (grey samples, or the
  // brightness of colour pixels) of neighbouring pixels are counted as pairs, one increment for
  // two pixels, in one table of 65536 pairs. The table is folded into the counts of single values
  // at the end, and before the 32-bit counters could overflow. Clearing and folding it costs what
  // counting a quarter of a million pixels saves, so only larger images are counted this way.
  bool valuePairs = false;
  // For rows of 16-bit samples without alpha whose pixels count by their grey sample or their
  // weighted brightness (not perChannel, not brightmax): the rows count in the 16-bit counters
  // of HistogramLanes, which stay in the second-level cache.
  bool wordCounters = false;
  // With a rule that leaves pixels out (-ignore, -region or -mask): every pixel of the region is
  // counted as without the rule, transparent ones too, and the pixels left out are taken off the
  // merged counts after. Otherwise (with perChannel, or for rows of bits) each pixel is classed
  // before it is counted, and no pairs are counted.
  bool byExclusion = false;
};

// Returns how the first pass counts the rows of an image, from the options that decide it: the
// brightness of a colour pixel taken as its largest sample, each channel counted on its own (which
// applies to colour images only), and a rule that leaves pixels out. This is the one place that
// decides how an image is counted; the counting loops only read the result.
Counting chooseCounting(const RowLayout& layout, bool brightmax, bool perChannel, bool selecting);

// The number of pixels from which an image's samples are counted in pairs, where they may be.
constexpr std::uint64_t kChannelPairPixels = std::uint64_t{1} << 18;

// Several counters for each value, which neighbouring pixels increment in turn, so that a run of
// one value (common in low-contrast images) does not make each increment wait for the one before.
// When each channel is counted on its own, the channels are the lanes: lane c is channel c. Each
// lane has one entry more than the values, where the pixels that are left out go.
constexpr int kHistogramLanes = 4;
constexpr int kByteLanes = 8;
constexpr std::size_t kLaneEntries = kMaxMaxval + 2;
using LaneTotals = std::array<std::uint64_t, kHistogramLanes * kLaneEntries>;
struct HistogramLanes {
  // 32-bit counters, half the cache of 64-bit ones: value v of lane k at v * 4 + k.
  std::array<std::uint32_t, kHistogramLanes * kLaneEntries> counts;
  // Rows of byte samples count in tables of their own, one for each lane (two for each channel
  // with -perchannel), whose 8 KiB stay in the first-level cache. Entry 256 takes the pixels left
  // out.
  std::array<std::array<std::uint32_t, 257>, kByteLanes> byteCounts;
  // Rows of 16-bit samples that Counting's wordCounters sends here count in 16-bit counters, in
  // one lane, value v at entry v. Their 128 KiB, of which an image's values touch a band, stay in
  // the second-level cache where the 1 MiB of the 32-bit lanes does not. A counter that wraps
  // around to 0 carries 65536 into lane 0 of counts. Noise leaves few runs of one value in such
  // rows, and runs are what the lanes are for.
  std::array<std::uint16_t, kMaxMaxval + 1> wordCounts;
  // The pixels counted in counts, byteCounts and wordCounts. Before they could reach 2^32, the
  // counters are added into totals and emptied; only images of that many pixels need totals.
  std::uint64_t pending;
  OwnedTable<LaneTotals> totals;
  Sample maxval;
  bool perChannel;
  bool channelPairs;  // counts holds the pairs of samples of two pixels, as Counting says
  bool valuePairs;    // counts holds the pairs of neighbouring values, as Counting says
  bool words;         // wordCounts is in use: maxval is above 255
};
// The entry of a byte table where the pixels left out go.
constexpr std::uint32_t kLeftOutByte = 256;

// With channelPairs, counts holds two tables of pairs: entry red + 256 * green of each pixel,
// and entry first + 256 * second of the blues of each two pixels of a row from the left, the
// bytes taken in memory order, so that the index is the same on hosts of either byte order. The
// blue of an odd last pixel goes into byte table 4.
constexpr std::size_t kPairEntries = 256 * 256;

// With valuePairs, counts holds one table of pairs: entry first + 256 * second of each, for the
// values of the pixels first and second from the left, taken a byte each in memory order, so
// that the index is the same on hosts of either byte order. An odd last value goes into byte
// table 0. One table measured fastest: more of them, taken in turn, cost more of the cache than
// the runs of equal pairs they spread.

// Counts a number of three-byte pixels into the two tables of pairs (with channelPairs), and the
// blue of an odd last pixel into byte table 4 of the lanes.
void countChannelPairs(std::uint32_t* pairs, std::uint32_t* const* lane, const std::uint8_t* pixels,
                       int n);

// Prepares the lanes for the counts of more pixels, emptying the 32-bit counters into the totals
// first when those counts could make them overflow.
void reserveCounts(HistogramLanes& lanes, std::uint64_t n);

// Empties entries 0..maxval, and the entry of the pixels left out, of the tables that the
// counting uses.
void clearHistogramLanes(HistogramLanes& lanes, Sample maxval, const Counting& counting);

// Counts the pixels of a row, in the form the layout names (bits, digits, bytes, words or
// samples).
void countRow(const std::uint8_t* row, const RowLayout& layout, const Counting& counting,
              HistogramLanes& lanes);

// Whether any pixel of the row is opaque: has an alpha above 0, or has no alpha at all.
bool hasOpaquePixel(const std::uint8_t* row, const RowLayout& layout);

// Returns the number of pixels that the first pass of an image counts, reading from its first
// raster byte: all of them, or with alpha those that are not fully transparent (all of them
// again when every one is). Only an image with alpha is read, row by row into the buffer given.
std::uint64_t countCountedPixels(TessStream* input, const RowLayout& layout, std::uint8_t* scratch);

// countRow for each form: a row of samples; of byte samples; of raw PBM bits, whose black
// (sample 0, a set bit) and white pixels are found with population counts, leaving out the
// padding bits; of plain PBM digits, '1' black and '0' white.
void accumulateHistogram(const Sample* row, const RowLayout& layout, const Counting& counting,
                         HistogramLanes& lanes);
void accumulateByteHistogram(const std::uint8_t* row, const RowLayout& layout,
                             const Counting& counting, HistogramLanes& lanes);
void accumulateBitHistogram(const std::uint8_t* bits, const RowLayout& layout,
                            HistogramLanes& lanes);
void accumulateDigitHistogram(const std::uint8_t* digits, const RowLayout& layout,
                              HistogramLanes& lanes);
// And a row of sample words: in the 16-bit counters when Counting says so, otherwise a block of
// pixels at a time as samples.
void accumulateWordHistogram(const std::uint8_t* words, const RowLayout& layout,
                             const Counting& counting, HistogramLanes& lanes);

// Adds the lanes together into the counts of the brightness, entries 0..maxval, and returns their
// sum, the pixels counted. The pixels left out are not in them.
std::uint64_t mergeHistogramLanes(HistogramLanes& lanes, Sample maxval, Histogram& hist);

// With -perchannel, fills the counts of one channel's samples, entries 0..maxval, and returns
// their sum.
std::uint64_t mergeChannelLanes(HistogramLanes& lanes, Sample maxval, int channel, Histogram& hist);
