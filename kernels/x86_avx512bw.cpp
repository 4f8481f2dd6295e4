// The x86 forms of the kernels for processors with AVX-512 F, BW and VL but perhaps without
// VBMI: byte maps looked up 64 bytes a shuffle, and plain text classified and parsed a block of
// 64 bytes at a time in double words.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "kernels/forms.h"
#include "kernels/kernels.h"
#include "kernels/x86.h"
#include "kernels/x86_avx512_text.h"

namespace kernels {

namespace {

constexpr int kSliceEntries = 16;

// A VectorMap in 512-bit registers, for processors with AVX-512 BW but without byte permutes:
// each byte shuffle looks up 64 bytes.
struct BroadMap {
  __m512i slices[kSliceEntries];
  __m512i sliceKeys[kSliceEntries];
  int sliceCount;
  __m512i topValue;
  __m512i topStart;
};

KERNELS_AVX512BW void loadBroadMap(const ByteMap& map, BroadMap* broad) {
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
KERNELS_AVX512BW inline __m512i lookUpBroad(const BroadMap& map, __m512i v) {
  const __m512i toIndex = _mm512_set1_epi8(0x70);
  __m512i mapped = _mm512_setzero_si512();
  for (int k = 0; k < map.sliceCount; ++k) {
    __m512i index = _mm512_adds_epu8(_mm512_xor_si512(v, map.sliceKeys[k]), toIndex);
    mapped = _mm512_or_si512(mapped, _mm512_shuffle_epi8(map.slices[k], index));
  }
  return _mm512_mask_blend_epi8(_mm512_cmpge_epu8_mask(v, map.topStart), mapped, map.topValue);
}

// mapBytesAvx2 64 bytes at a time.
KERNELS_AVX512BW std::size_t mapByteVectorsAvx512(const ByteMap& map, const std::uint8_t* from,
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

}  // namespace

void installX86Avx512BwKernels(KernelTable& table) {
  table.classifyText = classifyDigitsAvx512<'9'>;
  table.classifyBitText = classifyDigitsAvx512<'1'>;
  table.takePlainNumbers4 = takeBlockNumbersAvx512<4, false>;
  table.takePlainNumbers8 = takeBlockNumbersAvx512<8, false>;
  table.mapBytes = mapBytesBy64<mapByteVectorsAvx512>;
}

}  // namespace kernels
