// The x86 variants of the kernels for processors with AVX-512 F, BW and VL but perhaps without
// VBMI: byte maps looked up 64 bytes a shuffle, and plain text classified and parsed a block of
// 64 bytes at a time in double words.

#include <immintrin.h>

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

// The scaled samples of eight pixels of kDepth bytes at samples, none of brightness 0, in
// doubles: v * factor + 0.5, a multiplication and an addition as scaleSample does them (never
// fused), truncated, and capped at maxval; the truncation reaches maxval exactly when the sum
// does. Eight samples a vector, each with its pixel's factor; alpha, sample 3, is copied.
template <int kDepth>
KERNELS_AVX512BW void scaleEightPixels(const __m512d factors, const std::uint8_t* samples,
                                       const __m256i maxval, std::uint8_t* to) {
  // The masked forms with every lane set: the plain ones start from an undefined vector, which
  // g++ 12 takes for a variable used uninitialised.
  constexpr __mmask8 kAll = 0xff;
  // Sample 8 k + t is of pixel (8 k + t) / kDepth.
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
    // A pixel of brightness 0 takes the map's value of each sample, which the table holds.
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
}

}  // namespace kernels
