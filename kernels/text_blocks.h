// The parts of the plain-text kernels that every variant shares: plain 64-bit arithmetic on the
// masks of a classified block, and the value of a run of up to eight digits from one load. The
// plain reader parses whole blocks of numbers with these and no branch on the digits.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/byte_order.h"
#include "kernels/kernels.h"

namespace kernels {

// Returns the index of the lowest set bit of a word that is not 0.
inline unsigned lowestBitIndex(std::uint64_t word) {
#if defined(__GNUC__)
  return static_cast<unsigned>(__builtin_ctzll(word));
#else
  return static_cast<unsigned>(std::countr_zero(word));
#endif
}

constexpr std::uint64_t kEveryByte = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

// Returns the word with the high bit set in every byte that lies in lo..hi (both below 0x80),
// and every other bit clear. Each byte is summed on its own seven low bits, so that no carry
// crosses into the next byte.
constexpr std::uint64_t markBytesInRange(std::uint64_t word, unsigned lo, unsigned hi) {
  std::uint64_t low = word & ~kHighBits;
  std::uint64_t atLeastLo = low + kEveryByte * (0x80 - lo);
  std::uint64_t aboveHi = low + kEveryByte * (0x7f - hi);
  return atLeastLo & ~aboveHi & ~word & kHighBits;
}

// Returns the high bits of the eight bytes of the word, gathered into bits 0..7. The partial
// products of the multiplication land on distinct bits, so the top byte holds exactly the
// gathered bits.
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

// kTopDigits<Word>[n] is the mask that keeps the low nibbles of the top n bytes of a Word: the
// digit values of a number of n digits whose last digit is the last byte of the word.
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

// Returns the value of the decimal number of the given length (1..kMaxDigits, which is 4 or 8)
// that ends just before stop, read with one load of the kMaxDigits bytes before stop. The digits
// are kept at the top of the word, with zeros below them, and then neighbours are combined
// pairwise: pairs of digits, then pairs of pairs, then (for eight) pairs of quadruples.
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

// Stores the plain PBM digits of the block at p (kTextBlockBytes bytes of nothing but digits and
// whitespace) from digits[*taken] on, up to cols digits in all. Returns how many bytes of the
// block it used: all of them, or those up to the row's last digit.
inline std::size_t takeBlockDigits(const unsigned char* p, const TextBlock& block,
                                   std::uint8_t* digits, std::size_t* taken, std::size_t cols) {
  std::uint64_t runs = block.digits;
  while (runs != 0) {
    const unsigned start = lowestBitIndex(runs);
    // The run ends at the first clear bit above its start (the shift brings in clear bits).
    const std::uint64_t after = ~(runs >> start);
    std::size_t length = after == 0 ? kTextBlockBytes : lowestBitIndex(after);
    length = std::min(length, cols - *taken);
    std::memcpy(digits + *taken, p + start, length);
    *taken += length;
    const std::size_t end = start + length;
    if (*taken == cols) return end;
    if (end >= kTextBlockBytes) break;
    runs &= ~std::uint64_t{0} << end;
  }
  return kTextBlockBytes;
}

// What the plain reader takes from a block of text: bit k stands for byte k of the block.
struct BlockNumbers {
  std::uint64_t digits;  // the digits of the numbers that may be taken
  std::uint64_t spaces;  // the whitespace among them
  std::uint64_t ends;    // the whitespace bytes that end a number
};

// Returns the numbers of a classified block of kTextBlockBytes bytes that may be taken: those
// that come before the first byte that is neither a digit nor whitespace and before any run of
// more than kMaxDigits digits, and that end with a whitespace byte within the block. A number
// starts at a digit after a non-digit, so the block must not start within a number.
template <int kMaxDigits>
inline BlockNumbers findBlockNumbers(const TextBlock& block) {
  std::uint64_t known = block.digits | block.spaces;
  known &= ~(known + 1);  // the digits and whitespace from the block's first byte on
  // Bit k of longRun is set where byte k is digit number kMaxDigits + 1 of a run of digits.
  std::uint64_t longRun = block.digits & block.digits << 1;  // runs of two
  longRun &= longRun << 2;                                   // of four
  if constexpr (kMaxDigits == 8) longRun &= longRun << 4;    // of eight
  longRun &= block.digits << kMaxDigits;
  known &= (longRun & (~longRun + 1)) - 1;
  const std::uint64_t digits = block.digits & known;
  const std::uint64_t spaces = known & ~digits;
  return {digits, spaces, spaces & digits << 1};
}

// Keeps at most the first left ends of a block's numbers, where left is what remains of the
// row, and returns how many ends it kept.
inline std::size_t keepRowEnds(std::uint64_t* ends, std::size_t left) {
  const auto all = static_cast<std::size_t>(std::popcount(*ends));
  if (all <= left) return all;
  // The row ends within the block: its last number ends at the left-th end.
  std::uint64_t last = *ends;
  for (std::size_t k = 1; k < left; ++k) last &= last - 1;
  last &= ~(last - 1);
  *ends &= (last << 1) - 1;
  return left;
}

// Does takePlainNumbers with the given classifier, one block of text at a time, and parses each
// number with one load of the kMaxDigits bytes before its end. A block starts where a number or
// whitespace starts: where the text starts, or after the whitespace that ended the last number
// of the block before. The k-th end of a block closes the number of its k-th start.
template <int kMaxDigits, TextBlock (*classify)(const unsigned char*)>
std::size_t takeBlockNumbers(const TextWindow& text, Sample* samples, std::size_t count,
                             const unsigned char** stop) {
  const unsigned char* const end = text.end;
  const unsigned char* p = text.start;
  *stop = p;
  std::size_t i = 0;
  if (p - text.readable < kMaxDigits) return 0;
  while (end - p >= kTextBlockBytes && i < count) {
    const BlockNumbers numbers = findBlockNumbers<kMaxDigits>(classify(p));
    std::uint64_t ends = numbers.ends;
    if (ends == 0) break;
    const std::size_t used = kTextBlockBytes - static_cast<std::size_t>(std::countl_zero(ends));
    // Where no whitespace byte up to the last end follows another or starts the block, each
    // number starts right after the whitespace of the one before. A number takes two bytes at
    // least, so while the row has room for half a block more, the ends need not be counted.
    const std::uint64_t doubled = numbers.spaces & (numbers.spaces << 1 | 1);
    const bool fast = (doubled & ~std::uint64_t{0} >> (kTextBlockBytes - used)) == 0 &&
                      count - i >= kTextBlockBytes / 2;
    const unsigned char* const next = p + used;
    if (fast) {
      unsigned begin = 0;
      do {
        const unsigned at = lowestBitIndex(ends);
        samples[i++] = parseDigitsBefore<kMaxDigits>(p + at, at - begin);
        begin = at + 1;
        ends &= ends - 1;
      } while (ends != 0);
      p = next;
    } else {
      std::uint64_t starts = numbers.digits & ~(numbers.digits << 1);
      unsigned at;
      do {
        const unsigned begin = lowestBitIndex(starts);
        at = lowestBitIndex(ends);
        samples[i++] = parseDigitsBefore<kMaxDigits>(p + at, at - begin);
        starts &= starts - 1;
        ends &= ends - 1;
      } while (ends != 0 && i < count);
      p += at + 1;  // the end of the block, or of the row
    }
  }
  *stop = p;
  return i;
}

// Does takePlainDigits with the given classifier.
template <TextBlock (*classify)(const unsigned char*)>
std::size_t takeDigitBlocks(const unsigned char* p, const unsigned char* end, std::uint8_t* digits,
                            std::size_t* taken, std::size_t count) {
  const unsigned char* const start = p;
  while (*taken < count && end - p >= kTextBlockBytes) {
    const TextBlock block = classify(p);
    if ((block.digits | block.spaces) != ~std::uint64_t{0}) break;
    p += takeBlockDigits(p, block, digits, taken, count);
  }
  return static_cast<std::size_t>(p - start);
}

// Puts the plain-text kernels of a level into the table, given its classifier of numbers ('0' to
// '9') and its classifier of bits ('0' and '1').
template <TextBlock (*numbers)(const unsigned char*), TextBlock (*bits)(const unsigned char*)>
void installTextKernels(KernelTable& table) {
  table.classifyText = numbers;
  table.classifyBitText = bits;
  table.takePlainNumbers4 = takeBlockNumbers<4, numbers>;
  table.takePlainNumbers8 = takeBlockNumbers<8, numbers>;
  table.takePlainDigits = takeDigitBlocks<bits>;
}

}  // namespace kernels
