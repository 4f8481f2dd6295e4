// The x86 variants of the kernels for processors with AVX-512 VBMI and VBMI2: byte maps are
// looked up 64 bytes at a time with byte permutes, for one map or a map for each channel; the
// brightness is computed for sixteen 8-bit pixels at a time; and the numbers of a block of plain
// text are gathered with byte permutes.

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "kernels/kernels.h"
#include "kernels/variants.h"
#include "kernels/x86.h"
#include "kernels/x86_avx512_text.h"

namespace kernels {

// Writes the values of the n numbers (at most 32) of the block at p whose starts and ends (the
// whitespace after them) are the set bits of starts and ends. Each number of at most kMaxDigits
// digits is gathered into a slot of kMaxDigits bytes, right-aligned, by a byte permute of the
// block, and the slots of a vector are combined by multiply-adds: pairs of digits, then pairs of
// pairs, then, for eight digits, pairs of quadruples.
template <int kMaxDigits>
KERNELS_AVX512VBMI void parseBlockNumbersVbmi(const unsigned char* p, std::uint64_t starts,
                                              std::uint64_t ends, std::size_t n, Sample* out) {
  constexpr int kPerVector = 64 / kMaxDigits;
  // A mask with every lane set, for the masked forms of the instructions. The unmasked forms
  // start from an undefined vector, which g++ 12 reports as a variable used uninitialised.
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
    // Place j of a slot holds the digit kMaxDigits - j places before the end, if the number has
    // that many digits.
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

template void parseBlockNumbersVbmi<4>(const unsigned char* p, std::uint64_t starts,
                                       std::uint64_t ends, std::size_t n, Sample* out);
template void parseBlockNumbersVbmi<8>(const unsigned char* p, std::uint64_t starts,
                                       std::uint64_t ends, std::size_t n, Sample* out);

namespace {

// A byte map in four quarters of 64 entries, for the byte permutes of AVX-512 VBMI, each of
// which looks up 64 bytes in 128 entries at once.
struct WideMap {
  __m512i quarter[4];
};

KERNELS_AVX512VBMI void loadWideMap(const ByteMap& map, WideMap* wide) {
  for (int q = 0; q < 4; ++q) wide->quarter[q] = _mm512_loadu_si512(map.entries + 64 * q);
}

// Returns the 64 bytes of the vector looked up in the map: the low seven bits of each byte pick
// an entry in the lower and in the upper half, and its high bit picks the half.
KERNELS_AVX512VBMI inline __m512i lookUpWide(const WideMap& map, __m512i v) {
  __m512i low = _mm512_permutex2var_epi8(map.quarter[0], v, map.quarter[1]);
  __m512i high = _mm512_permutex2var_epi8(map.quarter[2], v, map.quarter[3]);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high);
}

KERNELS_AVX512VBMI std::size_t mapByteVectorsVbmi(const ByteMap& map, const std::uint8_t* from,
                                                  std::size_t n, std::uint8_t* to) {
  WideMap wide;
  loadWideMap(map, &wide);
  std::size_t done = 0;
  for (; done + 64 <= n; done += 64) {
    __m512i v = _mm512_loadu_si512(from + done);
    _mm512_storeu_si512(to + done, lookUpWide(wide, v));
  }
  return done;
}

// Does what mapByteChannelsAvx2 does, 64 bytes at a time, with the masks in mask registers.
KERNELS_AVX512VBMI std::size_t mapChannelMasksVbmi(const ByteMap* const channelMap[kMaxPixelDepth],
                                                   int depth, const std::uint8_t* from,
                                                   std::size_t n, std::uint8_t* to) {
  const ChannelMasks found = findChannelMasks(channelMap, depth);
  const int mapCount = found.count;
  WideMap maps[kMaxPixelDepth];
  for (int m = 0; m < mapCount; ++m) loadWideMap(*found.map[m], &maps[m]);
  const int step = 64 % depth;
  int phase = 0;
  std::size_t done = 0;
  for (; done + 64 <= n; done += 64) {
    __m512i v = _mm512_loadu_si512(from + done);
    __m512i result = v;  // the bytes of channels without a map stay as they are
    for (int m = 0; m < mapCount; ++m) {
      result = _mm512_mask_blend_epi8(found.bits[m][phase], result, lookUpWide(maps[m], v));
    }
    _mm512_storeu_si512(to + done, result);
    phase += step;
    if (phase >= depth) phase -= depth;
  }
  return done;
}
// Returns one channel of the four three-byte pixels in each 128-bit lane, each sample in the low
// byte of a 32-bit lane.
KERNELS_AVX512VBMI inline __m512i wideChannelLanes(__m512i bytes, int channel) {
  const char k = static_cast<char>(channel);
  return _mm512_shuffle_epi8(
      bytes,
      _mm512_maskz_broadcast_i32x4(0xffff, _mm_setr_epi8(k, -1, -1, -1, k + 3, -1, -1, -1, k + 6,
                                                         -1, -1, -1, k + 9, -1, -1, -1)));
}

// Returns the brightness of the sixteen three-byte pixels at p as sixteen bytes; p must have 64
// bytes to read. It does what eightBrightness does with AVX-512, with a 128-bit lane for each
// four pixels, which a byte permute puts in place.
KERNELS_AVX512VBMI inline __m128i sixteenBrightness(const std::uint8_t* p, bool brightmax) {
  alignas(64) static constexpr auto kLanes = [] {
    std::array<std::uint8_t, 64> lanes{};
    for (int k = 0; k < 4; ++k) {
      for (int j = 0; j < 16; ++j) lanes[16 * k + j] = static_cast<std::uint8_t>(12 * k + j);
    }
    return lanes;
  }();
  constexpr __mmask64 kAll = ~__mmask64{0};  // masked forms: see x86_avx512bw.cpp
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
      // One of the sums is a multiple of 10000, so all sixteen pixels are computed in doubles.
      alignas(64) std::int32_t exact[16];
      for (int q = 0; q < 4; ++q) weighFourInDoubles3(p + 12 * q, exact + 4 * q);
      brightness = _mm512_loadu_si512(exact);
    }
  }
  return _mm512_maskz_cvtepi32_epi8(0xffff, brightness);
}

// Computes the brightness of 8-bit colour pixels of three bytes, sixteen at a time. Returns how
// many pixels it did (a multiple of sixteen); the caller does the rest.
KERNELS_AVX512VBMI int computeByteBrightnessVbmi(const std::uint8_t* samples, int count,
                                                 std::size_t readable, bool brightmax,
                                                 std::uint8_t* brightness) {
  int done = 0;
  for (; done + 16 <= count && 3 * static_cast<std::size_t>(done) + 64 <= readable; done += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(brightness + done),
                     sixteenBrightness(samples + 3 * done, brightmax));
  }
  return done;
}

// Returns the brightness of the sixteen 16-bit colour pixels at p (96 bytes), one in each 32-bit
// lane. It does what eightWordBrightness in kernels/x86_avx2_brightness.cpp does, with AVX-512,
// whose byte permutes take the red and green of each pixel, and its blue, straight into the
// pixel's lane.
KERNELS_AVX512VBMI inline __m512i sixteenWordBrightness(const std::uint8_t* p) {
  alignas(64) static constexpr auto kTake = [] {
    // Lane j: red and green of pixel j as little-endian 16-bit numbers, and then its blue with
    // two bytes that the mask below clears.
    std::array<std::array<std::uint8_t, 64>, 2> take{};
    for (int j = 0; j < 16; ++j) {
      const int at = 6 * j;
      const int redGreen[4] = {at + 1, at, at + 3, at + 2};
      const int blue[4] = {at + 5, at + 4, 0, 0};
      for (int k = 0; k < 4; ++k) {
        take[0][4 * j + k] = static_cast<std::uint8_t>(redGreen[k]);
        take[1][4 * j + k] = static_cast<std::uint8_t>(blue[k]);
      }
    }
    return take;
  }();
  constexpr __mmask64 kAll = ~__mmask64{0};  // masked forms: see parseBlockNumbersVbmi
  constexpr __mmask64 kBlueBytes = 0x3333333333333333;
  const __m512i low = _mm512_loadu_si512(p);
  const __m512i high = _mm512_maskz_loadu_epi8(0xffffffff, p + 64);
  const __m512i flip = _mm512_set1_epi16(static_cast<short>(0x8000));
  const __m512i redGreen = _mm512_xor_si512(
      _mm512_maskz_permutex2var_epi8(kAll, low, _mm512_load_si512(kTake[0].data()), high), flip);
  const __m512i blue = _mm512_xor_si512(
      _mm512_maskz_permutex2var_epi8(kBlueBytes, low, _mm512_load_si512(kTake[1].data()), high),
      flip);
  const __m512i sum = _mm512_add_epi32(
      _mm512_add_epi32(
          _mm512_madd_epi16(redGreen, _mm512_set1_epi32(kRedWeight10k | kGreenWeight10k << 16)),
          _mm512_madd_epi16(blue, _mm512_set1_epi32(kBlueWeight10k))),
      _mm512_set1_epi32(32768 * 10000));
  const __m512i magic = _mm512_set1_epi32(static_cast<int>(kTenThousandth));
  constexpr __mmask8 kAll64 = 0xff;
  auto quotientOf = [&](__m512i lowHalves) KERNELS_AVX512VBMI {
    return _mm512_maskz_srli_epi64(kAll64, _mm512_maskz_mul_epu32(kAll64, lowHalves, magic),
                                   kTenThousandthShift);
  };
  const __m512i even = quotientOf(sum);
  const __m512i odd = quotientOf(_mm512_maskz_srli_epi64(kAll64, sum, 32));
  const __m512i quotient =
      _mm512_mask_blend_epi32(0xaaaa, even, _mm512_maskz_slli_epi64(kAll64, odd, 32));
  if (_mm512_cmpeq_epi32_mask(_mm512_mullo_epi32(quotient, _mm512_set1_epi32(10000)), sum) != 0) {
    // One of the sums is a multiple of 10000, so all sixteen pixels are computed in doubles.
    alignas(64) Sample exact[16];
    weighWordColoursPlain(p, 16, exact);
    return _mm512_load_si512(exact);
  }
  return quotient;
}

KERNELS_AVX512VBMI void weighWordColoursVbmi(const std::uint8_t* words, int count,
                                             Sample* brightness) {
  int done = 0;
  for (; done + 16 <= count; done += 16) {
    _mm512_storeu_si512(brightness + done, sixteenWordBrightness(words + 6 * done));
  }
  weighWordColoursAvx2(words + 6 * done, count - done, brightness + done);
}

KERNELS_AVX512VBMI void mapByteChannelsVbmi(const ByteMap* const channelMap[kMaxPixelDepth],
                                            int depth, int firstChannel, const std::uint8_t* from,
                                            std::size_t n, std::uint8_t* to) {
  if (hasOneMap(channelMap, depth)) {
    mapBytesBy64<mapByteVectorsVbmi>(*channelMap[0], from, n, to);
    return;
  }
  mapChannelsAroundPixels(
      channelMap, depth, firstChannel, from, n, to,
      [](const ByteMap* const maps[kMaxPixelDepth], int d, const std::uint8_t* in, std::size_t m,
         std::uint8_t* out) -> std::size_t {
        if (m >= 64) return mapChannelMasksVbmi(maps, d, in, m, out);
        return mapChannelVectorsAvx2(maps, d, in, m, out);
      });
}

KERNELS_AVX512VBMI void weighByteColoursVbmi(const std::uint8_t* samples, int count, int depth,
                                             bool brightmax, std::uint8_t* brightness,
                                             std::size_t readable) {
  const int done =
      depth == 3 ? computeByteBrightnessVbmi(samples, count, readable, brightmax, brightness) : 0;
  weighByteColoursAvx2(samples + depth * done, count - done, depth, brightmax, brightness + done,
                       readable - static_cast<std::size_t>(depth) * static_cast<std::size_t>(done));
}

}  // namespace

void installX86Avx512VbmiKernels(KernelTable& table) {
  table.takePlainNumbers4 = takeBlockNumbersAvx512<4, true>;
  table.takePlainNumbers8 = takeBlockNumbersAvx512<8, true>;
  table.mapBytes = mapBytesBy64<mapByteVectorsVbmi>;
  table.mapByteChannels = mapByteChannelsVbmi;
  table.weighByteColours = weighByteColoursVbmi;
  table.weighWordColours = weighWordColoursVbmi;
}

}  // namespace kernels
