// The brightness of colour pixels of byte samples, eight at a time for processors with AVX2 and
// sixteen with AVX-512 VBMI.
// The results have the very bits of pixelBrightness.
#pragma once

#include "image/cpu.h"

#if TESS_HAS_VECTOR_KERNELS
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "stretch/brightness.h"

// The kernels take pixels of kStride bytes, red, green and blue first: 3 for PPM, 4 for PAM
// with alpha, whose last byte they pass over.

// One channel of four pixels, each sample in the low byte of a 32-bit lane, from 16 bytes whose
// first ones are the pixels: byte k of pixel j is byte kStride * j + k.
template <int kStride>
TESS_AVX2 inline __m256i channelLanes(__m256i bytes, int channel) {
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
TESS_AVX2 inline __m256d channelDoubles(__m256i fourPixelsTwice, int channel) {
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
TESS_AVX2 inline __m128i fourWeightedInDoubles(const std::uint8_t* p) {
  __m256i bytes = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  __m256d sum = _mm256_add_pd(
      _mm256_add_pd(_mm256_mul_pd(channelDoubles<kStride>(bytes, 0), _mm256_set1_pd(kRedWeight)),
                    _mm256_mul_pd(channelDoubles<kStride>(bytes, 1), _mm256_set1_pd(kGreenWeight))),
      _mm256_mul_pd(channelDoubles<kStride>(bytes, 2), _mm256_set1_pd(kBlueWeight)));
  return _mm256_cvttpd_epi32(sum);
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
TESS_AVX2 inline __m256i eightBrightness(const std::uint8_t* p, bool brightmax) {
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

// One channel of four pixels of three bytes in each 128-bit lane, each sample in the low byte of
// a 32-bit lane.
TESS_AVX512VBMI inline __m512i wideChannelLanes(__m512i bytes, int channel) {
  const char k = static_cast<char>(channel);
  return _mm512_shuffle_epi8(
      bytes,
      _mm512_maskz_broadcast_i32x4(0xffff, _mm_setr_epi8(k, -1, -1, -1, k + 3, -1, -1, -1, k + 6,
                                                         -1, -1, -1, k + 9, -1, -1, -1)));
}

// The brightness of sixteen pixels of three bytes from p, which must have 64 bytes to read, as
// sixteen bytes: eightBrightness with AVX-512, a 128-bit lane for each four pixels, which a
// byte permute puts in place.
TESS_AVX512VBMI inline __m128i sixteenBrightness(const std::uint8_t* p, bool brightmax) {
  alignas(64) static constexpr auto kLanes = [] {
    std::array<std::uint8_t, 64> lanes{};
    for (int k = 0; k < 4; ++k) {
      for (int j = 0; j < 16; ++j) lanes[16 * k + j] = static_cast<std::uint8_t>(12 * k + j);
    }
    return lanes;
  }();
  constexpr __mmask64 kAll = ~__mmask64{0};  // masked forms: see byte_map.cpp
  const __m512i bytes =
      _mm512_maskz_permutexvar_epi8(kAll, _mm512_load_si512(kLanes.data()), _mm512_loadu_si512(p));
  __m512i brightness;
  if (brightmax) {
    brightness =
        _mm512_max_epu8(_mm512_max_epu8(wideChannelLanes(bytes, 0), wideChannelLanes(bytes, 1)),
                        wideChannelLanes(bytes, 2));
  } else {
    const __m512i takeRedGreen = _mm512_maskz_broadcast_i32x4(
        0xffff, _mm_setr_epi8(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1));
    const __m512i sum = _mm512_add_epi32(
        _mm512_madd_epi16(_mm512_shuffle_epi8(bytes, takeRedGreen),
                          _mm512_set1_epi32(kRedWeight10k | kGreenWeight10k << 16)),
        _mm512_madd_epi16(wideChannelLanes(bytes, 2), _mm512_set1_epi32(kBlueWeight10k)));
    brightness = _mm512_maskz_cvttps_epi32(
        0xffff, _mm512_mul_ps(_mm512_maskz_cvtepi32_ps(0xffff, sum), _mm512_set1_ps(1e-4f)));
    const __m512i whole = _mm512_madd_epi16(brightness, _mm512_set1_epi32(10000));
    if (_mm512_cmpeq_epi32_mask(whole, sum) != 0) {
      // A sum that is a multiple of 10000: these sixteen in doubles.
      alignas(64) std::int32_t exact[16];
      for (int q = 0; q < 4; ++q) {
        _mm_store_si128(reinterpret_cast<__m128i*>(exact + 4 * q),
                        fourWeightedInDoubles<3>(p + 12 * q));
      }
      brightness = _mm512_loadu_si512(exact);
    }
  }
  return _mm512_maskz_cvtepi32_epi8(0xffff, brightness);
}

// The low bytes of the eight lanes, stored at to.
TESS_AVX2 inline void storeEightBytes(__m256i lanes, std::uint8_t* to) {
  const __m256i lowBytes =
      _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12, -1,
                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(lanes, lowBytes),
                                               _mm256_setr_epi32(0, 4, 1, 1, 1, 1, 1, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm256_castsi256_si128(packed));
}
#endif
