// Plain PNM text looked at many bytes at a time: which bytes of a block are digits and which are
// whitespace, as bit masks, and the value of a run of up to eight digits from one 8-byte load.
// The plain reader parses whole blocks of numbers with these and no branch on the digits.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "image/cpu.h"

// The bytes one classification covers: bit i of each mask stands for byte i of the block.
constexpr int kTextBlockBytes = 64;

struct TextBlock {
  std::uint64_t digits;  // '0'..'9'
  std::uint64_t spaces;  // PNM whitespace: blank, tab, line feed, vertical tab, form feed, CR
};

// The sizeof(Word) bytes at p as a number whose least significant byte is p[0], on any host.
template <typename Word>
inline Word loadLittleEndian(const unsigned char* p) {
  Word word;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, p, sizeof word);
  } else {
    word = 0;
    for (std::size_t i = 0; i < sizeof word; ++i) word |= static_cast<Word>(p[i]) << (8 * i);
  }
  return word;
}

// The index of the lowest set bit of word, which is not 0.
inline unsigned lowestBitIndex(std::uint64_t word) {
#if defined(__GNUC__)
  return static_cast<unsigned>(__builtin_ctzll(word));
#else
  return static_cast<unsigned>(std::countr_zero(word));
#endif
}

constexpr std::uint64_t kEveryByte = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

// The high bit of every byte of word that lies in lo..hi (both below 0x80), the others clear.
// Each byte is summed on its own seven low bits, so no carry crosses into the next byte.
constexpr std::uint64_t markBytesInRange(std::uint64_t word, unsigned lo, unsigned hi) {
  std::uint64_t low = word & ~kHighBits;
  std::uint64_t atLeastLo = low + kEveryByte * (0x80 - lo);
  std::uint64_t aboveHi = low + kEveryByte * (0x7f - hi);
  return atLeastLo & ~aboveHi & ~word & kHighBits;
}

// The high bits of the eight bytes of marks, gathered into bits 0..7. The products of the
// multiplication land on distinct bits, so the top byte holds exactly the gathered bits.
constexpr std::uint64_t gatherHighBits(std::uint64_t marks) {
  return ((marks >> 7) * 0x0102040810204080) >> 56;
}

// Classifies the kTextBlockBytes bytes at p with 64-bit integer arithmetic only: the digits
// '0' to kLastDigit, and whitespace.
template <char kLastDigit>
inline TextBlock classifyDigitsPortable(const unsigned char* p) {
  TextBlock block{0, 0};
  for (int k = 0; k < kTextBlockBytes / 8; ++k) {
    std::uint64_t word = loadLittleEndian<std::uint64_t>(p + 8 * k);
    std::uint64_t digits = markBytesInRange(word, '0', kLastDigit);
    std::uint64_t spaces = markBytesInRange(word, '\t', '\r') | markBytesInRange(word, ' ', ' ');
    block.digits |= gatherHighBits(digits) << (8 * k);
    block.spaces |= gatherHighBits(spaces) << (8 * k);
  }
  return block;
}

#if defined(__SSE2__)
// The same sixteen bytes at a time with SSE2, which every x86-64 processor has.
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
#endif

#if defined(__x86_64__)
// The whole block at once with AVX-512 BW, for processors that have it (useAvx512Bw()).
template <char kLastDigit>
TESS_AVX512BW inline TextBlock classifyDigitsAvx512(const unsigned char* p) {
  const __m512i bytes = _mm512_loadu_si512(p);
  const __mmask64 digits = _mm512_cmple_epu8_mask(_mm512_sub_epi8(bytes, _mm512_set1_epi8('0')),
                                                  _mm512_set1_epi8(kLastDigit - '0'));
  const __mmask64 spaces =
      _mm512_cmple_epu8_mask(_mm512_sub_epi8(bytes, _mm512_set1_epi8('\t')), _mm512_set1_epi8(4)) |
      _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(' '));
  return {digits, spaces};
}
TESS_AVX512BW inline TextBlock classifyTextAvx512(const unsigned char* p) {
  return classifyDigitsAvx512<'9'>(p);
}
TESS_AVX512BW inline TextBlock classifyBitTextAvx512(const unsigned char* p) {
  return classifyDigitsAvx512<'1'>(p);
}
#endif

// The digits of numbers, and of plain PBM ('0' and '1'), each way.
inline TextBlock classifyTextPortable(const unsigned char* p) {
  return classifyDigitsPortable<'9'>(p);
}
inline TextBlock classifyBitTextPortable(const unsigned char* p) {
  return classifyDigitsPortable<'1'>(p);
}
#if defined(__SSE2__)
inline TextBlock classifyTextSse2(const unsigned char* p) {
  return classifyDigitsSse2<'9'>(p);
}
inline TextBlock classifyBitTextSse2(const unsigned char* p) {
  return classifyDigitsSse2<'1'>(p);
}
#endif

// The classifier the processor makes fastest.
template <char kLastDigit>
inline TextBlock classifyDigits(const unsigned char* p) {
#if defined(__SSE2__)
  return classifyDigitsSse2<kLastDigit>(p);
#else
  return classifyDigitsPortable<kLastDigit>(p);
#endif
}
inline TextBlock classifyText(const unsigned char* p) {
  return classifyDigits<'9'>(p);
}
inline TextBlock classifyBitText(const unsigned char* p) {
  return classifyDigits<'1'>(p);
}

// kTopDigits<Word>[n] keeps the low nibbles of the top n bytes of a Word: the digit values of a
// number of n digits whose last digit is the last byte of the word.
template <typename Word>
constexpr auto makeTopDigitMasks() {
  std::array<Word, sizeof(Word) + 1> masks{};
  for (std::size_t n = 1; n <= sizeof(Word); ++n) {
    masks[n] = masks[n - 1] | static_cast<Word>(Word{0x0f} << (8 * (sizeof(Word) - n)));
  }
  return masks;
}
template <typename Word>
inline constexpr auto kTopDigits = makeTopDigitMasks<Word>();

// The value of the decimal number of length digits (1..kMaxDigits, which is 4 or 8) that ends
// just before stop, read with one load of the kMaxDigits bytes before stop. The digits are
// kept at the top of the word, under zeros, then neighbours are combined pairwise: pairs of
// digits, then of pairs, then (for eight) of quadruples.
template <int kMaxDigits>
inline std::uint32_t parseDigitsBefore(const unsigned char* stop, unsigned length) {
  static_assert(kMaxDigits == 4 || kMaxDigits == 8);
  if constexpr (kMaxDigits == 4) {
    std::uint32_t value =
        loadLittleEndian<std::uint32_t>(stop - 4) & kTopDigits<std::uint32_t>[length];
    value = ((value * (10 << 8 | 1)) >> 8) & 0x00ff00ff;
    return (value * (100 << 16 | 1)) >> 16;
  } else {
    std::uint64_t value =
        loadLittleEndian<std::uint64_t>(stop - 8) & kTopDigits<std::uint64_t>[length];
    value = ((value * (10 << 8 | 1)) >> 8) & 0x00ff00ff00ff00ff;
    value = ((value * (100 << 16 | 1)) >> 16) & 0x0000ffff0000ffff;
    return static_cast<std::uint32_t>((value * (10000ull << 32 | 1)) >> 32);
  }
}
