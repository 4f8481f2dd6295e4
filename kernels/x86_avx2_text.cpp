// The plain-text kernels of the AVX2 level: a block of 64 bytes is classified with two 256-bit
// loads, the numbers of a block are parsed eight bytes of text at a time with byte shuffles, and
// the digits of plain PBM are gathered with byte shuffles where whitespace separates them.
//
// A byte shuffle looks up sixteen bytes at most, so the text is taken in windows of eight bytes:
// the numbers that end in a window (the whitespace after them is in it) have their last digits
// within the sixteen bytes from eight before the window to its end. A table, indexed by the ends
// of the window, gives the shuffle that puts the kMaxDigits bytes before each end into a slot of
// its own, the last first; in each slot the digits before its first non-digit are the number,
// found with one subtraction, and multiply-adds combine them. The first window of a block is loaded
// from the block's start, its table entries moved by eight, so that nothing before the block is
// read: those bytes shuffle to zeros.

#include <immintrin.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/kernels.h"
#include "kernels/text_blocks.h"
#include "kernels/variants.h"
#include "kernels/x86.h"

namespace kernels {

namespace {

constexpr int kWindowBytes = 8;
// A window of eight bytes holds at most four ends, because each end follows a digit, which is
// not an end.
constexpr int kWindowSlots = 4;
// A shuffle index with the high bit set gives a zero, and still does after eight is subtracted
// from it.
constexpr std::uint8_t kZeroIndex = 0xff;

// Builds the shuffles of the windows, indexed by their ends. Entry m, for the ends that are the
// set bits of m, holds in slot s (kMaxDigits bytes) the indices of the kMaxDigits bytes before
// the s-th end, the last one first, into the sixteen bytes that start eight before the window.
// There are at most kSlots slots, for the first kSlots ends.
template <int kMaxDigits, int kSlots = kWindowSlots>
constexpr auto makeWindowShuffles() {
  std::array<std::array<std::uint8_t, kSlots * kMaxDigits>, 256> shuffles{};
  for (int m = 0; m < 256; ++m) {
    shuffles[m].fill(kZeroIndex);
    int slot = 0;
    for (int end = 0; end < kWindowBytes && slot < kSlots; ++end) {
      if ((m >> end & 1) == 0) continue;
      for (int t = 0; t < kMaxDigits; ++t) {
        shuffles[m][kMaxDigits * slot + t] = static_cast<std::uint8_t>(kWindowBytes + end - 1 - t);
      }
      ++slot;
    }
  }
  return shuffles;
}

alignas(64) constexpr auto kShuffles4 = makeWindowShuffles<4>();
alignas(64) constexpr auto kShuffles8 = makeWindowShuffles<8>();
// The shuffles for numbers of up to eight digits in windows with at most two ends, as windows of
// numbers of five digits (16-bit samples) are: two windows in a vector.
alignas(64) constexpr auto kTwoShuffles8 = makeWindowShuffles<8, 2>();

// Builds the shuffles that gather the digits of eight bytes, indexed by the bits of the digits:
// the digit bytes come first, in order, and zeros after them.
constexpr auto makeDigitShuffles() {
  std::array<std::array<std::uint8_t, 8>, 256> shuffles{};
  for (int m = 0; m < 256; ++m) {
    shuffles[m].fill(kZeroIndex);
    int k = 0;
    for (int b = 0; b < 8; ++b) {
      if ((m >> b & 1) != 0) shuffles[m][k++] = static_cast<std::uint8_t>(b);
    }
  }
  return shuffles;
}

alignas(64) constexpr auto kDigitShuffles = makeDigitShuffles();

template <char kLastDigit>
KERNELS_AVX2 inline TextBlock classifyDigitsAvx2(const unsigned char* p) {
  const __m256i zeroDigit = _mm256_set1_epi8('0');
  const __m256i digitRange = _mm256_set1_epi8(kLastDigit - '0');
  const __m256i tab = _mm256_set1_epi8('\t');
  const __m256i four = _mm256_set1_epi8(4);
  const __m256i blank = _mm256_set1_epi8(' ');
  TextBlock block{0, 0};
  for (int k = 0; k < kTextBlockBytes / 32; ++k) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
    // A byte lies in a range when the byte minus the range's first value, taken as unsigned, is
    // at most the range's width, which is when the minimum with the width leaves it unchanged.
    const __m256i fromZero = _mm256_sub_epi8(bytes, zeroDigit);
    const __m256i digits = _mm256_cmpeq_epi8(_mm256_min_epu8(fromZero, digitRange), fromZero);
    const __m256i fromTab = _mm256_sub_epi8(bytes, tab);
    const __m256i spaces =
        _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(fromTab, four), fromTab),
                        _mm256_cmpeq_epi8(bytes, blank));
    block.digits |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(digits))}
                    << (32 * k);
    block.spaces |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(spaces))}
                    << (32 * k);
  }
  return block;
}

// Returns the digit values of the slots of shuffled text, the last digit first. In each slot of
// kSlotBytes (4 or 8) it keeps the digits before the first byte that is not a digit, and sets
// the other bytes to zero.
template <int kSlotBytes>
KERNELS_AVX2 inline __m256i keepFirstDigits(__m256i slots) {
  const __m256i values = _mm256_sub_epi8(slots, _mm256_set1_epi8('0'));
  const __m256i digit = _mm256_cmpeq_epi8(_mm256_min_epu8(values, _mm256_set1_epi8(9)), values);
  // As a number, each slot's non-digits are ~digit, whose lowest set bit is ~digit & (digit + 1);
  // less one, that is every bit below the first non-digit (all of them when there is none).
  __m256i first;
  if constexpr (kSlotBytes == 4) {
    const __m256i one = _mm256_set1_epi32(1);
    first = _mm256_sub_epi32(_mm256_andnot_si256(digit, _mm256_add_epi32(digit, one)), one);
  } else {
    const __m256i one = _mm256_set1_epi64x(1);
    first = _mm256_sub_epi64(_mm256_andnot_si256(digit, _mm256_add_epi64(digit, one)), one);
  }
  return _mm256_and_si256(first, values);
}

// Returns the value of each group of four digits in a double word, the last digit first.
KERNELS_AVX2 inline __m256i combineFourDigits(__m256i digits) {
  const __m256i pairs = _mm256_maddubs_epi16(digits, _mm256_set1_epi16(0x0a01));
  return _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00640001));
}

// Loads the sixteen bytes that start eight before the window at p + kWindowBytes * window, or
// for the first window the sixteen bytes from p, which its shuffle, moved by eight, expects.
KERNELS_AVX2 inline __m128i loadWindowText(const unsigned char* p, int window) {
  const unsigned char* text = window == 0 ? p : p + kWindowBytes * (window - 1);
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
}

// Writes the numbers of the block at p whose ends are the set bits of ends, in order, to out,
// which must have room for four more numbers than there are ends.
KERNELS_AVX2 inline void parseBlockNumbers4(const unsigned char* p, std::uint64_t ends,
                                            Sample* out) {
  // Each vector holds two windows: the first in the low half and the second in the high one.
  const __m256i firstShift = _mm256_setr_epi64x(0x0808080808080808, 0x0808080808080808, 0, 0);
  for (int pair = 0; pair < kTextBlockBytes / 16 && (ends >> 16 * pair) != 0; ++pair) {
    const auto low = static_cast<unsigned>(ends >> 16 * pair & 0xff);
    const auto high = static_cast<unsigned>(ends >> (16 * pair + 8) & 0xff);
    const __m256i text = _mm256_inserti128_si256(
        _mm256_castsi128_si256(loadWindowText(p, 2 * pair)), loadWindowText(p, 2 * pair + 1), 1);
    __m256i shuffle = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(&kShuffles4[low]))),
        _mm_load_si128(reinterpret_cast<const __m128i*>(&kShuffles4[high])), 1);
    if (pair == 0) shuffle = _mm256_sub_epi8(shuffle, firstShift);
    const __m256i values =
        combineFourDigits(keepFirstDigits<4>(_mm256_shuffle_epi8(text, shuffle)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(values));
    out += std::popcount(low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_extracti128_si256(values, 1));
    out += std::popcount(high);
  }
}

// Returns the value of the digits of each slot of eight bytes of shuffled text, in its 64-bit
// lane.
KERNELS_AVX2 inline __m256i combineEightDigits(__m256i slots) {
  // Each half of the eight digits becomes a double word, the last four first, and the first four
  // are then multiplied by 10^4. The low double word of the sum is the value (below 2^32),
  // whatever the high one holds.
  const __m256i halves = combineFourDigits(keepFirstDigits<8>(slots));
  return _mm256_add_epi64(
      _mm256_mul_epu32(_mm256_srli_epi64(halves, 32), _mm256_set1_epi64x(10000)), halves);
}

// Does what parseBlockNumbers4 does for numbers of up to eight digits. Where each window has at
// most two ends, a vector holds two windows; otherwise it holds one window, with its sixteen
// bytes in both halves and two slots of eight bytes in each.
KERNELS_AVX2 inline void parseBlockNumbers8(const unsigned char* p, std::uint64_t ends,
                                            Sample* out) {
  const __m256i firstShift = _mm256_set1_epi8(kWindowBytes);
  const __m256i firstShiftLow = _mm256_setr_epi64x(0x0808080808080808, 0x0808080808080808, 0, 0);
  const __m256i evenDoubleWords = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  for (int window = 0; window < kTextBlockBytes / kWindowBytes && (ends >> 8 * window) != 0;
       window += 2) {
    const auto low = static_cast<unsigned>(ends >> 8 * window & 0xff);
    const auto high = static_cast<unsigned>(ends >> (8 * window + 8) & 0xff);
    if (std::popcount(low) <= 2 && std::popcount(high) <= 2) {
      const __m256i text = _mm256_inserti128_si256(
          _mm256_castsi128_si256(loadWindowText(p, window)), loadWindowText(p, window + 1), 1);
      __m256i shuffle = _mm256_inserti128_si256(
          _mm256_castsi128_si256(
              _mm_load_si128(reinterpret_cast<const __m128i*>(&kTwoShuffles8[low]))),
          _mm_load_si128(reinterpret_cast<const __m128i*>(&kTwoShuffles8[high])), 1);
      if (window == 0) shuffle = _mm256_sub_epi8(shuffle, firstShiftLow);
      const __m128i values = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
          combineEightDigits(_mm256_shuffle_epi8(text, shuffle)), evenDoubleWords));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), values);
      out += std::popcount(low);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_srli_si128(values, 8));
      out += std::popcount(high);
      continue;
    }
    for (int w = window; w < window + 2; ++w) {
      const auto here = static_cast<unsigned>(ends >> 8 * w & 0xff);
      const __m256i bytes = _mm256_broadcastsi128_si256(loadWindowText(p, w));
      __m256i shuffle = _mm256_load_si256(reinterpret_cast<const __m256i*>(&kShuffles8[here]));
      if (w == 0) shuffle = _mm256_sub_epi8(shuffle, firstShift);
      _mm_storeu_si128(
          reinterpret_cast<__m128i*>(out),
          _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
              combineEightDigits(_mm256_shuffle_epi8(bytes, shuffle)), evenDoubleWords)));
      out += std::popcount(here);
    }
  }
}

// Parses the numbers of a block, each of up to kMaxDigits digits.
template <int kMaxDigits>
KERNELS_AVX2 inline void parseBlockNumbers(const unsigned char* p, std::uint64_t ends,
                                           Sample* out) {
  if constexpr (kMaxDigits == 4) {
    parseBlockNumbers4(p, ends, out);
  } else {
    parseBlockNumbers8(p, ends, out);
  }
}

// The number of samples that parseBlockNumbers may write past those it takes.
constexpr std::size_t kOverwrite = kWindowSlots;

// Does takePlainNumbers one block at a time, as the plain variant does, but parses the numbers
// of a block eight bytes of text at a time.
template <int kMaxDigits>
KERNELS_AVX2 std::size_t takeBlockNumbersAvx2(const TextWindow& text, Sample* samples,
                                              std::size_t count, const unsigned char** stop) {
  const unsigned char* const end = text.end;
  const unsigned char* p = text.start;
  std::size_t i = 0;
  // Like the plain variant, this loads the digits of a number at the block's start together with
  // bytes before the block, so it needs kMaxDigits readable bytes there.
  if (p - text.readable < kMaxDigits) {
    *stop = p;
    return 0;
  }
  while (end - p >= kTextBlockBytes && i < count) {
    const BlockNumbers numbers = findBlockNumbers<kMaxDigits>(classifyDigitsAvx2<'9'>(p));
    std::uint64_t ends = numbers.ends;
    if (ends == 0) break;
    const std::size_t n = keepRowEnds(&ends, count - i);
    if (count - i >= n + kOverwrite) [[likely]] {
      parseBlockNumbers<kMaxDigits>(p, ends, samples + i);
    } else {
      // The last numbers of the row go through a buffer of their own, so that nothing is written
      // past the row.
      Sample room[kTextBlockBytes / 2 + kOverwrite];
      parseBlockNumbers<kMaxDigits>(p, ends, room);
      std::memcpy(samples + i, room, n * sizeof(Sample));
    }
    i += n;
    p += kTextBlockBytes - static_cast<std::size_t>(std::countl_zero(ends));
  }
  *stop = p;
  return i;
}

// Does takePlainDigits one block at a time: a block of digits alone is copied, a block with a
// few runs of digits has each run copied, and any other block has its digits gathered eight
// bytes at a time.
KERNELS_AVX2 std::size_t takeDigitBlocksAvx2(const unsigned char* p, const unsigned char* end,
                                             std::uint8_t* digits, std::size_t* taken,
                                             std::size_t count) {
  constexpr int kFewSpaces = 4;
  const unsigned char* const start = p;
  while (*taken < count && end - p >= kTextBlockBytes) {
    const TextBlock block = classifyDigitsAvx2<'1'>(p);
    if ((block.digits | block.spaces) != ~std::uint64_t{0}) break;
    // A row that may end within the block is left to the plain loop, which stops at its end.
    if (count - *taken <= kTextBlockBytes || std::popcount(block.spaces) <= kFewSpaces) {
      p += takeBlockDigits(p, block, digits, taken, count);
      continue;
    }
    // The row has room for more than the block's digits: each store of eight lands within it.
    std::uint8_t* out = digits + *taken;
    for (int k = 0; k < kTextBlockBytes / 8; ++k) {
      const auto here = static_cast<unsigned>(block.digits >> 8 * k & 0xff);
      const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 * k));
      const __m128i shuffle =
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kDigitShuffles[here]));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(bytes, shuffle));
      out += std::popcount(here);
    }
    *taken = static_cast<std::size_t>(out - digits);
    p += kTextBlockBytes;
  }
  return static_cast<std::size_t>(p - start);
}

}  // namespace

void installX86Avx2TextKernels(KernelTable& table) {
  table.classifyText = classifyDigitsAvx2<'9'>;
  table.classifyBitText = classifyDigitsAvx2<'1'>;
  table.takePlainNumbers4 = takeBlockNumbersAvx2<4>;
  table.takePlainNumbers8 = takeBlockNumbersAvx2<8>;
  table.takePlainDigits = takeDigitBlocksAvx2;
}

}  // namespace kernels
