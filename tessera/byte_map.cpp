// Byte maps: made ready once for the rows of an image, then applied to rows of byte samples,
// with one map for every sample or with a map for each channel: 64 bytes at a time with the
// byte permutes of AVX-512 VBMI, 32 at a time with the byte shuffles of AVX2, or one at a time.

#include "tessera/byte_map.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "image/cpu.h"
#include "image/image.h"

#if TESS_HAS_VECTOR_KERNELS
#include <immintrin.h>
#endif

namespace {

constexpr int kSliceEntries = 16;
constexpr int kMaxDepth = 4;

// The distinct maps of the channels of interleaved samples, depth a pixel, each with the bytes
// it maps of a vector of up to 64 bytes: bit j of bits[m][phase] is set when byte j is of a
// channel of map m, in a vector whose first byte is of channel phase.
struct ChannelMasks {
  const TessByteMap* map[kMaxDepth];
  std::uint64_t bits[kMaxDepth][kMaxDepth];
  int count;
};

ChannelMasks findChannelMasks(const TessByteMap* const channelMap[kMaxDepth], int depth) {
  ChannelMasks found{};
  // Byte j of such a vector is of channel (phase + j) % depth: the bytes of channel c are every
  // depth-th byte, from (c - phase) % depth on.
  std::uint64_t everyDepth = 0;
  for (int j = 0; j < 64; j += depth) everyDepth |= std::uint64_t{1} << j;
  for (int c = 0; c < depth; ++c) {
    const TessByteMap* map = channelMap[c];
    if (map == nullptr || std::find(channelMap, channelMap + c, map) != channelMap + c) continue;
    found.map[found.count] = map;
    for (int phase = 0; phase < depth; ++phase) {
      std::uint64_t bits = 0;
      for (int channel = 0; channel < depth; ++channel) {
        if (channelMap[channel] == map) bits |= everyDepth << ((channel - phase + depth) % depth);
      }
      found.bits[found.count][phase] = bits;
    }
    ++found.count;
  }
  return found;
}

#if TESS_HAS_VECTOR_KERNELS
// A byte map in registers: its slices of 16 entries, each looked up with one byte shuffle, and
// the run of equal entries at its top, which a comparison puts in place.
struct VectorMap {
  __m256i slices[kSliceEntries];
  __m256i sliceKeys[kSliceEntries];
  int sliceCount;
  __m256i topValue;
  __m256i topStart;
};

TESS_AVX2 void loadVectorMap(const TessByteMap& map, VectorMap* vector) {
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
TESS_AVX2 inline __m256i lookUp(const VectorMap& map, __m256i v) {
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
TESS_AVX2 std::size_t mapBytesAvx2(const TessByteMap& map, const std::uint8_t* from, std::size_t n,
                                   std::uint8_t* to) {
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
TESS_AVX2 std::size_t mapByteChannelsAvx2(const TessByteMap* const channelMap[kMaxDepth], int depth,
                                          const std::uint8_t* from, std::size_t n,
                                          std::uint8_t* to) {
  const ChannelMasks found = findChannelMasks(channelMap, depth);
  const int mapCount = found.count;
  VectorMap maps[kMaxDepth];
  __m256i masks[kMaxDepth][kMaxDepth];  // [map][phase]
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
TESS_AVX2 void loadChannelMaps(const TessByteMap* const channelMap[kMaxDepth], int count,
                               VectorMap* maps) {
  for (int c = 0; c < count; ++c) {
    if (channelMap[c] != nullptr) loadVectorMap(*channelMap[c], &maps[c]);
  }
}

// The 16 bytes at low and the 16 at high, as the low and the high half of a vector.
TESS_AVX2 inline __m256i loadHalves(const std::uint8_t* low, const std::uint8_t* high) {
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
TESS_AVX2 std::size_t mapThreeChannelsAvx2(const TessByteMap* const channelMap[kMaxDepth],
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
TESS_AVX2 std::size_t mapFourChannelsAvx2(const TessByteMap* const channelMap[kMaxDepth],
                                          const std::uint8_t* from, std::size_t n,
                                          std::uint8_t* to) {
  VectorMap maps[4];
  loadChannelMaps(channelMap, 4, maps);
  // Byte 4 c + k of each half takes sample c of pixel k; the same shuffle puts them back.
  const __m256i grouped = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0,
                                           4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  // Transposes the 32-bit groups of four vectors, half by half; its own inverse.
  auto transpose = [](__m256i v[4]) TESS_AVX2 {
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

// A VectorMap in 512-bit registers, for processors with AVX-512 BW but without byte permutes:
// each byte shuffle looks up 64 bytes.
struct BroadMap {
  __m512i slices[kSliceEntries];
  __m512i sliceKeys[kSliceEntries];
  int sliceCount;
  __m512i topValue;
  __m512i topStart;
};

TESS_AVX512BW void loadBroadMap(const TessByteMap& map, BroadMap* broad) {
  broad->sliceCount = map.sliceCount;
  for (int k = 0; k < map.sliceCount; ++k) {
    const std::uint8_t* entries = map.entries + map.sliceStart[k];
    broad->slices[k] = _mm512_maskz_broadcast_i32x4(
        0xffff, _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries)));
    broad->sliceKeys[k] = _mm512_set1_epi8(static_cast<char>(map.sliceStart[k]));
  }
  broad->topValue = _mm512_set1_epi8(static_cast<char>(map.entries[255]));
  broad->topStart = _mm512_set1_epi8(static_cast<char>(map.top));
}

// lookUp for 64 bytes.
TESS_AVX512BW inline __m512i lookUpBroad(const BroadMap& map, __m512i v) {
  const __m512i toIndex = _mm512_set1_epi8(0x70);
  __m512i mapped = _mm512_setzero_si512();
  for (int k = 0; k < map.sliceCount; ++k) {
    __m512i index = _mm512_adds_epu8(_mm512_xor_si512(v, map.sliceKeys[k]), toIndex);
    mapped = _mm512_or_si512(mapped, _mm512_shuffle_epi8(map.slices[k], index));
  }
  return _mm512_mask_blend_epi8(_mm512_cmpge_epu8_mask(v, map.topStart), mapped, map.topValue);
}

// mapBytesAvx2 64 bytes at a time.
TESS_AVX512BW std::size_t mapBytesAvx512(const TessByteMap& map, const std::uint8_t* from,
                                         std::size_t n, std::uint8_t* to) {
  BroadMap broad;
  loadBroadMap(map, &broad);
  std::size_t done = 0;
  for (; done + 64 <= n; done += 64) {
    __m512i v = _mm512_loadu_si512(from + done);
    _mm512_storeu_si512(to + done, lookUpBroad(broad, v));
  }
  return done;
}

// A byte map in four quarters of 64 entries for the byte permutes of AVX-512 VBMI, each of which
// looks up 64 bytes in 128 entries at once.
struct WideMap {
  __m512i quarter[4];
};

TESS_AVX512VBMI void loadWideMap(const TessByteMap& map, WideMap* wide) {
  for (int q = 0; q < 4; ++q) wide->quarter[q] = _mm512_loadu_si512(map.entries + 64 * q);
}

// The 64 bytes of v looked up in map: their low seven bits pick an entry of the lower and of the
// upper half, and their high bit the half.
TESS_AVX512VBMI inline __m512i lookUpWide(const WideMap& map, __m512i v) {
  __m512i low = _mm512_permutex2var_epi8(map.quarter[0], v, map.quarter[1]);
  __m512i high = _mm512_permutex2var_epi8(map.quarter[2], v, map.quarter[3]);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high);
}

TESS_AVX512VBMI std::size_t mapBytesVbmi(const TessByteMap& map, const std::uint8_t* from,
                                         std::size_t n, std::uint8_t* to) {
  WideMap wide;
  loadWideMap(map, &wide);
  std::size_t done = 0;
  for (; done + 64 <= n; done += 64) {
    __m512i v = _mm512_loadu_si512(from + done);
    _mm512_storeu_si512(to + done, lookUpWide(wide, v));
  }
  return done;
}

// mapByteChannelsAvx2 64 bytes at a time, with the masks in mask registers.
TESS_AVX512VBMI std::size_t mapByteChannelsVbmi(const TessByteMap* const channelMap[kMaxDepth],
                                                int depth, const std::uint8_t* from, std::size_t n,
                                                std::uint8_t* to) {
  const ChannelMasks found = findChannelMasks(channelMap, depth);
  const int mapCount = found.count;
  WideMap maps[kMaxDepth];
  for (int m = 0; m < mapCount; ++m) loadWideMap(*found.map[m], &maps[m]);
  const int step = 64 % depth;
  int phase = 0;
  std::size_t done = 0;
  for (; done + 64 <= n; done += 64) {
    __m512i v = _mm512_loadu_si512(from + done);
    __m512i result = v;  // the bytes of channels without a map stay as they are
    for (int m = 0; m < mapCount; ++m) {
      result = _mm512_mask_blend_epi8(found.bits[m][phase], result, lookUpWide(maps[m], v));
    }
    _mm512_storeu_si512(to + done, result);
    phase += step;
    if (phase >= depth) phase -= depth;
  }
  return done;
}
#endif

// The map that leaves every byte as it is, for the channels that have none.
const std::uint8_t* identityEntries() {
  static const auto table = [] {
    std::array<std::uint8_t, 256> t{};
    for (int v = 0; v < 256; ++v) t[v] = static_cast<std::uint8_t>(v);
    return t;
  }();
  return table.data();
}

// The whole pixels of kDepth samples among the n bytes at from, each sample through its
// channel's table; returns how many bytes it did.
template <int kDepth>
std::size_t mapWholePixels(const std::uint8_t* const tables[kMaxDepth], const std::uint8_t* from,
                           std::size_t n, std::uint8_t* to) {
  const std::size_t whole = n - n % kDepth;
  for (std::size_t i = 0; i < whole; i += kDepth) {
    for (int c = 0; c < kDepth; ++c) to[i + c] = tables[c][from[i + c]];
  }
  return whole;
}

}  // namespace

void tessPrepareByteMap(const std::uint8_t* entries, TessByteMap* map) {
  std::memcpy(map->entries, entries, sizeof map->entries);
  map->largest = *std::max_element(entries, entries + 256);
  int top = 255;
  while (top > 0 && entries[top - 1] == entries[255]) --top;
  map->top = static_cast<std::uint8_t>(top);
  // Slices of zeros add nothing to the or of the lookups, and slices wholly at or above top
  // are put in place by the comparison.
  int count = 0;
  for (int start = 0; start < top; start += kSliceEntries) {
    const std::uint8_t* slice = entries + start;
    if (std::all_of(slice, slice + kSliceEntries, [](std::uint8_t e) { return e == 0; })) continue;
    map->sliceStart[count++] = static_cast<std::uint8_t>(start);
  }
  map->sliceCount = static_cast<std::uint8_t>(count);
}

void mapBytes(const TessByteMap& map, const std::uint8_t* from, std::size_t n, std::uint8_t* to) {
  std::size_t i = 0;
#if TESS_HAS_VECTOR_KERNELS
  if (n >= 64 && useAvx512Vbmi()) {
    i = mapBytesVbmi(map, from, n, to);
  } else if (n >= 64 && useAvx512Bw()) {
    i = mapBytesAvx512(map, from, n, to);
  } else if (n >= 32 && useAvx2()) {
    i = mapBytesAvx2(map, from, n, to);
  }
#endif
#pragma GCC unroll 8
  for (; i < n; ++i) to[i] = map.entries[from[i]];
}

void mapByteChannels(const TessByteMap* const channelMap[kMaxDepth], int depth, int firstChannel,
                     const std::uint8_t* from, std::size_t n, std::uint8_t* to) {
  if (std::all_of(channelMap, channelMap + depth,
                  [&](const TessByteMap* map) { return map != nullptr && map == channelMap[0]; })) {
    mapBytes(*channelMap[0], from, n, to);
    return;
  }
  const std::uint8_t* tables[kMaxDepth];
  for (int c = 0; c < depth; ++c) {
    tables[c] = channelMap[c] != nullptr ? channelMap[c]->entries : identityEntries();
  }
  // One byte at a time, from a byte of channel on, up to the start of a pixel.
  std::size_t i = 0;
  auto mapUpToPixel = [&](int channel) {
    for (; i < n && channel != 0; ++i) {
      to[i] = tables[channel][from[i]];
      channel = channel + 1 == depth ? 0 : channel + 1;
    }
  };
  mapUpToPixel(firstChannel);
  const std::size_t pixelStart = i;
#if TESS_HAS_VECTOR_KERNELS
  if (n - i >= 64 && useAvx512Vbmi()) {
    i += mapByteChannelsVbmi(channelMap, depth, from + i, n - i, to + i);
  } else if (depth == 3 && n - i >= 96 && useAvx2()) {
    i += mapThreeChannelsAvx2(channelMap, from + i, n - i, to + i);
  } else if (depth == 4 && n - i >= 128 && useAvx2()) {
    i += mapFourChannelsAvx2(channelMap, from + i, n - i, to + i);
  } else if (n - i >= 32 && useAvx2()) {
    i += mapByteChannelsAvx2(channelMap, depth, from + i, n - i, to + i);
  }
#endif
  mapUpToPixel(static_cast<int>((i - pixelStart) % static_cast<std::size_t>(depth)));
  // Then whole pixels, a table for each of their samples, and the rest of the last one.
  switch (depth) {
    case 2:
      i += mapWholePixels<2>(tables, from + i, n - i, to + i);
      break;
    case 3:
      i += mapWholePixels<3>(tables, from + i, n - i, to + i);
      break;
    case 4:
      i += mapWholePixels<4>(tables, from + i, n - i, to + i);
      break;
    default:
      break;
  }
  for (int channel = 0; i < n; ++i, ++channel) to[i] = tables[channel][from[i]];
}
