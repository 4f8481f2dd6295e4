// The brightness kernels of the AVX2 level. They weigh eight 8-bit colour pixels at a time in
// integers and single precision, checked against the doubles where the two could differ, and
// four wider pixels at a time in doubles, with the same operations as the plain variant.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "kernels/kernels.h"
#include "kernels/variants.h"
#include "kernels/x86.h"

namespace kernels {

namespace {

// The kernels take pixels of kStride bytes, with red, green and blue first: 3 for PPM, and 4
// for PAM with alpha, whose last byte they skip.

// Returns one channel of four pixels, each sample in the low byte of a 32-bit lane, from 16 bytes
// that start with the pixels: byte k of pixel j is byte kStride * j + k.
template <int kStride>
KERNELS_AVX2 inline __m256i channelLanes(__m256i bytes, int channel) {
  const char k = static_cast<char>(channel);
  constexpr char s = kStride;
  const __m256i take = _mm256_setr_epi8(k, -1, -1, -1, k + s, -1, -1, -1, k + 2 * s, -1, -1, -1,
                                        k + 3 * s, -1, -1, -1, k, -1, -1, -1, k + s, -1, -1, -1,
                                        k + 2 * s, -1, -1, -1, k + 3 * s, -1, -1, -1);
  return _mm256_shuffle_epi8(bytes, take);
}

// Returns one channel of four pixels as 64-bit lanes that hold exact doubles. With the bits of
// 2^52 set above it, a sample v reads as the double 2^52 + v, from which 2^52 is subtracted.
template <int kStride>
KERNELS_AVX2 inline __m256d channelDoubles(__m256i fourPixelsTwice, int channel) {
  const char k = static_cast<char>(channel);
  constexpr char s = kStride;
  const __m256i take =
      _mm256_setr_epi8(k, -1, -1, -1, -1, -1, -1, -1, k + s, -1, -1, -1, -1, -1, -1, -1, k + 2 * s,
                       -1, -1, -1, -1, -1, -1, -1, k + 3 * s, -1, -1, -1, -1, -1, -1, -1);
  __m256i lanes = _mm256_or_si256(_mm256_shuffle_epi8(fourPixelsTwice, take),
                                  _mm256_set1_epi64x(0x4330000000000000));
  return _mm256_sub_pd(_mm256_castsi256_pd(lanes), _mm256_set1_pd(4503599627370496.0));
}

// Returns the weighted sum of four pixels at p (reading 16 bytes) in double precision, computed
// with the operations of pixelBrightness in the same order and truncated.
template <int kStride>
KERNELS_AVX2 inline __m128i fourWeightedInDoubles(const std::uint8_t* p) {
  __m256i bytes = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  __m256d sum = _mm256_add_pd(
      _mm256_add_pd(_mm256_mul_pd(channelDoubles<kStride>(bytes, 0), _mm256_set1_pd(kRedWeight)),
                    _mm256_mul_pd(channelDoubles<kStride>(bytes, 1), _mm256_set1_pd(kGreenWeight))),
      _mm256_mul_pd(channelDoubles<kStride>(bytes, 2), _mm256_set1_pd(kBlueWeight)));
  return _mm256_cvttpd_epi32(sum);
}

// The number of bytes that eightBrightness reads from its pointer: the 24 bytes of eight
// three-byte pixels and four more, or the 32 bytes of eight four-byte pixels.
template <int kStride>
constexpr std::size_t kEightPixelReach = 4 * kStride + 16;

// Returns the brightness of the eight pixels at p, one in each 32-bit lane; p must have
// kEightPixelReach bytes to read.
//
// The weighted sum runs in integers and single precision, eight pixels in a vector where doubles
// fit only four, with fewer and cheaper operations. For 8-bit samples s = 2989 r + 5866 g + 1145 b
// is exact in 32 bits, and the float product s * 1e-4f truncates to s / 10000 rounded down for
// every s up to 255 * 10000 (a check of all of them shows it). The double sum of pixelBrightness
// truncates to that same value except for 68 colours, all with s a multiple of 10000, where it
// falls just below and truncates to one less. So eight pixels none of which has a multiple take
// this result, and the others are worked out in doubles.
template <int kStride>
KERNELS_AVX2 inline __m256i eightBrightness(const std::uint8_t* p, bool brightmax) {
  __m256i bytes = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 4 * kStride),
                                      reinterpret_cast<const __m128i*>(p));
  if (brightmax) {
    return _mm256_max_epu8(
        _mm256_max_epu8(channelLanes<kStride>(bytes, 0), channelLanes<kStride>(bytes, 1)),
        channelLanes<kStride>(bytes, 2));
  }
  // Red and green of each pixel become a pair of 16-bit numbers, and blue a pair with a zero, so
  // that one multiply-add for each pair weighs and sums them.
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
  // The brightness times 10000, by a 16-bit multiply-add, which suffices because the brightness
  // is below 2^15. Where it equals the sum, the sum is a multiple of 10000.
  __m256i whole = _mm256_madd_epi16(brightness, _mm256_set1_epi32(10000));
  __m256i multiple = _mm256_cmpeq_epi32(whole, sum);
  if (_mm256_testz_si256(multiple, multiple)) return brightness;
  return _mm256_set_m128i(fourWeightedInDoubles<kStride>(p + 4 * kStride),
                          fourWeightedInDoubles<kStride>(p));
}

// Stores the low bytes of the eight lanes at the given address.
KERNELS_AVX2 inline void storeEightBytes(__m256i lanes, std::uint8_t* to) {
  const __m256i lowBytes =
      _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12, -1,
                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(lanes, lowBytes),
                                               _mm256_setr_epi32(0, 4, 1, 1, 1, 1, 1, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm256_castsi256_si128(packed));
}
// Computes the brightness of 8-bit colour pixels of kStride bytes, eight at a time. Returns how
// many pixels it did (a multiple of eight); the caller does the rest.
template <int kStride>
KERNELS_AVX2 int computeByteBrightnessAvx2(const std::uint8_t* samples, int count,
                                           std::size_t readable, bool brightmax,
                                           std::uint8_t* brightness) {
  int done = 0;
  for (; done + 8 <= count &&
         kStride * static_cast<std::size_t>(done) + kEightPixelReach<kStride> <= readable;
       done += 8) {
    storeEightBytes(eightBrightness<kStride>(samples + kStride * done, brightmax),
                    brightness + done);
  }
  return done;
}

// Returns one channel of four pixels of kStride samples at p, as exact doubles.
template <int kStride>
KERNELS_AVX2 inline __m256d wideChannel(const Sample* p, int c) {
  return _mm256_cvtepi32_pd(_mm_setr_epi32(static_cast<int>(p[c]), static_cast<int>(p[kStride + c]),
                                           static_cast<int>(p[2 * kStride + c]),
                                           static_cast<int>(p[3 * kStride + c])));
}

// Computes the weighted brightness of colour pixels with a maxval above 255 and kStride samples
// in each pixel, four at a time in doubles, with the operations of pixelBrightness in the same
// order. Returns how many pixels it did (a multiple of four); the caller does the rest.
template <int kStride>
KERNELS_AVX2 int computeWideBrightnessAvx2(const Sample* samples, int count, Sample* brightness) {
  const __m256d red = _mm256_set1_pd(kRedWeight);
  const __m256d green = _mm256_set1_pd(kGreenWeight);
  const __m256d blue = _mm256_set1_pd(kBlueWeight);
  int done = 0;
  for (; done + 4 <= count; done += 4) {
    const Sample* p = samples + kStride * done;
    __m256d sum = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(wideChannel<kStride>(p, 0), red),
                                              _mm256_mul_pd(wideChannel<kStride>(p, 1), green)),
                                _mm256_mul_pd(wideChannel<kStride>(p, 2), blue));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(brightness + done), _mm256_cvttpd_epi32(sum));
  }
  return done;
}

// Computes the brightness of 16-bit colour pixels, eight at a time, in integers. The sum
// s = 2989 r + 5866 g + 1145 b is exact in 32 bits, and the double sum of pixelBrightness lies
// within 1e-10 of s / 10000 (each of its few roundings is below 2^-37 at these magnitudes), so it
// truncates to s / 10000 rounded down, except perhaps where s is a multiple of 10000 and the
// double falls just below it: eight pixels that hold such a sum are worked out in doubles.
//
// Multiply-adds take signed 16-bit numbers: each sample v enters as v - 32768 (its top bit
// flipped), and 32768 * 10000 is added back. The quotient by 10000 is the top of a 64-bit
// product: s * 3518437209 / 2^45, which is exact for every s below 2^32.
constexpr int kWordPixelBytes = 6;

// Returns the brightness of the eight pixels at p in 32-bit lanes, reading 52 bytes from p.
KERNELS_AVX2 inline __m256i eightWordBrightness(const std::uint8_t* p) {
  // Two pixels in each half, bytes 0..11: red and green of each as a pair of little-endian
  // 16-bit numbers in a 32-bit lane, then blue with a zero beside it, each flipped to signed by
  // the xor below.
  const __m256i take = _mm256_setr_epi8(1, 0, 3, 2, 7, 6, 9, 8, 5, 4, -1, -1, 11, 10, -1, -1, 1, 0,
                                        3, 2, 7, 6, 9, 8, 5, 4, -1, -1, 11, 10, -1, -1);
  const __m256i flip = _mm256_set1_epi16(static_cast<short>(0x8000));
  const __m256i weights =
      _mm256_setr_epi16(kRedWeight10k, kGreenWeight10k, kRedWeight10k, kGreenWeight10k,
                        kBlueWeight10k, 0, kBlueWeight10k, 0, kRedWeight10k, kGreenWeight10k,
                        kRedWeight10k, kGreenWeight10k, kBlueWeight10k, 0, kBlueWeight10k, 0);
  auto weighFour = [&](const std::uint8_t* q) KERNELS_AVX2 {
    // Pixels 0 and 1 in the low half, 2 and 3 in the high half.
    const __m256i bytes = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(q + 12),
                                              reinterpret_cast<const __m128i*>(q));
    return _mm256_madd_epi16(_mm256_xor_si256(_mm256_shuffle_epi8(bytes, take), flip), weights);
  };
  const __m256i low = weighFour(p);        // red-green 0, 1, blue 0, 1 | the same of 2, 3
  const __m256i high = weighFour(p + 24);  // of pixels 4, 5 | 6, 7
  // The sums of pixels 0, 1, 4, 5 | 2, 3, 6, 7.
  const __m256i sum = _mm256_add_epi32(
      _mm256_add_epi32(_mm256_unpacklo_epi64(low, high), _mm256_unpackhi_epi64(low, high)),
      _mm256_set1_epi32(32768 * 10000));
  const __m256i magic = _mm256_set1_epi32(static_cast<int>(kTenThousandth));
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(sum, magic), kTenThousandthShift);
  const __m256i odd =
      _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(sum, 32), magic), kTenThousandthShift);
  const __m256i quotient = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xaa);
  const __m256i multiple =
      _mm256_cmpeq_epi32(_mm256_mullo_epi32(quotient, _mm256_set1_epi32(10000)), sum);
  if (!_mm256_testz_si256(multiple, multiple)) {
    alignas(32) Sample exact[8];
    weighWordColoursPlain(p, 8, exact);
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(exact));
  }
  return _mm256_permutevar8x32_epi32(quotient, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
}

}  // namespace

KERNELS_AVX2 void weighWordColoursAvx2(const std::uint8_t* words, int count, Sample* brightness) {
  // Eight pixels at a time, as long as the four bytes read past them belong to a ninth pixel.
  int done = 0;
  for (; done + 9 <= count; done += 8) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(brightness + done),
                        eightWordBrightness(words + kWordPixelBytes * done));
  }
  weighWordColoursPlain(words + kWordPixelBytes * done, count - done, brightness + done);
}

KERNELS_AVX2 void weighWideColoursAvx2(const Sample* samples, int count, int depth,
                                       Sample* brightness) {
  const int done = depth == 4 ? computeWideBrightnessAvx2<4>(samples, count, brightness)
                              : computeWideBrightnessAvx2<3>(samples, count, brightness);
  weighWideColoursPlain(samples + depth * done, count - done, depth, brightness + done);
}

KERNELS_AVX2 void weighByteColoursAvx2(const std::uint8_t* samples, int count, int depth,
                                       bool brightmax, std::uint8_t* brightness,
                                       std::size_t readable) {
  const int done =
      depth == 4 ? computeByteBrightnessAvx2<4>(samples, count, readable, brightmax, brightness)
                 : computeByteBrightnessAvx2<3>(samples, count, readable, brightmax, brightness);
  weighByteColoursPlain(
      samples + depth * done, count - done, depth, brightmax, brightness + done,
      readable - static_cast<std::size_t>(depth) * static_cast<std::size_t>(done));
}

KERNELS_AVX2 void weighFourInDoubles3(const std::uint8_t* p, std::int32_t* out) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), fourWeightedInDoubles<3>(p));
}

void installX86Avx2BrightnessKernels(KernelTable& table) {
  table.weighByteColours = weighByteColoursAvx2;
  table.weighWideColours = weighWideColoursAvx2;
  table.weighWordColours = weighWordColoursAvx2;
}

}  // namespace kernels
