// The row writers of the second pass: a row read in its form (bits, digits, bytes or words) is
// written through the maps of its channels straight into the output, in one pass over it.
#pragma once

#include <cstdint>

#include "image/image.h"
#include "kernels/kernels.h"

// The maps of the channels of an image on their way out: sample s of colour channel c (red,
// green, blue; a grey image has only channel 0) becomes channel[c][s]. Alpha is written as it is.
// For one map for all, every entry is the same map.
struct ChannelMaps {
  const Sample* channel[3];
};
inline ChannelMaps mapEveryChannel(const Sample* map) {
  return ChannelMaps{{map, map, map}};
}

// The byte maps of the colour channels of an image, as ChannelMaps has them.
struct ByteChannelMaps {
  const ByteMap* channel[3];
};
inline ByteChannelMaps mapEveryChannel(const ByteMap* map) {
  return ByteChannelMaps{{map, map, map}};
}

// A word map (kernels/kernels.h) serves every colour channel of an image without alpha. The
// entries of words above the maxval, which no row that the library reads can hold, write the
// maxval.

// Making a word map costs what it saves on about this many samples, so only larger images get
// one.
constexpr std::uint64_t kWordMapSamples = std::uint64_t{1} << 17;

// Makes the word map of a sample map of maxval + 1 entries, each checked to be at most the maxval.
void prepareWordMap(const Sample* map, Sample maxval, WordMap* wordMap);

// A map from sample words to bytes for every colour channel of an image without alpha, for an
// output of a maxval below 256 (-outmaxval). Entry w is the output byte of the input word w, as
// the host loads the two bytes of a sample from memory in one 16-bit access. The entries of
// words above the maxval, which no row that the library reads can hold, write the output's
// maxval.
struct NarrowWordMap {
  std::uint8_t entries[65536];
};

// Makes the narrow word map of a sample map of maxval + 1 entries, each checked to be at most the
// output's maxval, which must be below 256.
void prepareNarrowWordMap(const Sample* map, Sample maxval, Sample outMaxval,
                          NarrowWordMap* narrow);

// Writes a row of sample words as a row of bytes, through a narrow word map.
void writeWordsAsBytes(TessOutput* out, const std::uint8_t* words, const RowLayout& layout,
                       const NarrowWordMap& map);

// Writes a row of raw PBM bits with each pixel's sample v replaced by map[v]. The map has the
// two entries of samples 0 and 1, each 0 or 1, so the row is copied, inverted or made all of one
// colour a byte at a time. The bits past the last column are written as 0.
void writeMappedBits(TessOutput* out, const std::uint8_t* bits, const RowLayout& layout,
                     const Sample* map);

// Writes a row of plain PBM digits with each pixel's sample v replaced by map[v], the map being
// as for writeMappedBits, in lines no longer than the library's limit (kPlainLineLimit).
void writeMappedDigits(TessOutput* out, const std::uint8_t* digits, const RowLayout& layout,
                       const Sample* map);

// Writes a row of sample bytes with each colour sample v replaced by entry v of its channel's
// map, or as it is when no maps are given. Alpha is written as it is. Every entry of the maps
// must be at most the maxval, and so must the bytes that no map replaces; both are checked.
void writeMappedBytes(TessOutput* out, const std::uint8_t* bytes, const RowLayout& layout,
                      const ByteChannelMaps* maps);

// Writes a row of sample words with each colour sample taken through its channel's map, whose
// maxval + 1 entries are all used. Alpha is written as it is. Every sample written is checked
// against the maxval.
void writeMappedWords(TessOutput* out, const std::uint8_t* words, const RowLayout& layout,
                      const ChannelMaps& maps);

// Writes a row of sample words through a word map, for an image without alpha whose colour
// channels share one map.
void writeWordsThroughMap(TessOutput* out, const std::uint8_t* words, const RowLayout& layout,
                          const WordMap& map);
