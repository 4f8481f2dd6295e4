// The row writers of the second pass: a row read in its form (bits, digits, bytes or words) is
// written through the maps of its channels straight into the output, in one pass.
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

// One map of sample words for every colour channel of an image without alpha, made ready once
// for its rows: entry w is the output word of the input word w, each the two bytes of a sample,
// the more significant first, as the host loads them from memory in one 16-bit access, so that
// a sample costs a load from the map and no change of byte order. The entries of words above
// maxval, which no row the library reads holds, write maxval.
struct WordMap {
  std::uint16_t entries[65536];
};

// Making a word map costs what it saves on about this many samples, so only images with more
// have one.
constexpr std::uint64_t kWordMapSamples = std::uint64_t{1} << 17;

// Makes the word map of map (maxval + 1 entries, each checked to be at most maxval).
void prepareWordMap(const Sample* map, Sample maxval, WordMap* wordMap);

// One map of sample words to bytes for every colour channel of an image without alpha, for an
// output of a maxval below 256 (-outmaxval): entry w is the output byte of the input word w, as
// the host loads the two bytes of a sample from memory in one 16-bit access. The entries of
// words above maxval, which no row the library reads holds, write the output's maxval.
struct NarrowWordMap {
  std::uint8_t entries[65536];
};

// Makes the narrow word map of map (maxval + 1 entries, each checked to be at most outMaxval,
// which is below 256).
void prepareNarrowWordMap(const Sample* map, Sample maxval, Sample outMaxval,
                          NarrowWordMap* narrow);

// A row of sample words written as a row of bytes through a narrow word map.
void writeWordsAsBytes(TessOutput* out, const std::uint8_t* words, const RowLayout& layout,
                       const NarrowWordMap& map);

// A row of raw PBM bits, each pixel's sample v replaced by map[v]: map has the two entries of
// samples 0 and 1, each 0 or 1, so the row is copied, inverted or made all of one colour a byte
// at a time. The bits past the last column are written as 0.
void writeMappedBits(TessOutput* out, const std::uint8_t* bits, const RowLayout& layout,
                     const Sample* map);

// A row of plain PBM digits, each pixel's sample v replaced by map[v] (map as for
// writeMappedBits), in lines of at most 70 digits.
void writeMappedDigits(TessOutput* out, const std::uint8_t* digits, const RowLayout& layout,
                       const Sample* map);

// A row of sample bytes, each colour sample v replaced by the entry v of its channel's map when
// maps is not null, alpha as it is. Every entry of the maps must be at most maxval, and so must
// the bytes that no map replaces. Both are checked.
void writeMappedBytes(TessOutput* out, const std::uint8_t* bytes, const RowLayout& layout,
                      const ByteChannelMaps* maps);

// A row of sample words, each colour sample through its channel's map (the maps have maxval + 1
// entries), alpha as it is; every sample written is checked against maxval.
void writeMappedWords(TessOutput* out, const std::uint8_t* words, const RowLayout& layout,
                      const ChannelMaps& maps);

// The same through a prepared word map, for an image without alpha whose colour channels share
// one map.
void writeWordsThroughMap(TessOutput* out, const std::uint8_t* words, const RowLayout& layout,
                          const WordMap& map);
