// Byte maps: made ready once for the rows of an image, then applied to rows of byte samples.

#include "tessera/byte_map.h"

#include <algorithm>
#include <cstring>

#include "image/cpu.h"
#include "image/image.h"

#if TESS_HAS_AVX2_KERNELS
#include <immintrin.h>
#endif

namespace {

constexpr int kSliceEntries = 16;

#if TESS_HAS_AVX2_KERNELS
// Maps n bytes 32 at a time and returns how many it did (a multiple of 32); the caller does the
// rest. Each slice of 16 entries is looked up with one byte shuffle, and the slices are or-ed: a
// byte whose high half names the slice indexes it, any other byte is made to pick a zero. The
// run of equal entries at the top of the map is put in place by a comparison instead.
TESS_AVX2 std::size_t mapBytesAvx2(const TessByteMap& map, const std::uint8_t* from, std::size_t n,
                                   std::uint8_t* to) {
  __m256i slices[kSliceEntries];
  __m256i sliceKeys[kSliceEntries];
  const int sliceCount = map.sliceCount;
  for (int k = 0; k < sliceCount; ++k) {
    const std::uint8_t* entries = map.entries + map.sliceStart[k];
    slices[k] =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(entries)));
    sliceKeys[k] = _mm256_set1_epi8(static_cast<char>(map.sliceStart[k]));
  }
  const __m256i topValue = _mm256_set1_epi8(static_cast<char>(map.entries[255]));
  const __m256i topStart = _mm256_set1_epi8(static_cast<char>(map.top));
  // Adding 0x70 with saturation keeps a low half of 0..15 clear of the high bit, and gives any
  // larger value the high bit, for which the shuffle yields zero.
  const __m256i toIndex = _mm256_set1_epi8(0x70);
  std::size_t done = 0;
  for (; done + 32 <= n; done += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + done));
    __m256i mapped = _mm256_setzero_si256();
    for (int k = 0; k < sliceCount; ++k) {
      __m256i index = _mm256_adds_epu8(_mm256_xor_si256(v, sliceKeys[k]), toIndex);
      mapped = _mm256_or_si256(mapped, _mm256_shuffle_epi8(slices[k], index));
    }
    __m256i atTop = _mm256_cmpeq_epi8(_mm256_max_epu8(v, topStart), v);
    mapped = _mm256_blendv_epi8(mapped, topValue, atTop);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + done), mapped);
  }
  return done;
}
#endif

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
#if TESS_HAS_AVX2_KERNELS
  if (n >= 32 && useAvx2()) i = mapBytesAvx2(map, from, n, to);
#endif
#pragma GCC unroll 8
  for (; i < n; ++i) to[i] = map.entries[from[i]];
}
