// The x86 variants of the kernels for processors with AVX-512 F, BW and VL, which may lack VBMI:
// byte maps are looked up 64 bytes with each shuffle, and plain text is classified and parsed
// one block of 64 bytes at a time in double words.

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/kernels.h"
#include "kernels/variants.h"
#include "kernels/x86.h"
#include "kernels/x86_avx512_text.h"

namespace kernels {

namespace {

// A VectorMap in 512-bit registers, for processors with AVX-512 BW but without byte permutes:
// each byte shuffle looks up 64 bytes.
struct BroadMap {
  __m512i slices[kSlicesOfByteMap];
  __m512i sliceKeys[kSlicesOfByteMap];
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

// Does what lookUp does, for 64 bytes.
KERNELS_AVX512BW inline __m512i lookUpBroad(const BroadMap& map, __m512i v) {
  const __m512i toIndex = _mm512_set1_epi8(0x70);
  __m512i mapped = _mm512_setzero_si512();
  for (int k = 0; k < map.sliceCount; ++k) {
    __m512i index = _mm512_adds_epu8(_mm512_xor_si512(v, map.sliceKeys[k]), toIndex);
    mapped = _mm512_or_si512(mapped, _mm512_shuffle_epi8(map.slices[k], index));
  }
  return _mm512_mask_blend_epi8(_mm512_cmpge_epu8_mask(v, map.topStart), mapped, map.topValue);
}

// Does what mapBytesAvx2 does, 64 bytes at a time.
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

// Does what mapWordsAvx2 does along a line, 32 words at a time: the same operations in 512-bit
// vectors, with masks for the comparisons. Returns how many words it did (a multiple of 32).
KERNELS_AVX512BW std::size_t mapWordLineAvx512(const WordLine& line, const std::uint8_t* from,
                                               std::size_t n, std::uint8_t* to) {
  // A mask with every lane set, for the masked forms of the instructions. The unmasked forms
  // start from an undefined vector, which g++ 12 reports as a variable used uninitialised.
  constexpr __mmask16 kAll = 0xffff;
  const __m512i start16 =
      _mm512_set1_epi16(static_cast<short>(std::min<std::uint32_t>(line.start, 65535)));
  const __m512i range16 = _mm512_set1_epi16(static_cast<short>(line.range));
  const __m512i top16 = _mm512_set1_epi16(static_cast<short>(line.top));
  const __m512i range = _mm512_set1_epi32(static_cast<int>(line.range));
  const __m512i rangeLess1 = _mm512_set1_epi32(static_cast<int>(line.range - 1));
  const __m512i slope = _mm512_set1_epi32(static_cast<int>(line.slope));
  const __m512i offset = _mm512_set1_epi32(static_cast<int>(line.offset));
  const __m512 slopeOverRange =
      _mm512_set1_ps(static_cast<float>(line.slope) / static_cast<float>(line.range));
  const __m512 offsetOverRange =
      _mm512_set1_ps(static_cast<float>(line.offset) / static_cast<float>(line.range));
  // Computes the quotient of each of sixteen steps d, and corrects it, as lineQuotient in
  // kernels/x86_avx2.cpp does.
  auto quotients = [&](__m512i d) KERNELS_AVX512BW {
    const __m512i guess = _mm512_maskz_cvttps_epi32(
        kAll, _mm512_add_ps(_mm512_mul_ps(_mm512_maskz_cvtepi32_ps(kAll, d), slopeOverRange),
                            offsetOverRange));
    const __m512i remainder = _mm512_sub_epi32(
        _mm512_add_epi32(_mm512_mullo_epi32(d, slope), offset), _mm512_mullo_epi32(guess, range));
    const __m512i raised = _mm512_mask_add_epi32(
        guess, _mm512_cmpgt_epi32_mask(remainder, rangeLess1), guess, _mm512_set1_epi32(1));
    return _mm512_add_epi32(raised, _mm512_maskz_srai_epi32(kAll, remainder, 31));
  };
  const __m512i swap = _mm512_maskz_broadcast_i32x4(
      kAll, _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
  const __m512i zero = _mm512_setzero_si512();
  std::size_t done = 0;
  for (; done + 32 <= n; done += 32) {
    const __m512i v = _mm512_shuffle_epi8(_mm512_loadu_si512(from + 2 * done), swap);
    const __mmask32 on = _mm512_cmpge_epu16_mask(v, start16);
    const __m512i d = _mm512_min_epu16(_mm512_subs_epu16(v, start16), range16);
    const __m512i low = quotients(_mm512_unpacklo_epi16(d, zero));
    const __m512i high = quotients(_mm512_unpackhi_epi16(d, zero));
    const __m512i mapped = _mm512_maskz_min_epu16(on, _mm512_packus_epi32(low, high), top16);
    _mm512_storeu_si512(to + 2 * done, _mm512_shuffle_epi8(mapped, swap));
  }
  return done;
}

KERNELS_AVX512BW void mapWordsAvx512(const WordMap& map, const std::uint8_t* from, std::size_t n,
                                     std::uint8_t* to) {
  const std::size_t done = map.line.range != 0 ? mapWordLineAvx512(map.line, from, n, to) : 0;
  mapWordsAvx2(map, from + 2 * done, n - done, to + 2 * done);
}

// Writes the scaled samples of eight pixels of kDepth bytes, none of brightness 0, computed in
// doubles: v * factor + 0.5, a multiplication and an addition as scaleSample does them (never
// fused), truncated and capped at maxval; the truncation reaches maxval exactly when the sum
// does. Each vector holds eight samples, each with its pixel's factor; alpha, sample 3, is
// copied.
template <int kDepth>
KERNELS_AVX512BW void scaleEightPixels(const __m512d factors, const std::uint8_t* samples,
                                       const __m256i maxval, std::uint8_t* to) {
  // A mask with every lane set, for the masked forms of the instructions. The unmasked forms
  // start from an undefined vector, which g++ 12 reports as a variable used uninitialised.
  constexpr __mmask8 kAll = 0xff;
  // Sample 8 k + t belongs to pixel (8 k + t) / kDepth.
  alignas(64) static constexpr auto kPixelOf = [] {
    std::array<std::array<std::int64_t, 8>, kDepth> pixelOf{};
    for (int k = 0; k < kDepth; ++k) {
      for (int t = 0; t < 8; ++t) pixelOf[k][t] = (8 * k + t) / kDepth;
    }
    return pixelOf;
  }();
  const __m512d half = _mm512_set1_pd(0.5);
  for (int k = 0; k < kDepth; ++k) {
    const __m512d factor =
        _mm512_maskz_permutexvar_pd(kAll, _mm512_load_si512(kPixelOf[k].data()), factors);
    std::uint64_t eight;
    std::memcpy(&eight, samples + 8 * k, sizeof eight);
    const __m256i v = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(eight)));
    const __m512d sum = _mm512_maskz_add_pd(
        kAll, _mm512_maskz_mul_pd(kAll, _mm512_maskz_cvtepi32_pd(kAll, v), factor), half);
    __m256i result = _mm256_min_epi32(_mm512_maskz_cvttpd_epi32(kAll, sum), maxval);
    if constexpr (kDepth == 4) result = _mm256_blend_epi32(result, v, 0x88);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to + 8 * k),
                     _mm256_maskz_cvtepi32_epi8(kAll, result));
  }
}

template <int kDepth>
KERNELS_AVX512BW void scalePixelsAvx512(const HueScaling& scaling, const std::uint8_t* samples,
                                        const std::uint8_t* brightness, int count,
                                        std::uint8_t* to) {
  const __m256i maxval = _mm256_set1_epi32(static_cast<int>(scaling.maxval));
  const double* factor = scaling.factor;
  int done = 0;
  for (; done + 8 <= count; done += 8) {
    const std::uint8_t* b = brightness + done;
    std::uint64_t eight;
    std::memcpy(&eight, b, sizeof eight);
    // A pixel of brightness 0 takes the map's value of each sample, which only the table holds,
    // so eight pixels with one of them go to the plain variant.
    const bool anyZero = ((eight - 0x0101010101010101) & ~eight & 0x8080808080808080) != 0;
    if (anyZero) {
      scaleByteColoursPlain(scaling, samples + kDepth * done, b, 8, kDepth, to + kDepth * done);
      continue;
    }
    const __m512d factors = _mm512_setr_pd(factor[b[0]], factor[b[1]], factor[b[2]], factor[b[3]],
                                           factor[b[4]], factor[b[5]], factor[b[6]], factor[b[7]]);
    scaleEightPixels<kDepth>(factors, samples + kDepth * done, maxval, to + kDepth * done);
  }
  scaleByteColoursPlain(scaling, samples + kDepth * done, brightness + done, count - done, kDepth,
                        to + kDepth * done);
}

KERNELS_AVX512BW void scaleByteColoursAvx512(const HueScaling& scaling, const std::uint8_t* samples,
                                             const std::uint8_t* brightness, int count, int depth,
                                             std::uint8_t* to) {
  if (depth == 4) {
    scalePixelsAvx512<4>(scaling, samples, brightness, count, to);
  } else {
    scalePixelsAvx512<3>(scaling, samples, brightness, count, to);
  }
}

}  // namespace

void installX86Avx512BwKernels(KernelTable& table) {
  table.classifyText = classifyDigitsAvx512<'9'>;
  table.classifyBitText = classifyDigitsAvx512<'1'>;
  table.takePlainNumbers4 = takeBlockNumbersAvx512<4, false>;
  table.takePlainNumbers8 = takeBlockNumbersAvx512<8, false>;
  table.mapBytes = mapBytesBy64<mapByteVectorsAvx512>;
  table.scaleByteColours = scaleByteColoursAvx512;
  table.mapWords = mapWordsAvx512;
}

}  // namespace kernels
