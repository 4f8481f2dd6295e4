// The brightness of rows of pixels: the weight tables, and the kernels that take a whole block
// of pixels at once, eight at a time with AVX2 for 8-bit colour.

#include "stretch/brightness.h"

#include <cstdint>

#include "image/cpu.h"
#include "image/image.h"
#include "stretch/brightness_avx2.h"

const WeightTables& weightTables() {
  static const WeightTables tables = [] {
    WeightTables t{};
    for (Sample v = 0; v < kWeightTableSize; ++v) {
      t.red[v] = static_cast<double>(v) * kRedWeight;
      t.green[v] = static_cast<double>(v) * kGreenWeight;
      t.blue[v] = static_cast<double>(v) * kBlueWeight;
    }
    return t;
  }();
  return tables;
}

namespace {

#if TESS_HAS_VECTOR_KERNELS
// The brightness of 8-bit colour pixels of kStride bytes, eight at a time. Returns how many
// pixels it did (a multiple of eight); the caller does the rest.
template <int kStride>
TESS_AVX2 int computeByteBrightnessAvx2(const std::uint8_t* samples, int count,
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

// The brightness of 8-bit colour pixels of three bytes, sixteen at a time. Returns how many
// pixels it did (a multiple of sixteen); the caller does the rest.
TESS_AVX512VBMI int computeByteBrightnessVbmi(const std::uint8_t* samples, int count,
                                              std::size_t readable, bool brightmax,
                                              std::uint8_t* brightness) {
  int done = 0;
  for (; done + 16 <= count && 3 * static_cast<std::size_t>(done) + 64 <= readable; done += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(brightness + done),
                     sixteenBrightness(samples + 3 * done, brightmax));
  }
  return done;
}

// One channel of four pixels of kStride samples from p, as exact doubles.
template <int kStride>
TESS_AVX2 inline __m256d wideChannel(const Sample* p, int c) {
  return _mm256_cvtepi32_pd(_mm_setr_epi32(static_cast<int>(p[c]), static_cast<int>(p[kStride + c]),
                                           static_cast<int>(p[2 * kStride + c]),
                                           static_cast<int>(p[3 * kStride + c])));
}

// The weighted brightness of colour pixels of samples above 255, kStride samples a pixel, four
// at a time in doubles with the operations of pixelBrightness in its order. Returns how many
// pixels it did (a multiple of four); the caller does the rest.
template <int kStride>
TESS_AVX2 int computeWideBrightnessAvx2(const Sample* samples, int count, Sample* brightness) {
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
#endif

}  // namespace

void computeByteBrightness(const std::uint8_t* samples, int count, int depth, bool brightmax,
                           std::uint8_t* brightness, std::size_t readable) {
  int done = 0;
#if TESS_HAS_VECTOR_KERNELS
  if (depth == 3 && useAvx512Vbmi()) {
    done = computeByteBrightnessVbmi(samples, count, readable, brightmax, brightness);
  }
  if (useAvx2()) {
    done = depth == 4
               ? computeByteBrightnessAvx2<4>(samples, count, readable, brightmax, brightness)
               : done + computeByteBrightnessAvx2<3>(samples + 3 * done, count - done,
                                                     readable - 3 * static_cast<std::size_t>(done),
                                                     brightmax, brightness + done);
  }
#endif
  const ImageHeader image{count, 1, 255, depth == 4 ? kPam : kRawPpm,
                          depth == 4 ? TupleType::rgbAlpha : TupleType::none};
  visitBrightness(
      samples + depth * done, count - done, image, brightmax,
      [brightness = brightness + done](const std::uint8_t* p, int n, auto step, auto brightnessOf) {
        for (int i = 0; i < n; ++i) {
          brightness[i] = static_cast<std::uint8_t>(brightnessOf(p + i * step));
        }
      });
}

void computeBrightness(const Sample* samples, int count, const ImageHeader& image, bool brightmax,
                       Sample* brightness) {
#if TESS_HAS_VECTOR_KERNELS
  if (isColorImage(image) && !brightmax && image.maxval >= kWeightTableSize && useAvx2()) {
    const int step = pixelDepth(image);
    const int done = step == 4 ? computeWideBrightnessAvx2<4>(samples, count, brightness)
                               : computeWideBrightnessAvx2<3>(samples, count, brightness);
    samples += step * done;
    brightness += done;
    count -= done;
  }
#endif
  visitBrightness(samples, count, image, brightmax,
                  [brightness](const Sample* p, int n, auto step, auto brightnessOf) {
#pragma GCC unroll 4
                    for (int i = 0; i < n; ++i) brightness[i] = brightnessOf(p + i * step);
                  });
}
