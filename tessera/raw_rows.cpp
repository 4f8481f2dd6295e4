// Reading the rows of raw PBM, PGM and PPM (P4, P5, P6) and of PAM (P7): one bit for each pixel of
// PBM, otherwise one or two bytes for each sample, the more significant byte first. Samples are
// checked against maxval a whole run at a time, with a loop that vectorises, before any of them is
// handed out.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "image/image.h"
#include "tessera/pnm.h"
#include "tessera/reader.h"
#include "tessera/stream.h"

using namespace tessera;

namespace {

template <int kBytesPerSample>
inline Sample rawSample(const unsigned char* bytes, std::size_t index) {
  if constexpr (kBytesPerSample == 1) {
    return bytes[index];
  } else {
    return loadSampleWord(bytes + 2 * index);
  }
}

// Decodes the given number of raw samples from the bytes.
template <int kBytesPerSample>
void decodeRawSamples(const unsigned char* bytes, Sample* to, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) to[i] = rawSample<kBytesPerSample>(bytes, i);
}

// Returns the largest of the given raw samples. It is accumulated in the samples' own width, so
// that the loop vectorises with the instructions that every x86-64 and ARM64 processor has.
template <int kBytesPerSample>
Sample largestRawSample(const unsigned char* bytes, std::size_t count) {
  using Narrow = std::conditional_t<kBytesPerSample == 1, std::uint8_t, std::uint16_t>;
  Narrow largest = 0;
  for (std::size_t i = 0; i < count; ++i) {
    auto value = static_cast<Narrow>(rawSample<kBytesPerSample>(bytes, i));
    largest = value > largest ? value : largest;
  }
  return largest;
}

template <int kChannels, int kBytesPerSample>
void readRawRow(TessStream* s, Sample* samples, std::size_t cols, Sample maxval) {
  constexpr std::size_t kPixelBytes = kChannels * kBytesPerSample;
  // Samples that the byte width cannot make larger than maxval need no check.
  const bool check = maxval < (kBytesPerSample == 1 ? 255u : 65535u);
  std::size_t done = 0;
  while (done < cols) {
    std::size_t available = static_cast<std::size_t>(s->end - s->cur);
    const unsigned char* bytes;
    unsigned char split[kPixelBytes];
    std::size_t count;
    if (available >= kPixelBytes) {
      count = std::min(cols - done, available / kPixelBytes);
      bytes = s->cur;
      s->cur += count * kPixelBytes;
    } else {
      // A pixel split between two windows of the input.
      for (std::size_t i = 0; i < kPixelBytes; ++i) {
        int c = readByte(s);
        if (c < 0) reportTruncatedRow(s);
        split[i] = static_cast<unsigned char>(c);
      }
      count = 1;
      bytes = split;
    }
    if (check && largestRawSample<kBytesPerSample>(bytes, count * kChannels) > maxval) {
      for (std::size_t i = 0;; ++i) {
        Sample value = rawSample<kBytesPerSample>(bytes, i);
        if (value > maxval) {
          reportSampleAboveMaxval(s, done * kChannels + i, std::to_string(value));
        }
      }
    }
    decodeRawSamples<kBytesPerSample>(bytes, samples + done * kChannels, count * kChannels);
    done += count;
  }
}

void readRawPbmRow(TessStream* s, Sample* samples, std::size_t cols) {
  const std::size_t bytes = bitRowBytes(cols);
  for (std::size_t b = 0; b < bytes; ++b) {
    int c = readByte(s);
    if (c < 0) reportTruncatedRow(s);
    std::size_t first = b * 8;
    std::size_t last = std::min(first + 8, cols);
    for (std::size_t i = first; i < last; ++i) {
      // A 1 bit is black: sample 0. Bits past the last column only pad the row to a byte.
      samples[i] = ((static_cast<unsigned>(c) >> (7 - (i - first))) & 1u) ^ 1u;
    }
  }
}

// Returns the next bytes of the input: in the buffer when it holds them all, or else gathered
// into the scratch row, one refill at a time, for a row that runs past the buffer's end.
const std::uint8_t* takeRowBytes(TessStream* s, std::uint8_t* scratch, std::size_t count) {
  if (static_cast<std::size_t>(s->end - s->cur) >= count) {
    const std::uint8_t* bytes = s->cur;
    s->cur += count;
    return bytes;
  }
  std::size_t done = 0;
  while (done < count) {
    if (s->cur == s->end && !refillStream(s)) reportTruncatedRow(s);
    std::size_t n = std::min(count - done, static_cast<std::size_t>(s->end - s->cur));
    std::memcpy(scratch + done, s->cur, n);
    s->cur += n;
    done += n;
  }
  return scratch;
}

// Reads the next row of raw samples of kBytesPerSample bytes each, as the input holds them, and
// checks each against maxval.
template <int kBytesPerSample>
const std::uint8_t* readSampleRow(TessStream* s, std::uint8_t* scratch, const RowLayout& layout) {
  constexpr Sample kLargest = kBytesPerSample == 1 ? 255 : 65535;
  const Sample maxval = layout.image.maxval;
  const std::size_t count = layout.samples;
  const std::uint8_t* row = takeRowBytes(s, scratch, kBytesPerSample * count);
  if (maxval < kLargest && largestRawSample<kBytesPerSample>(row, count) > maxval) {
    for (std::size_t i = 0;; ++i) {
      const Sample value = rawSample<kBytesPerSample>(row, i);
      if (value > maxval) reportSampleAboveMaxval(s, i, std::to_string(value));
    }
  }
  ++s->rowsRead;
  return row;
}

// Returns the raw row reader for samples of kBytesPerSample bytes and pixels of the given depth.
template <int kBytesPerSample>
void readRawDepth(TessStream* s, Sample* samples, std::size_t cols, Sample maxval, int depth) {
  switch (depth) {
    case 1:
      return readRawRow<1, kBytesPerSample>(s, samples, cols, maxval);
    case 2:
      return readRawRow<2, kBytesPerSample>(s, samples, cols, maxval);
    case 3:
      return readRawRow<3, kBytesPerSample>(s, samples, cols, maxval);
    default:
      return readRawRow<4, kBytesPerSample>(s, samples, cols, maxval);
  }
}

}  // namespace

void tessera::readRawSamples(TessStream* s, Sample* samples, const ImageHeader& image) {
  auto cols = static_cast<std::size_t>(image.cols);
  if (image.format == kRawPbm) {
    readRawPbmRow(s, samples, cols);
  } else if (image.maxval < 256) {
    readRawDepth<1>(s, samples, cols, image.maxval, pixelDepth(image));
  } else {
    readRawDepth<2>(s, samples, cols, image.maxval, pixelDepth(image));
  }
}

const std::uint8_t* tessera::readBitRow(TessStream* s, std::uint8_t* scratch,
                                        const RowLayout& layout) {
  const std::uint8_t* bits = takeRowBytes(s, scratch, layout.bytes);
  ++s->rowsRead;
  return bits;
}

const std::uint8_t* tessera::readSampleBytes(TessStream* s, std::uint8_t* scratch,
                                             const RowLayout& layout) {
  return readSampleRow<1>(s, scratch, layout);
}

const std::uint8_t* tessera::readSampleWords(TessStream* s, std::uint8_t* scratch,
                                             const RowLayout& layout) {
  return readSampleRow<2>(s, scratch, layout);
}
