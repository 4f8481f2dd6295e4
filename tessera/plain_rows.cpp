// Reading plain rows (P1, P2, P3): decimal text. Whole blocks of numbers are taken at once with
// the classifier of plain_text.h; anything unusual goes to a reader that checks byte by byte,
// which gives every message.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "image/cpu.h"
#include "image/image.h"
#include "tessera/plain_text.h"
#include "tessera/pnm.h"
#include "tessera/reader.h"
#include "tessera/stream.h"

namespace {

// Skips the whitespace before a plain sample; the end of the input there truncates the row.
inline void skipRasterSpace(TessStream* s) {
  for (;;) {
    while (s->cur < s->end && isPnmSpace(*s->cur)) ++s->cur;
    if (s->cur < s->end) return;
    if (!refillStream(s)) reportTruncatedRow(s);
  }
}

void readPlainPbmRow(TessStream* s, Sample* samples, std::size_t cols) {
  for (std::size_t i = 0; i < cols; ++i) {
    skipRasterSpace(s);
    // Whole runs of digits within the window are taken without further checks of its end.
    const unsigned char* p = s->cur;
    std::size_t run = std::min(cols - i, static_cast<std::size_t>(s->end - p));
    std::size_t k = 0;
    // '1' is black, sample 0; digits may follow each other without whitespace.
    for (; k < run && (p[k] == '0' || p[k] == '1'); ++k) samples[i + k] = p[k] == '0' ? 1u : 0u;
    s->cur = p + k;
    i += k;
    if (i == cols) break;
    if (s->cur < s->end && !isPnmSpace(*s->cur)) reportBadPlainCharacter(s, i, *s->cur);
    --i;  // the whitespace or the window's end is dealt with by the next round
  }
}

// Takes the plain PBM digits of the block at p (kTextBlockBytes bytes, nothing but digits and
// whitespace) into digits[*taken..], up to cols in all; returns the bytes of the block used: all
// of it, or up to the row's last digit.
std::size_t takeBlockDigits(const unsigned char* p, const TextBlock& block, std::uint8_t* digits,
                            std::size_t* taken, std::size_t cols) {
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

// Reads one plain sample of at most maxval, refilling the window as needed.
Sample readPlainSample(TessStream* s, std::size_t sampleIndex, Sample maxval) {
  skipRasterSpace(s);
  if (!isDigit(*s->cur)) reportBadPlainCharacter(s, sampleIndex, *s->cur);
  Sample value = 0;
  for (;;) {
    while (s->cur < s->end && isDigit(*s->cur)) {
      value = value * 10 + static_cast<Sample>(*s->cur - '0');
      ++s->cur;
      // Stopping here keeps the value far from overflowing, whatever the number of digits.
      if (value > maxval) {
        std::string shown = std::to_string(value) + (isDigit(peekByte(s)) ? "..." : "");
        reportSampleAboveMaxval(s, sampleIndex, shown);
      }
    }
    if (s->cur < s->end || !refillStream(s)) break;
  }
  int next = peekByte(s);
  if (next >= 0 && !isPnmSpace(next)) reportBadPlainCharacter(s, sampleIndex, next);
  return value;
}

// What the plain reader takes from a block of text: bit k stands for byte k of the block.
struct BlockNumbers {
  std::uint64_t digits;  // the digits of the numbers that may be taken
  std::uint64_t spaces;  // the whitespace among them
  std::uint64_t ends;    // the whitespace bytes that end a number
};

// The numbers of a block of kTextBlockBytes bytes, as classified, that may be taken: those
// before the first byte that is neither a digit nor whitespace and before any run of more than
// kMaxDigits digits, which end with a whitespace byte within the block. A number starts at a
// digit after a non-digit, so the block must not start within a number.
template <int kMaxDigits>
inline BlockNumbers findBlockNumbers(const TextBlock& block) {
  std::uint64_t known = block.digits | block.spaces;
  known &= ~(known + 1);  // the digits and whitespace from the block's first byte on
  // Bit k of longRun is set where byte k is the kMaxDigits+1-th of a run of digits.
  std::uint64_t longRun = block.digits & block.digits << 1;  // runs of two
  longRun &= longRun << 2;                                   // of four
  if constexpr (kMaxDigits == 8) longRun &= longRun << 4;    // of eight
  longRun &= block.digits << kMaxDigits;
  known &= (longRun & (~longRun + 1)) - 1;
  const std::uint64_t digits = block.digits & known;
  const std::uint64_t spaces = known & ~digits;
  return {digits, spaces, spaces & digits << 1};
}

// The end of taking samples[first..i) from blocks of text that end at p: when they are all at
// most maxval, the stream moves to p and i is returned; otherwise none is taken, the stream
// stays, *aboveMaxval is set and first is returned.
std::size_t commitTaken(TessStream* s, const unsigned char* p, const Sample* samples,
                        std::size_t first, std::size_t i, Sample maxval, bool* aboveMaxval) {
  // The samples are below 2^31, so maxval - sample has its top bit set exactly for those
  // above maxval; or-ing the differences vectorises.
  Sample differences = 0;
  for (std::size_t k = first; k < i; ++k) differences |= maxval - samples[k];
  if (differences >> 31 != 0) {
    *aboveMaxval = true;
    return first;
  }
  s->cur = p;
  return i;
}

// Takes plain samples into samples[i..count) straight from blocks of text, and returns the
// index of the first sample not taken; s->cur is left after the whitespace byte that ended the
// last number taken. A block is the kTextBlockBytes bytes at s->cur. It starts where a number
// or whitespace starts: where the raster starts, at the whitespace where readPlainSample
// stopped, or after the whitespace that ended the last number of the block before. The k-th
// end of a block closes the number of its k-th start; the digits are loaded from the
// kMaxDigits bytes before the end, which must lie in the window too. Everything not taken is
// left to readPlainSample. The samples are checked against maxval once they are all taken;
// when one is above it, none is taken, s->cur is left where it was and *aboveMaxval is set.
template <int kMaxDigits>
std::size_t takeBlockSamples(TessStream* s, Sample* samples, std::size_t i, std::size_t count,
                             Sample maxval, bool* aboveMaxval) {
  const unsigned char* const start = s->cur;
  const unsigned char* const end = s->end;
  const std::size_t first = i;
  const unsigned char* p = start;
  if (p - s->windowBase < kMaxDigits) return i;
  while (end - p >= kTextBlockBytes && i < count) {
    const BlockNumbers numbers = findBlockNumbers<kMaxDigits>(classifyText(p));
    std::uint64_t ends = numbers.ends;
    if (ends == 0) break;
    const std::size_t used = kTextBlockBytes - static_cast<std::size_t>(std::countl_zero(ends));
    // Where no whitespace byte up to the last end follows another or starts the block, each
    // number starts right after the whitespace of the one before. A number takes two bytes at
    // least, so with half a block of room left in the row the ends need not be counted.
    const std::uint64_t doubled = numbers.spaces & (numbers.spaces << 1 | 1);
    const bool fast = (doubled & ~std::uint64_t{0} >> (kTextBlockBytes - used)) == 0 &&
                      count - i >= kTextBlockBytes / 2;
    const unsigned char* const next = p + used;
    if (fast) {
      unsigned begin = 0;
      do {
        const unsigned stop = lowestBitIndex(ends);
        samples[i++] = parseDigitsBefore<kMaxDigits>(p + stop, stop - begin);
        begin = stop + 1;
        ends &= ends - 1;
      } while (ends != 0);
      p = next;
    } else {
      std::uint64_t starts = numbers.digits & ~(numbers.digits << 1);
      unsigned stop;
      do {
        const unsigned begin = lowestBitIndex(starts);
        stop = lowestBitIndex(ends);
        samples[i++] = parseDigitsBefore<kMaxDigits>(p + stop, stop - begin);
        starts &= starts - 1;
        ends &= ends - 1;
      } while (ends != 0 && i < count);
      p += stop + 1;  // the end of the block, or of the row
    }
  }
  return commitTaken(s, p, samples, first, i, maxval, aboveMaxval);
}

#if TESS_HAS_VECTOR_KERNELS
// Keeps, of the ends of a block's numbers, the first left at most (the rest of the row); returns
// how many are kept.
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

// The values of the numbers of the block at p, n of them (at most 32), whose starts and ends
// (the whitespace after them) are the set bits of starts and ends, into out. Each number of at
// most kMaxDigits digits is gathered into a slot of kMaxDigits bytes, right-aligned, with a byte
// permute of the block, and the slots of a vector are combined by multiply-adds: pairs of
// digits, then pairs of pairs, then, for eight, of quadruples.
template <int kMaxDigits>
TESS_AVX512VBMI void parseBlockNumbersVbmi(const unsigned char* p, std::uint64_t starts,
                                           std::uint64_t ends, std::size_t n, Sample* out) {
  constexpr int kPerVector = 64 / kMaxDigits;
  // The masked forms with every lane set: the plain ones start from an undefined vector, which
  // g++ 12 takes for a variable used uninitialised.
  constexpr __mmask64 kAll = ~__mmask64{0};
  alignas(64) static constexpr auto kPatterns = [] {
    std::array<std::array<std::uint8_t, 64>, 3> patterns{};
    for (int b = 0; b < 64; ++b) {
      patterns[0][b] = static_cast<std::uint8_t>(b);               // the byte positions
      patterns[1][b] = static_cast<std::uint8_t>(b / kMaxDigits);  // the slot of each byte
      patterns[2][b] = static_cast<std::uint8_t>(b % kMaxDigits);  // its place in the slot
    }
    return patterns;
  }();
  const __m512i block = _mm512_loadu_si512(p);
  const __m512i positions = _mm512_load_si512(kPatterns[0].data());
  const __m512i endPositions = _mm512_maskz_compress_epi8(ends, positions);
  const __m512i startPositions = _mm512_maskz_compress_epi8(starts, positions);
  const __m512i slots = _mm512_load_si512(kPatterns[1].data());
  const __m512i places = _mm512_load_si512(kPatterns[2].data());
  const __m512i width = _mm512_set1_epi8(kMaxDigits);
  for (std::size_t first = 0; first < n; first += kPerVector) {
    const __m512i number = _mm512_add_epi8(slots, _mm512_set1_epi8(static_cast<char>(first)));
    const __m512i end = _mm512_maskz_permutexvar_epi8(kAll, number, endPositions);
    const __m512i length =
        _mm512_sub_epi8(end, _mm512_maskz_permutexvar_epi8(kAll, number, startPositions));
    // Place j of a slot holds the digit kMaxDigits - j before the end, if the number has it.
    const __mmask64 held = _mm512_cmpge_epu8_mask(_mm512_add_epi8(places, length), width);
    const __m512i at = _mm512_sub_epi8(_mm512_add_epi8(end, places), width);
    const __m512i digits = _mm512_maskz_sub_epi8(
        held, _mm512_maskz_permutexvar_epi8(kAll, at, block), _mm512_set1_epi8('0'));
    const __m512i pairs = _mm512_maddubs_epi16(digits, _mm512_set1_epi16(0x010a));
    __m512i values = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00010064));
    const std::size_t left = std::min<std::size_t>(kPerVector, n - first);
    if constexpr (kMaxDigits == 4) {
      _mm512_mask_storeu_epi32(out + first, static_cast<__mmask16>((1u << left) - 1), values);
    } else {
      values = _mm512_mullo_epi32(values, _mm512_set1_epi64(std::int64_t{1} << 32 | 10000));
      values = _mm512_add_epi64(_mm512_maskz_srli_epi64(0xff, values, 32),
                                _mm512_and_si512(values, _mm512_set1_epi64(0xffffffff)));
      _mm256_mask_storeu_epi32(out + first, static_cast<__mmask8>((1u << left) - 1),
                               _mm512_maskz_cvtepi64_epi32(0xff, values));
    }
  }
}

// The masked forms of the instructions below with every lane set: the plain ones start from an
// undefined vector, which g++ 12 takes for a variable used uninitialised.
constexpr __mmask16 kAllDoubleWords = 0xffff;

// One doubling of the digits that sums holds for each byte: from the value of the last kSpan
// digits (or fewer, the whole run) of the run that ends at each byte, to that of the last
// 2 * kSpan: where the run has kSpan digits at least (the bits of longEnough), the value of the
// kSpan before them, scaled by 10^kSpan, is added. before holds the sums of the 16 bytes before.
template <int kSpan>
TESS_AVX512BW inline __m512i joinDigits(__m512i sums, __m512i before, __mmask16 longEnough) {
  constexpr int kScale = kSpan == 1 ? 10 : kSpan == 2 ? 100 : 10000;
  const __m512i earlier = _mm512_maskz_alignr_epi32(kAllDoubleWords, sums, before, 16 - kSpan);
  return _mm512_mask_add_epi32(
      sums, longEnough, sums,
      _mm512_maskz_mullo_epi32(kAllDoubleWords, earlier, _mm512_set1_epi32(kScale)));
}

// The values of the numbers of the block at p whose ends (the whitespace after them) are the set
// bits of ends, into out, with 512-bit vectors of double words and no byte permutes. Each byte
// becomes a double word, the value of its digit (0 where digits has no bit); doublings then give
// each digit the value of the run up to it, at most kMaxDigits digits, which at the last digit
// of a number is the number; those are compressed into out, 16 bytes at a time.
template <int kMaxDigits>
TESS_AVX512BW void parseBlockNumbersAvx512(const unsigned char* p, std::uint64_t digits,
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

// takeBlockSamples with the numbers of each block parsed all at once: with the byte permutes of
// VBMI when kBytePermutes (which the processor must have; that kernel is called out of line),
// otherwise with double words.
template <int kMaxDigits, bool kBytePermutes>
TESS_AVX512BW std::size_t takeBlockSamplesAvx512(TessStream* s, Sample* samples, std::size_t i,
                                                 std::size_t count, Sample maxval,
                                                 bool* aboveMaxval) {
  const unsigned char* const end = s->end;
  const std::size_t first = i;
  const unsigned char* p = s->cur;
  while (end - p >= kTextBlockBytes && i < count) {
    const BlockNumbers numbers = findBlockNumbers<kMaxDigits>(classifyTextAvx512(p));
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
  return commitTaken(s, p, samples, first, i, maxval, aboveMaxval);
}
#endif

// Reads count plain samples: as many as possible from blocks of text, the others one by one
// with every check. Once the samples taken from blocks hold one above maxval, the rest of the
// row is read one by one, which reports it (or a fault before it).
template <int kMaxDigits>
void readPlainNumbers(TessStream* s, Sample* samples, std::size_t count, Sample maxval) {
  bool aboveMaxval = false;
  std::size_t i = 0;
  for (;;) {
    if (!aboveMaxval) {
#if TESS_HAS_VECTOR_KERNELS
      if (useAvx512Bw()) {
        i = useAvx512Vbmi() ? takeBlockSamplesAvx512<kMaxDigits, true>(s, samples, i, count, maxval,
                                                                       &aboveMaxval)
                            : takeBlockSamplesAvx512<kMaxDigits, false>(s, samples, i, count,
                                                                        maxval, &aboveMaxval);
      } else
#endif
      {
        i = takeBlockSamples<kMaxDigits>(s, samples, i, count, maxval, &aboveMaxval);
      }
    }
    if (i == count) return;
    samples[i] = readPlainSample(s, i, maxval);
    ++i;
  }
}

}  // namespace

void readPlainSamples(TessStream* s, Sample* samples, const ImageHeader& image) {
  if (isBitmapFormat(image.format)) {
    readPlainPbmRow(s, samples, static_cast<std::size_t>(image.cols));
    return;
  }
  const std::size_t count = rowSampleCount(image);
  // Four digits are enough for every number up to 9999 without leading zeros.
  if (image.maxval <= 9999) {
    readPlainNumbers<4>(s, samples, count, image.maxval);
  } else {
    readPlainNumbers<8>(s, samples, count, image.maxval);
  }
}

const std::uint8_t* tessReadDigitRow(TessStream* s, std::uint8_t* scratch,
                                     const ImageHeader& image) {
  if (!hasPlainBits(image)) {
    tessError("internal error: format code 0x%04x has no rows of digits", image.format);
  }
  const auto cols = static_cast<std::size_t>(image.cols);
  std::size_t taken = 0;
  while (taken < cols) {
    // Whole blocks of digits and whitespace at a time, while the window holds one.
    while (taken < cols && s->end - s->cur >= kTextBlockBytes) {
      const TextBlock block = classifyBitText(s->cur);
      if ((block.digits | block.spaces) != ~std::uint64_t{0}) break;
      s->cur += takeBlockDigits(s->cur, block, scratch, &taken, cols);
    }
    // Byte by byte up to the window's end or the byte that stopped the blocks, which names the
    // fault if it is one.
    const unsigned char* stop = s->cur + std::min<std::ptrdiff_t>(kTextBlockBytes, s->end - s->cur);
    for (; taken < cols && s->cur < stop; ++s->cur) {
      const unsigned char c = *s->cur;
      if (c == '0' || c == '1') {
        scratch[taken++] = c;
      } else if (!isPnmSpace(c)) {
        reportBadPlainCharacter(s, taken, c);
      }
    }
    if (taken < cols && s->cur == s->end && !refillStream(s)) reportTruncatedRow(s);
  }
  ++s->rowsRead;
  return scratch;
}
