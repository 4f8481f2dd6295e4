// The x86 variants of the kernels for processors with AVX2 (and POPCNT, which every one of them
// has): byte maps looked up 32 bytes at a time with byte shuffles, and bits counted with the
// population count instruction. The brightness kernels of this level are in
// kernels/x86_avx2_brightness.cpp, its plain-text kernels in kernels/x86_avx2_text.cpp.

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/kernels.h"
#include "kernels/variants.h"
#include "kernels/x86.h"

namespace kernels {

namespace {

// A byte map in registers: its slices of 16 entries, each looked up with one byte shuffle, and
// the run of equal entries at its top, which a comparison puts in place.
struct VectorMap {
  __m256i slices[kSlicesOfByteMap];
  __m256i sliceKeys[kSlicesOfByteMap];
  int sliceCount;
  __m256i topValue;
  __m256i topStart;
};

KERNELS_AVX2 void loadVectorMap(const ByteMap& map, VectorMap* vector) {
  vector->sliceCount = map.sliceCount;
  for (int k = 0; k < map.sliceCount; ++k) {
    const std::uint8_t* entries = map.entries + map.sliceStart[k];
    vector->slices[k] =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(entries)));
    vector->sliceKeys[k] = _mm256_set1_epi8(static_cast<char>(map.sliceStart[k]));
  }
  vector->topValue = _mm256_set1_epi8(static_cast<char>(map.entries[255]));
  vector->topStart = _mm256_set1_epi8(static_cast<char>(map.top));
}

// Returns the 32 bytes of the vector looked up in the map. The lookups of the slices are or-ed:
// a byte whose high half names the slice indexes it, and any other byte is made to pick a zero.
KERNELS_AVX2 inline __m256i lookUp(const VectorMap& map, __m256i v) {
  // Adding 0x70 with saturation keeps a low half of 0..15 clear of the high bit, and gives any
  // larger value the high bit, for which the shuffle yields zero.
  const __m256i toIndex = _mm256_set1_epi8(0x70);
  __m256i mapped = _mm256_setzero_si256();
  for (int k = 0; k < map.sliceCount; ++k) {
    __m256i index = _mm256_adds_epu8(_mm256_xor_si256(v, map.sliceKeys[k]), toIndex);
    mapped = _mm256_or_si256(mapped, _mm256_shuffle_epi8(map.slices[k], index));
  }
  __m256i atTop = _mm256_cmpeq_epi8(_mm256_max_epu8(v, map.topStart), v);
  return _mm256_blendv_epi8(mapped, map.topValue, atTop);
}

// Maps n bytes 32 at a time and returns how many it did (a multiple of 32); the caller does the
// rest.
KERNELS_AVX2 std::size_t mapByteVectorsAvx2(const ByteMap& map, const std::uint8_t* from,
                                            std::size_t n, std::uint8_t* to) {
  VectorMap vector;
  loadVectorMap(map, &vector);
  std::size_t done = 0;
  for (; done + 32 <= n; done += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + done));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + done), lookUp(vector, v));
  }
  return done;
}

// Does mapByteChannels 32 bytes at a time, from the start of a pixel, and returns how many bytes
// it did. Each distinct map looks the whole vector up, and a mask of the bytes of its channels
// takes its results. The channel of a vector's first byte, its phase, steps by 32 mod depth from
// one vector to the next, and each phase has its own masks.
KERNELS_AVX2 std::size_t mapChannelMasksAvx2(const ByteMap* const channelMap[kMaxPixelDepth],
                                             int depth, const std::uint8_t* from, std::size_t n,
                                             std::uint8_t* to) {
  const ChannelMasks found = findChannelMasks(channelMap, depth);
  const int mapCount = found.count;
  VectorMap maps[kMaxPixelDepth];
  __m256i masks[kMaxPixelDepth][kMaxPixelDepth];  // [map][phase]
  for (int m = 0; m < mapCount; ++m) {
    loadVectorMap(*found.map[m], &maps[m]);
    for (int phase = 0; phase < depth; ++phase) {
      alignas(32) std::uint8_t mask[32];
      for (int j = 0; j < 32; ++j) mask[j] = (found.bits[m][phase] >> j & 1) != 0 ? 0xff : 0;
      masks[m][phase] = _mm256_load_si256(reinterpret_cast<const __m256i*>(mask));
    }
  }
  int phase = 0;
  std::size_t done = 0;
  for (; done + 32 <= n; done += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + done));
    __m256i result = v;  // the bytes of channels without a map stay as they are
    for (int m = 0; m < mapCount; ++m) {
      result = _mm256_blendv_epi8(result, lookUp(maps[m], v), masks[m][phase]);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + done), result);
    phase = (phase + 32) % depth;
  }
  return done;
}

// Loads the maps of the first count channels that have one, each at its channel's index.
KERNELS_AVX2 void loadChannelMaps(const ByteMap* const channelMap[kMaxPixelDepth], int count,
                                  VectorMap* maps) {
  for (int c = 0; c < count; ++c) {
    if (channelMap[c] != nullptr) loadVectorMap(*channelMap[c], &maps[c]);
  }
}

// Loads the 16 bytes at low and the 16 bytes at high as the low and the high half of a vector.
KERNELS_AVX2 inline __m256i loadHalves(const std::uint8_t* low, const std::uint8_t* high) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// The byte shuffles that gather the samples of each channel out of 48 bytes (16 three-byte
// pixels) and scatter them back. gather[c][part] takes the bytes of channel c out of part number
// part of the three 16-byte parts, to the places of their pixels within 16; scatter[part][c]
// puts them back in that part. A place that takes nothing has 0x80, for which the shuffle gives
// zero.
struct ThreeChannelShuffles {
  alignas(16) std::uint8_t gather[3][3][16];
  alignas(16) std::uint8_t scatter[3][3][16];
};

constexpr ThreeChannelShuffles makeThreeChannelShuffles() {
  ThreeChannelShuffles shuffles{};
  for (int c = 0; c < 3; ++c) {
    for (int part = 0; part < 3; ++part) {
      for (int j = 0; j < 16; ++j) {
        const int byte = 3 * j + c;  // sample c of pixel j, within 48 bytes
        shuffles.gather[c][part][j] =
            byte / 16 == part ? static_cast<std::uint8_t>(byte % 16) : std::uint8_t{0x80};
        const int place = 16 * part + j;  // byte j of this part, of channel place % 3
        shuffles.scatter[part][c][j] =
            place % 3 == c ? static_cast<std::uint8_t>(place / 3) : std::uint8_t{0x80};
      }
    }
  }
  return shuffles;
}

constexpr ThreeChannelShuffles kThreeChannelShuffles = makeThreeChannelShuffles();

// Maps three-byte pixels through a byte map for each sample, 96 bytes (32 pixels) at a time.
// Each 128-bit half of a vector takes 16 pixels, whose 48 bytes byte shuffles gather into a
// vector of each channel's samples. Each such vector is looked up in its own map alone, and
// shuffles put the results back in the pixels' order. Each sample thus costs the lookups of its
// own map, as with one map for all, rather than those of all three; a channel without a map
// stays as it is. The bytes must start at a pixel. Returns how many bytes it did (a multiple of
// 96).
KERNELS_AVX2 std::size_t mapThreeChannelsAvx2(const ByteMap* const channelMap[kMaxPixelDepth],
                                              const std::uint8_t* from, std::size_t n,
                                              std::uint8_t* to) {
  VectorMap maps[3];
  loadChannelMaps(channelMap, 3, maps);
  __m256i gather[3][3], scatter[3][3];
  for (int c = 0; c < 3; ++c) {
    for (int part = 0; part < 3; ++part) {
      gather[c][part] = _mm256_broadcastsi128_si256(
          _mm_load_si128(reinterpret_cast<const __m128i*>(kThreeChannelShuffles.gather[c][part])));
      scatter[part][c] = _mm256_broadcastsi128_si256(
          _mm_load_si128(reinterpret_cast<const __m128i*>(kThreeChannelShuffles.scatter[part][c])));
    }
  }
  std::size_t done = 0;
  for (; done + 96 <= n; done += 96) {
    // Part p of each half: the low half holds pixels 0..15, the high half pixels 16..31.
    const std::uint8_t* p = from + done;
    const __m256i part[3] = {loadHalves(p, p + 48), loadHalves(p + 16, p + 64),
                             loadHalves(p + 32, p + 80)};
    __m256i mapped[3];
    for (int c = 0; c < 3; ++c) {
      __m256i samples = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(part[0], gather[c][0]),
                                                        _mm256_shuffle_epi8(part[1], gather[c][1])),
                                        _mm256_shuffle_epi8(part[2], gather[c][2]));
      mapped[c] = channelMap[c] != nullptr ? lookUp(maps[c], samples) : samples;
    }
    std::uint8_t* q = to + done;
    for (int k = 0; k < 3; ++k) {
      __m256i bytes =
          _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(mapped[0], scatter[k][0]),
                                          _mm256_shuffle_epi8(mapped[1], scatter[k][1])),
                          _mm256_shuffle_epi8(mapped[2], scatter[k][2]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 16 * k), _mm256_castsi256_si128(bytes));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 48 + 16 * k),
                       _mm256_extracti128_si256(bytes, 1));
    }
  }
  return done;
}

// Does the same for four-byte pixels (RGB with alpha), 128 bytes (32 pixels) at a time. A shuffle
// puts the four samples of each channel of four pixels side by side, and a transposition of
// 32-bit groups across four vectors gives one vector for each channel. The channels without a map
// (alpha) stay as they are. The bytes must start at a pixel. Returns how many bytes it did (a
// multiple of 128).
KERNELS_AVX2 std::size_t mapFourChannelsAvx2(const ByteMap* const channelMap[kMaxPixelDepth],
                                             const std::uint8_t* from, std::size_t n,
                                             std::uint8_t* to) {
  VectorMap maps[4];
  loadChannelMaps(channelMap, 4, maps);
  // Byte 4 c + k of each half takes sample c of pixel k; the same shuffle puts them back.
  const __m256i grouped = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0,
                                           4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  // Transposes the 32-bit groups of four vectors, half by half; its own inverse.
  auto transpose = [](__m256i v[4]) KERNELS_AVX2 {
    __m256i t0 = _mm256_unpacklo_epi32(v[0], v[1]), t1 = _mm256_unpackhi_epi32(v[0], v[1]);
    __m256i t2 = _mm256_unpacklo_epi32(v[2], v[3]), t3 = _mm256_unpackhi_epi32(v[2], v[3]);
    v[0] = _mm256_unpacklo_epi64(t0, t2);
    v[1] = _mm256_unpackhi_epi64(t0, t2);
    v[2] = _mm256_unpacklo_epi64(t1, t3);
    v[3] = _mm256_unpackhi_epi64(t1, t3);
  };
  std::size_t done = 0;
  for (; done + 128 <= n; done += 128) {
    __m256i v[4];
    for (int k = 0; k < 4; ++k) {
      v[k] = _mm256_shuffle_epi8(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + done + 32 * k)), grouped);
    }
    transpose(v);  // v[c]: the samples of channel c
    for (int c = 0; c < 4; ++c) {
      if (channelMap[c] != nullptr) v[c] = lookUp(maps[c], v[c]);
    }
    transpose(v);
    for (int k = 0; k < 4; ++k) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + done + 32 * k),
                          _mm256_shuffle_epi8(v[k], grouped));
    }
  }
  return done;
}

// The lines of the channels of interleaved byte samples, for a vector of 32 samples whose first
// byte belongs to the channel given by its phase. Each number is held in 16-bit lanes, for the
// low and for the high bytes of the vector in the order in which the unpacks widen them (bytes
// 0..7 and 16..23, then 8..15 and 24..31). A sample v becomes the quotient by range of the
// numerator min(most, v * slope + added - below), where the subtraction saturates at 0. For a
// line that starts above 0, below is start * slope - offset and added is 0, which takes every
// sample below start to 0 (offset is at most slope); for a line that starts at 0, added is
// offset and below is 0. The cap most, range * top + range - 1, gives top to every sample from
// start + range on (slope is top).
struct PhaseLines {
  __m256i slope[2], added[2], below[2], most[2], reciprocal[2], range[2], rangeLess1[2];
};
constexpr int kLineNumbers = 7;

// The identity map as a line, for the channels without a map.
constexpr WordLine kIdentityLine = {0, 255, 255, 127, 255};

// The numbers of PhaseLines for the lines of the channels, each laid out along 32 +
// kMaxPixelDepth lanes, where lane j holds the number of the channel of byte j. The vectors of
// a phase are loaded starting at the lane whose index is the phase.
struct LineRows {
  std::uint16_t numbers[kLineNumbers][32 + kMaxPixelDepth];
};

// Loads the vectors of the given phase from the rows.
KERNELS_AVX2 void loadPhaseLines(const LineRows& rows, int phase, PhaseLines* vector) {
  __m256i* numbers[kLineNumbers] = {vector->slope,     vector->added,      vector->below,
                                    vector->most,      vector->reciprocal, vector->range,
                                    vector->rangeLess1};
  for (int k = 0; k < kLineNumbers; ++k) {
    const std::uint16_t* row = rows.numbers[k] + phase;
    for (int half = 0; half < 2; ++half) {
      numbers[k][half] = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 8 * half))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16 + 8 * half)), 1);
    }
  }
}

// Returns the samples of one half of a vector, widened to 16 bits, mapped along their lines.
// The numerator stays below 2^16 (v, slope and range are at most 255, and offset at most 127).
// Its product with the reciprocal, which is at most 65536 / range, falls short of the quotient
// by less than numerator / 65536, which is below one, so the remainder, which is below twice
// range, corrects it. kAdded is true when some line starts at 0.
template <bool kAdded>
KERNELS_AVX2 inline __m256i byteLineValues(const PhaseLines& lines, int half, __m256i v) {
  __m256i numerator = _mm256_mullo_epi16(v, lines.slope[half]);
  if constexpr (kAdded) numerator = _mm256_add_epi16(numerator, lines.added[half]);
  numerator = _mm256_min_epu16(_mm256_subs_epu16(numerator, lines.below[half]), lines.most[half]);
  const __m256i guess = _mm256_mulhi_epu16(numerator, lines.reciprocal[half]);
  const __m256i remainder =
      _mm256_sub_epi16(numerator, _mm256_mullo_epi16(guess, lines.range[half]));
  return _mm256_sub_epi16(guess, _mm256_cmpgt_epi16(remainder, lines.rangeLess1[half]));
}

// Maps the 32 bytes at from along the given lines, and stores them at to.
template <bool kAdded>
KERNELS_AVX2 inline void mapAlongLines(const PhaseLines& here, const std::uint8_t* from,
                                       std::uint8_t* to) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
  const __m256i low = byteLineValues<kAdded>(here, 0, _mm256_unpacklo_epi8(v, zero));
  const __m256i high = byteLineValues<kAdded>(here, 1, _mm256_unpackhi_epi8(v, zero));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_packus_epi16(low, high));
}

// Maps whole groups of 96 bytes, whose three vectors start at channels 0, 2 and 1, and returns
// how many bytes it mapped.
template <bool kAdded>
KERNELS_AVX2 std::size_t mapThreeLinesFrom(const PhaseLines* phases, const std::uint8_t* from,
                                           std::size_t n, std::uint8_t* to) {
  std::size_t done = 0;
  for (; done + 96 <= n; done += 96) {
    mapAlongLines<kAdded>(phases[0], from + done, to + done);
    mapAlongLines<kAdded>(phases[2], from + done + 32, to + done + 32);
    mapAlongLines<kAdded>(phases[1], from + done + 64, to + done + 64);
  }
  return done;
}

// Does mapByteChannels for three-byte pixels along the lines of the channels' maps (the identity
// for a channel without a map), 96 bytes at a time from the start of a pixel, and returns how
// many bytes it did (a multiple of 96). Its three vectors start at channels 0, 2 and 1 in turn.
KERNELS_AVX2 std::size_t mapThreeLinesAvx2(const ByteMap* const channelMap[kMaxPixelDepth],
                                           const std::uint8_t* from, std::size_t n,
                                           std::uint8_t* to) {
  LineRows rows;
  bool added = false;
  for (int j = 0; j < 32 + kMaxPixelDepth; ++j) {
    const ByteMap* map = channelMap[j % 3];
    const WordLine& line = map != nullptr ? map->line : kIdentityLine;
    const std::uint32_t numbers[kLineNumbers] = {
        line.slope, line.start == 0 ? line.offset : 0,
        line.start == 0 ? 0 : line.start * line.slope - line.offset,
        line.range * line.top + line.range - 1,
        // At most 65536 / range, so that the quotient it gives is one short at worst.
        std::min(65535u, 65536u / line.range), line.range, line.range - 1};
    for (int k = 0; k < kLineNumbers; ++k) {
      rows.numbers[k][j] = static_cast<std::uint16_t>(numbers[k]);
    }
    added = added || numbers[1] != 0;
  }
  PhaseLines phases[3];
  for (int phase = 0; phase < 3; ++phase) loadPhaseLines(rows, phase, &phases[phase]);
  return added ? mapThreeLinesFrom<true>(phases, from, n, to)
               : mapThreeLinesFrom<false>(phases, from, n, to);
}

// Returns whether every channel with a map, among the channels of a pixel of the given depth,
// has a line.
bool hasLines(const ByteMap* const channelMap[kMaxPixelDepth], int depth) {
  return std::all_of(channelMap, channelMap + depth,
                     [](const ByteMap* map) { return map == nullptr || map->line.range != 0; });
}

// A word line in registers: its numbers in each 32-bit lane (start and top in each 16-bit one),
// and the line's slope and offset over its range in single precision, for a first quotient.
struct VectorLine {
  __m256i start16, range16, top16;
  __m256i range, rangeLess1, slope, offset;
  __m256 slopeOverRange, offsetOverRange;
};

KERNELS_AVX2 VectorLine loadVectorLine(const WordLine& line) {
  VectorLine vector;
  vector.start16 =
      _mm256_set1_epi16(static_cast<short>(std::min<std::uint32_t>(line.start, 65535)));
  vector.range16 = _mm256_set1_epi16(static_cast<short>(line.range));
  vector.top16 = _mm256_set1_epi16(static_cast<short>(line.top));
  vector.range = _mm256_set1_epi32(static_cast<int>(line.range));
  vector.rangeLess1 = _mm256_set1_epi32(static_cast<int>(line.range - 1));
  vector.slope = _mm256_set1_epi32(static_cast<int>(line.slope));
  vector.offset = _mm256_set1_epi32(static_cast<int>(line.offset));
  vector.slopeOverRange =
      _mm256_set1_ps(static_cast<float>(line.slope) / static_cast<float>(line.range));
  vector.offsetOverRange =
      _mm256_set1_ps(static_cast<float>(line.offset) / static_cast<float>(line.range));
  return vector;
}

// Returns (offset + d * slope) / range, rounded down, for the eight steps d (each at most range)
// in 32-bit lanes. The single-precision quotient is within 0.1 of the true one (d, slope and range
// are below 2^16, and each of its three roundings is within 2^-24 of numbers below 2^17), so its
// truncation is one off at most; the remainder in integers, exact in 32 bits wrapping around,
// corrects it.
KERNELS_AVX2 inline __m256i lineQuotient(const VectorLine& line, __m256i d) {
  const __m256i guess = _mm256_cvttps_epi32(_mm256_add_ps(
      _mm256_mul_ps(_mm256_cvtepi32_ps(d), line.slopeOverRange), line.offsetOverRange));
  const __m256i numerator = _mm256_add_epi32(_mm256_mullo_epi32(d, line.slope), line.offset);
  const __m256i remainder = _mm256_sub_epi32(numerator, _mm256_mullo_epi32(guess, line.range));
  // One more where the remainder is range or above, one less where it is negative.
  const __m256i over = _mm256_cmpgt_epi32(remainder, line.rangeLess1);
  return _mm256_add_epi32(_mm256_sub_epi32(guess, over), _mm256_srai_epi32(remainder, 31));
}

// Maps n words along the map's line, 16 at a time, and returns how many it did (a multiple of
// 16).
KERNELS_AVX2 std::size_t mapWordLineAvx2(const WordLine& wordLine, const std::uint8_t* from,
                                         std::size_t n, std::uint8_t* to) {
  const VectorLine line = loadVectorLine(wordLine);
  // Swaps the two bytes of each word: from the order of the input to that of the host and back.
  const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0,
                                        3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  const __m256i zero = _mm256_setzero_si256();
  std::size_t done = 0;
  for (; done + 16 <= n; done += 16) {
    const __m256i v = _mm256_shuffle_epi8(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 2 * done)), swap);
    // Finds the samples at or above start, and their steps from start, capped at range.
    const __m256i on = _mm256_cmpeq_epi16(_mm256_max_epu16(v, line.start16), v);
    const __m256i d = _mm256_min_epu16(_mm256_subs_epu16(v, line.start16), line.range16);
    // Words 0..3 and 8..11 in the low lanes, 4..7 and 12..15 in the high ones, which the pack
    // puts back in order; it saturates at 65535, at or above top.
    const __m256i low = lineQuotient(line, _mm256_unpacklo_epi16(d, zero));
    const __m256i high = lineQuotient(line, _mm256_unpackhi_epi16(d, zero));
    const __m256i mapped =
        _mm256_and_si256(_mm256_min_epu16(_mm256_packus_epi32(low, high), line.top16), on);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 2 * done),
                        _mm256_shuffle_epi8(mapped, swap));
  }
  return done;
}

KERNELS_AVX2 std::uint64_t countSetBitsAvx2(const std::uint8_t* bytes, std::size_t count) {
  std::uint64_t sum = 0;
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, sizeof word);
    sum += static_cast<std::uint64_t>(__builtin_popcountll(word));
  }
  return sum + countSetBitsPlain(bytes + i, count - i);
}

}  // namespace

KERNELS_AVX2 void mapBytesAvx2(const ByteMap& map, const std::uint8_t* from, std::size_t n,
                               std::uint8_t* to) {
  const std::size_t done = n >= 32 ? mapByteVectorsAvx2(map, from, n, to) : 0;
  mapBytesPlain(map, from + done, n - done, to + done);
}

KERNELS_AVX2 void mapWordsAvx2(const WordMap& map, const std::uint8_t* from, std::size_t n,
                               std::uint8_t* to) {
  const std::size_t done = map.line.range != 0 ? mapWordLineAvx2(map.line, from, n, to) : 0;
  mapWordsPlain(map, from + 2 * done, n - done, to + 2 * done);
}

std::size_t mapChannelVectorsAvx2(const ByteMap* const channelMap[kMaxPixelDepth], int depth,
                                  const std::uint8_t* from, std::size_t n, std::uint8_t* to) {
  if (depth == 3 && n >= 96) {
    if (hasLines(channelMap, depth)) return mapThreeLinesAvx2(channelMap, from, n, to);
    return mapThreeChannelsAvx2(channelMap, from, n, to);
  }
  if (depth == 4 && n >= 128) return mapFourChannelsAvx2(channelMap, from, n, to);
  if (n >= 32) return mapChannelMasksAvx2(channelMap, depth, from, n, to);
  return 0;
}

KERNELS_AVX2 void mapByteChannelsAvx2(const ByteMap* const channelMap[kMaxPixelDepth], int depth,
                                      int firstChannel, const std::uint8_t* from, std::size_t n,
                                      std::uint8_t* to) {
  if (hasOneMap(channelMap, depth)) {
    mapBytesAvx2(*channelMap[0], from, n, to);
    return;
  }
  mapChannelsAroundPixels(channelMap, depth, firstChannel, from, n, to, mapChannelVectorsAvx2);
}

void installX86Avx2Kernels(KernelTable& table) {
  installX86Avx2TextKernels(table);
  table.mapBytes = mapBytesAvx2;
  table.mapByteChannels = mapByteChannelsAvx2;
  table.mapWords = mapWordsAvx2;
  table.countSetBits = countSetBitsAvx2;
  installX86Avx2BrightnessKernels(table);
}

}  // namespace kernels
