// The x86 forms of the kernels for processors with AVX2 (and POPCNT, which every one of them
// has): byte maps looked up 32 bytes at a time with byte shuffles, the brightness of eight 8-bit
// pixels or four wide ones at a time, plain text classified sixteen bytes at a time, and bits
// counted with the population count instruction.

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/forms.h"
#include "kernels/kernels.h"
#include "kernels/text_blocks.h"
#include "kernels/x86.h"

namespace kernels {

namespace {

constexpr int kSliceEntries = 16;

// The kernels take pixels of kStride bytes, red, green and blue first: 3 for PPM, 4 for PAM
// with alpha, whose last byte they pass over.

// One channel of four pixels, each sample in the low byte of a 32-bit lane, from 16 bytes whose
// first ones are the pixels: byte k of pixel j is byte kStride * j + k.
template <int kStride>
KERNELS_AVX2 inline __m256i channelLanes(__m256i bytes, int channel) {
  const char k = static_cast<char>(channel);
  constexpr char s = kStride;
  const __m256i take = _mm256_setr_epi8(k, -1, -1, -1, k + s, -1, -1, -1, k + 2 * s, -1, -1, -1,
                                        k + 3 * s, -1, -1, -1, k, -1, -1, -1, k + s, -1, -1, -1,
                                        k + 2 * s, -1, -1, -1, k + 3 * s, -1, -1, -1);
  return _mm256_shuffle_epi8(bytes, take);
}

// The same for one channel of four pixels as 64-bit lanes holding exact doubles: with the bits of
// 2^52 set above it a sample v reads as the double 2^52 + v, from which 2^52 is taken.
template <int kStride>
KERNELS_AVX2 inline __m256d channelDoubles(__m256i fourPixelsTwice, int channel) {
  const char k = static_cast<char>(channel);
  constexpr char s = kStride;
  const __m256i take =
      _mm256_setr_epi8(k, -1, -1, -1, -1, -1, -1, -1, k + s, -1, -1, -1, -1, -1, -1, -1, k + 2 * s,
                       -1, -1, -1, -1, -1, -1, -1, k + 3 * s, -1, -1, -1, -1, -1, -1, -1);
  __m256i lanes = _mm256_or_si256(_mm256_shuffle_epi8(fourPixelsTwice, take),
                                  _mm256_set1_epi64x(0x4330000000000000));
  return _mm256_sub_pd(_mm256_castsi256_pd(lanes), _mm256_set1_pd(4503599627370496.0));
}

// The weighted sum of four pixels from p (16 bytes to read) in double precision, with the
// operations of pixelBrightness in its order, truncated.
template <int kStride>
KERNELS_AVX2 inline __m128i fourWeightedInDoubles(const std::uint8_t* p) {
  __m256i bytes = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  __m256d sum = _mm256_add_pd(
      _mm256_add_pd(_mm256_mul_pd(channelDoubles<kStride>(bytes, 0), _mm256_set1_pd(kRedWeight)),
                    _mm256_mul_pd(channelDoubles<kStride>(bytes, 1), _mm256_set1_pd(kGreenWeight))),
      _mm256_mul_pd(channelDoubles<kStride>(bytes, 2), _mm256_set1_pd(kBlueWeight)));
  return _mm256_cvttpd_epi32(sum);
}

// fourWeightedInDoubles<3> at out, for the VBMI form's rare pixels.
KERNELS_AVX2 void weighFourInDoublesAvx2(const std::uint8_t* p, std::int32_t* out) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), fourWeightedInDoubles<3>(p));
}

// The bytes that eightBrightness reads from its pointer: four past the 24 of eight pixels of
// three bytes, or the 32 of eight pixels of four.
template <int kStride>
constexpr std::size_t kEightPixelReach = 4 * kStride + 16;

// The brightness of eight pixels from p, which must have kEightPixelReach bytes to read, one a
// 32-bit lane.
//
// The weighted sum runs in integers and single precision, eight pixels a vector where doubles
// take four, with fewer and cheaper operations. For 8-bit samples s = 2989 r + 5866 g + 1145 b is
// exact in 32 bits, and the float product s * 1e-4f truncates to s / 10000 rounded down for every s
// up to 255 * 10000 (a check of all of them shows it). The double sum of pixelBrightness truncates
// to that same value except for 68 colours, all with s a multiple of 10000, where it falls just
// below and truncates to one less. So eight pixels none of which has a multiple take this result,
// and the others are worked out in doubles.
template <int kStride>
KERNELS_AVX2 inline __m256i eightBrightness(const std::uint8_t* p, bool brightmax) {
  __m256i bytes = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 4 * kStride),
                                      reinterpret_cast<const __m128i*>(p));
  if (brightmax) {
    return _mm256_max_epu8(
        _mm256_max_epu8(channelLanes<kStride>(bytes, 0), channelLanes<kStride>(bytes, 1)),
        channelLanes<kStride>(bytes, 2));
  }
  // Red and green of each pixel as a pair of 16-bit numbers, blue with a zero, which one
  // multiply-add each weighs and sums.
  constexpr char s = kStride;
  const __m256i takeRedGreen = _mm256_setr_epi8(
      0, -1, 1, -1, s, -1, s + 1, -1, 2 * s, -1, 2 * s + 1, -1, 3 * s, -1, 3 * s + 1, -1, 0, -1, 1,
      -1, s, -1, s + 1, -1, 2 * s, -1, 2 * s + 1, -1, 3 * s, -1, 3 * s + 1, -1);
  __m256i sum = _mm256_add_epi32(
      _mm256_madd_epi16(_mm256_shuffle_epi8(bytes, takeRedGreen),
                        _mm256_set1_epi32(kRedWeight10k | kGreenWeight10k << 16)),
      _mm256_madd_epi16(channelLanes<kStride>(bytes, 2), _mm256_set1_epi32(kBlueWeight10k)));
  __m256i brightness =
      _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(sum), _mm256_set1_ps(1e-4f)));
  // brightness * 10000, as the brightness is below 2^16.
  __m256i whole = _mm256_madd_epi16(brightness, _mm256_set1_epi32(10000));
  __m256i multiple = _mm256_cmpeq_epi32(whole, sum);
  if (_mm256_testz_si256(multiple, multiple)) return brightness;
  return _mm256_set_m128i(fourWeightedInDoubles<kStride>(p + 4 * kStride),
                          fourWeightedInDoubles<kStride>(p));
}

// The low bytes of the eight lanes, stored at to.
KERNELS_AVX2 inline void storeEightBytes(__m256i lanes, std::uint8_t* to) {
  const __m256i lowBytes =
      _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12, -1,
                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(lanes, lowBytes),
                                               _mm256_setr_epi32(0, 4, 1, 1, 1, 1, 1, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm256_castsi256_si128(packed));
}
// The brightness of 8-bit colour pixels of kStride bytes, eight at a time. Returns how many
// pixels it did (a multiple of eight); the caller does the rest.
template <int kStride>
KERNELS_AVX2 int computeByteBrightnessAvx2(const std::uint8_t* samples, int count,
                                           std::size_t readable, bool brightmax,
                                           std::uint8_t* brightness) {
  int done = 0;
  for (; done + 8 <= count &&
         kStride * static_cast<std::size_t>(done) + kEightPixelReach<kStride> <= readable;
       done += 8) {
    storeEightBytes(eightBrightness<kStride>(samples + kStride * done, brightmax),
                    brightness + done);
  }
  return done;
}

// One channel of four pixels of kStride samples from p, as exact doubles.
template <int kStride>
KERNELS_AVX2 inline __m256d wideChannel(const Sample* p, int c) {
  return _mm256_cvtepi32_pd(_mm_setr_epi32(static_cast<int>(p[c]), static_cast<int>(p[kStride + c]),
                                           static_cast<int>(p[2 * kStride + c]),
                                           static_cast<int>(p[3 * kStride + c])));
}

// The weighted brightness of colour pixels of samples above 255, kStride samples a pixel, four
// at a time in doubles with the operations of pixelBrightness in its order. Returns how many
// pixels it did (a multiple of four); the caller does the rest.
template <int kStride>
KERNELS_AVX2 int computeWideBrightnessAvx2(const Sample* samples, int count, Sample* brightness) {
  const __m256d red = _mm256_set1_pd(kRedWeight);
  const __m256d green = _mm256_set1_pd(kGreenWeight);
  const __m256d blue = _mm256_set1_pd(kBlueWeight);
  int done = 0;
  for (; done + 4 <= count; done += 4) {
    const Sample* p = samples + kStride * done;
    __m256d sum = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(wideChannel<kStride>(p, 0), red),
                                              _mm256_mul_pd(wideChannel<kStride>(p, 1), green)),
                                _mm256_mul_pd(wideChannel<kStride>(p, 2), blue));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(brightness + done), _mm256_cvttpd_epi32(sum));
  }
  return done;
}
// A byte map in registers: its slices of 16 entries, each looked up with one byte shuffle, and
// the run of equal entries at its top, which a comparison puts in place.
struct VectorMap {
  __m256i slices[kSliceEntries];
  __m256i sliceKeys[kSliceEntries];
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

// The 32 bytes of v looked up in map. The slices' lookups are or-ed: a byte whose high half
// names the slice indexes it, any other byte is made to pick a zero.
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

// mapByteChannels 32 bytes at a time, from the start of a pixel; returns how many it did. Each
// distinct map looks the whole vector up, and a mask of the bytes of its channels takes its
// results. The channel of a vector's first byte, its phase, steps by 32 mod depth from one vector
// to the next; each phase has its own masks.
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

// The maps of the first count channels that have one into maps, a channel's at its index.
KERNELS_AVX2 void loadChannelMaps(const ByteMap* const channelMap[kMaxPixelDepth], int count,
                                  VectorMap* maps) {
  for (int c = 0; c < count; ++c) {
    if (channelMap[c] != nullptr) loadVectorMap(*channelMap[c], &maps[c]);
  }
}

// The 16 bytes at low and the 16 at high, as the low and the high half of a vector.
KERNELS_AVX2 inline __m256i loadHalves(const std::uint8_t* low, const std::uint8_t* high) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// The byte shuffles that gather the samples of each channel out of 48 bytes (16 three-byte
// pixels) and scatter them back. gather[c][part] takes the bytes of channel c out of the part-th
// 16 bytes of 48, to the places of their pixels within 16; scatter[part][c] puts them back in
// that part. A place that takes nothing has 0x80, for which the shuffle gives zero.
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

// Three byte maps, one for each sample of three-byte pixels, 96 bytes (32 pixels) at a time:
// each 128-bit half of a vector takes 16 pixels, whose 48 bytes byte shuffles gather into a
// vector of each channel's samples; each is looked up in its own map alone, and shuffles put the
// results back in the pixels' order. Each sample thus costs the lookups of its own map, as with
// one map for all, rather than those of all three; a channel without a map stays as it is. from
// must start a pixel. Returns how many bytes it did (a multiple of 96).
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

// The same for four-byte pixels (RGB with alpha), 128 bytes (32 pixels) at a time: a shuffle
// puts the four samples of each channel of four pixels side by side, and a transposition of
// 32-bit groups across four vectors gives a vector a channel. The channels without a map (alpha)
// stay as they are. from must start a pixel. Returns how many bytes it did (a multiple of 128).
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

// Plain text classified sixteen bytes at a time with SSE2, which every x86-64 processor has;
// it is reached through the table of this level alone, so that the plain level stays portable.
template <char kLastDigit>
inline TextBlock classifyDigitsSse2(const unsigned char* p) {
  const __m128i zeroDigit = _mm_set1_epi8('0');
  const __m128i digitRange = _mm_set1_epi8(kLastDigit - '0');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i four = _mm_set1_epi8(4);
  const __m128i blank = _mm_set1_epi8(' ');
  TextBlock block{0, 0};
  for (int k = 0; k < kTextBlockBytes / 16; ++k) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    // A byte minus the first of a range lies in the range when, unsigned, it is at most the
    // range's width: the minimum with the width leaves it unchanged.
    __m128i fromZero = _mm_sub_epi8(bytes, zeroDigit);
    __m128i digits = _mm_cmpeq_epi8(_mm_min_epu8(fromZero, digitRange), fromZero);
    __m128i fromTab = _mm_sub_epi8(bytes, tab);
    __m128i spaces = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(fromTab, four), fromTab),
                                  _mm_cmpeq_epi8(bytes, blank));
    block.digits |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(digits)))
                    << (16 * k);
    block.spaces |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(spaces)))
                    << (16 * k);
  }
  return block;
}

constexpr auto kClassifyText = [](const unsigned char* p) { return classifyDigitsSse2<'9'>(p); };
constexpr auto kClassifyBitText = [](const unsigned char* p) { return classifyDigitsSse2<'1'>(p); };

TextBlock classifyTextAvx2(const unsigned char* p) {
  return kClassifyText(p);
}

TextBlock classifyBitTextAvx2(const unsigned char* p) {
  return kClassifyBitText(p);
}

std::size_t takePlainNumbers4Avx2(const TextWindow& text, Sample* samples, std::size_t count,
                                  const unsigned char** stop) {
  return takeBlockNumbers<4>(text, samples, count, stop, kClassifyText);
}

std::size_t takePlainNumbers8Avx2(const TextWindow& text, Sample* samples, std::size_t count,
                                  const unsigned char** stop) {
  return takeBlockNumbers<8>(text, samples, count, stop, kClassifyText);
}

std::size_t takePlainDigitsAvx2(const unsigned char* p, const unsigned char* end,
                                std::uint8_t* digits, std::size_t* taken, std::size_t count) {
  return takeDigitBlocks(p, end, digits, taken, count, kClassifyBitText);
}

KERNELS_AVX2 void weighWideColoursAvx2(const Sample* samples, int count, int depth,
                                       Sample* brightness) {
  const int done = depth == 4 ? computeWideBrightnessAvx2<4>(samples, count, brightness)
                              : computeWideBrightnessAvx2<3>(samples, count, brightness);
  weighWideColoursPlain(samples + depth * done, count - done, depth, brightness + done);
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

std::size_t mapChannelVectorsAvx2(const ByteMap* const channelMap[kMaxPixelDepth], int depth,
                                  const std::uint8_t* from, std::size_t n, std::uint8_t* to) {
  if (depth == 3 && n >= 96) return mapThreeChannelsAvx2(channelMap, from, n, to);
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

KERNELS_AVX2 void weighByteColoursAvx2(const std::uint8_t* samples, int count, int depth,
                                       bool brightmax, std::uint8_t* brightness,
                                       std::size_t readable) {
  const int done =
      depth == 4 ? computeByteBrightnessAvx2<4>(samples, count, readable, brightmax, brightness)
                 : computeByteBrightnessAvx2<3>(samples, count, readable, brightmax, brightness);
  weighByteColoursPlain(
      samples + depth * done, count - done, depth, brightmax, brightness + done,
      readable - static_cast<std::size_t>(depth) * static_cast<std::size_t>(done));
}

void weighFourInDoubles3(const std::uint8_t* p, std::int32_t* out) {
  weighFourInDoublesAvx2(p, out);
}

void installX86Avx2Kernels(KernelTable& table) {
  table.classifyText = classifyTextAvx2;
  table.classifyBitText = classifyBitTextAvx2;
  table.takePlainNumbers4 = takePlainNumbers4Avx2;
  table.takePlainNumbers8 = takePlainNumbers8Avx2;
  table.takePlainDigits = takePlainDigitsAvx2;
  table.mapBytes = mapBytesAvx2;
  table.mapByteChannels = mapByteChannelsAvx2;
  table.weighByteColours = weighByteColoursAvx2;
  table.weighWideColours = weighWideColoursAvx2;
  table.countSetBits = countSetBitsAvx2;
}

}  // namespace kernels
