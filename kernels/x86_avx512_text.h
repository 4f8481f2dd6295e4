// The plain-text kernels of the AVX-512 levels: a block of 64 bytes is classified with three
// 512-bit comparisons, and all the numbers of a block are parsed at once, with the byte permutes
// of VBMI where the processor has them (kernels/x86_avx512vbmi.cpp), or else with double words.
#pragma once

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "kernels/kernels.h"
#include "kernels/text_blocks.h"
#include "kernels/x86.h"

namespace kernels {

// Classifies the whole block at once with AVX-512 BW.
template <char kLastDigit>
KERNELS_AVX512BW inline TextBlock classifyDigitsAvx512(const unsigned char* p) {
  const __m512i bytes = _mm512_loadu_si512(p);
  const __mmask64 digits = _mm512_cmple_epu8_mask(_mm512_sub_epi8(bytes, _mm512_set1_epi8('0')),
                                                  _mm512_set1_epi8(kLastDigit - '0'));
  const __mmask64 spaces =
      _mm512_cmple_epu8_mask(_mm512_sub_epi8(bytes, _mm512_set1_epi8('\t')), _mm512_set1_epi8(4)) |
      _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(' '));
  return {digits, spaces};
}

// The VBMI kernel, defined in kernels/x86_avx512vbmi.cpp for kMaxDigits 4 and 8.
template <int kMaxDigits>
KERNELS_AVX512VBMI void parseBlockNumbersVbmi(const unsigned char* p, std::uint64_t starts,
                                              std::uint64_t ends, std::size_t n, Sample* out);

// A mask with every lane set, for the masked forms of the instructions below. The unmasked forms
// start from an undefined vector, which g++ 12 reports as a variable used uninitialised.
constexpr __mmask16 kAllDoubleWords = 0xffff;

// Doubles the span of the digit values in sums. For each byte, sums holds the value of the last
// kSpan digits (or fewer, when the run is shorter) of the run of digits that ends at that byte;
// afterwards it holds the value of the last 2 * kSpan digits. Where the run has at least kSpan
// digits (the bits of longEnough), the value of the kSpan digits before them, scaled by
// 10^kSpan, is added. before holds the sums of the 16 bytes before these.
template <int kSpan>
KERNELS_AVX512BW inline __m512i joinDigits(__m512i sums, __m512i before, __mmask16 longEnough) {
  constexpr int kScale = kSpan == 1 ? 10 : kSpan == 2 ? 100 : 10000;
  const __m512i earlier = _mm512_maskz_alignr_epi32(kAllDoubleWords, sums, before, 16 - kSpan);
  return _mm512_mask_add_epi32(
      sums, longEnough, sums,
      _mm512_maskz_mullo_epi32(kAllDoubleWords, earlier, _mm512_set1_epi32(kScale)));
}

// Writes the values of the numbers of the block at p whose ends (the whitespace after them) are
// the set bits of ends, with 512-bit vectors of double words and no byte permutes. Each byte
// becomes a double word holding the value of its digit (0 where digits has no bit). Doublings
// then give each digit the value of the run up to it, at most kMaxDigits digits, which at the
// last digit of a number is the number. Those values are compressed into out, 16 bytes at a time.
template <int kMaxDigits>
KERNELS_AVX512BW void parseBlockNumbersAvx512(const unsigned char* p, std::uint64_t digits,
                                              std::uint64_t ends, Sample* out) {
  // The bytes that end runs of at least 1, 2 and 4 digits, and the numbers' last digits.
  const std::uint64_t atLeast2 = digits & digits << 1;
  const std::uint64_t atLeast4 = atLeast2 & atLeast2 << 2;
  const std::uint64_t lastDigits = ends >> 1;
  __m512i before1 = _mm512_setzero_si512();
  __m512i before2 = before1;
  __m512i before4 = before1;
  for (unsigned at = 0; at < kTextBlockBytes; at += 16) {
    const __m512i bytes = _mm512_maskz_cvtepu8_epi32(
        kAllDoubleWords, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)));
    const __m512i sums1 =
        _mm512_maskz_sub_epi32(static_cast<__mmask16>(digits >> at), bytes, _mm512_set1_epi32('0'));
    const __m512i sums2 = joinDigits<1>(sums1, before1, static_cast<__mmask16>(digits >> at));
    __m512i sums = joinDigits<2>(sums2, before2, static_cast<__mmask16>(atLeast2 >> at));
    if constexpr (kMaxDigits == 8) {
      const __m512i sums4 = sums;
      sums = joinDigits<4>(sums4, before4, static_cast<__mmask16>(atLeast4 >> at));
      before4 = sums4;
    }
    before1 = sums1;
    before2 = sums2;
    const auto here = static_cast<__mmask16>(lastDigits >> at);
    if (here != 0) {
      const int n = std::popcount(static_cast<unsigned>(here));
      _mm512_mask_storeu_epi32(out, static_cast<__mmask16>((1u << n) - 1),
                               _mm512_maskz_compress_epi32(here, sums));
      out += n;
    }
  }
}

// Does takePlainNumbers, parsing all the numbers of each block at once: with the byte permutes
// of VBMI when kBytePermutes is true (the processor must then have them, and that kernel is
// called out of line), and otherwise with double words.
template <int kMaxDigits, bool kBytePermutes>
KERNELS_AVX512BW std::size_t takeBlockNumbersAvx512(const TextWindow& text, Sample* samples,
                                                    std::size_t count, const unsigned char** stop) {
  const unsigned char* const end = text.end;
  const unsigned char* p = text.start;
  std::size_t i = 0;
  while (end - p >= kTextBlockBytes && i < count) {
    const BlockNumbers numbers = findBlockNumbers<kMaxDigits>(classifyDigitsAvx512<'9'>(p));
    std::uint64_t ends = numbers.ends;
    if (ends == 0) break;
    const std::size_t n = keepRowEnds(&ends, count - i);
    if constexpr (kBytePermutes) {
      const std::uint64_t starts = numbers.digits & ~(numbers.digits << 1);
      parseBlockNumbersVbmi<kMaxDigits>(p, starts, ends, n, samples + i);
    } else {
      parseBlockNumbersAvx512<kMaxDigits>(p, numbers.digits, ends, samples + i);
    }
    i += n;
    p += kTextBlockBytes - static_cast<std::size_t>(std::countl_zero(ends));
  }
  *stop = p;
  return i;
}

}  // namespace kernels
