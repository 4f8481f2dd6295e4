// The second pass: the remapping of rows, through the maps on their way out or, with -keephues,
// pixel by pixel by the factor of each pixel's brightness.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "image/image.h"
#include "stretch/brightness.h"
#include "stretch/mapped_rows.h"
#include "stretch/stretch.h"

namespace {

constexpr int kBlock = kBrightnessBlock;

// -keephues for rows of samples with three or four samples for each pixel: each pixel is scaled
// by the factor of its brightness, a block of pixels at a time.
template <int kDepth>
void remapKeepingHues(const Sample* inRow, const RowLayout& layout, const RemapMaps& maps,
                      Sample* outRow) {
  const Sample* map = maps.samples.channel[0];
  const HueFactors& factors = *maps.hueFactors;
  const Sample cap = factors.cap;
  Sample brightness[kBlock];
  const int cols = layout.image.cols;
  for (int start = 0; start < cols; start += kBlock) {
    int count = std::min(kBlock, cols - start);
    const Sample* in = inRow + kDepth * start;
    Sample* out = outRow + kDepth * start;
    computeBrightness(in, count, layout, maps.brightmax, brightness);
    if (factors.byTable) {
      scaleByTable<kDepth>(factors.scaled.data(), in, brightness, count, out);
      continue;
    }
    for (int i = 0; i < count; ++i) {
      const Sample* p = in + kDepth * i;
      Sample* q = out + kDepth * i;
      if (brightness[i] == 0) {
        // No ratio exists for a pixel of brightness 0: it is remapped sample by sample.
        for (int c = 0; c < 3; ++c) q[c] = map[p[c]];
      } else {
        double factor = factors.factor[brightness[i]];
        for (int c = 0; c < 3; ++c) q[c] = scaleSample(p[c], factor, cap);
      }
      if constexpr (kDepth == 4) q[3] = p[3];
    }
  }
}

// Whether the row's pixels are scaled by -keephues, which applies to colour images only.
bool keepsHues(const RowLayout& layout, const RemapMaps& maps) {
  return layout.colours == 3 && maps.hueFactors != nullptr;
}

// -keephues for rows of sample bytes: the pixels are scaled block by block by the kernel
// scaleByteColours, straight into the output, or into a row when one is given. The output needs
// no check: the scaled samples are entries of the table, each at most the maxval, and alpha is as
// the input had it, which the reader has checked.
void remapByteRowKeepingHues(const std::uint8_t* inRow, const RowLayout& layout,
                             const RemapMaps& maps, TessOutput* out, std::uint8_t* into) {
  const int depth = layout.depth;
  const int cols = layout.image.cols;
  const HueScaling scaling{maps.hueFactors->factor.data(), maps.hueFactors->scaled.data(),
                           layout.image.maxval};
  std::uint8_t brightness[kBlock];
  for (int start = 0; start < cols; start += kBlock) {
    int count = std::min(kBlock, cols - start);
    const std::uint8_t* in = inRow + depth * start;
    weighByteColours(in, count, depth, maps.brightmax, brightness,
                     static_cast<std::size_t>(depth) * static_cast<std::size_t>(cols - start));
    const auto bytes = static_cast<std::size_t>(depth) * static_cast<std::size_t>(count);
    std::uint8_t* to = into != nullptr ? into + static_cast<std::size_t>(depth) * start
                                       : tessReserveOutput(out, bytes);
    scaleByteColours(scaling, in, brightness, count, depth, to);
    if (into == nullptr) tessCommitOutput(out, bytes);
  }
}

// Rows of bytes of plain PGM and PPM, which are written as text: mapped (or scaled with
// -keephues) into the buffer, then written as plain text from there.
bool isPlainByteRow(const RowLayout& layout) {
  return layout.form == RowForm::bytes &&
         (layout.image.format == kPlainPgm || layout.image.format == kPlainPpm);
}

void writePlainMappedBytes(const std::uint8_t* inRow, const RowLayout& layout,
                           const RemapMaps& maps, std::uint8_t* outRow, TessOutput* out) {
  remapBytesInto(inRow, layout, maps, outRow);
  tessWritePlainBytes(out, outRow, layout.image);
}

// -keephues for rows of sample words: a block of pixels at a time is decoded into samples, scaled,
// and encoded into the output, so that no row of samples is held.
void remapWordRowKeepingHues(const std::uint8_t* inRow, const RowLayout& layout,
                             const RemapMaps& maps, TessOutput* out) {
  const int depth = layout.depth;
  const int cols = layout.image.cols;
  Sample block[kBlock * kMaxPixelDepth];
  for (int start = 0; start < cols; start += kBlock) {
    const int count = std::min(kBlock, cols - start);
    const RowLayout part = partOfRow(layout, count);
    const std::uint8_t* words = inRow + 2 * static_cast<std::size_t>(depth) * start;
    for (std::size_t i = 0; i < part.samples; ++i) block[i] = loadSampleWord(words + 2 * i);
    remapSamples(block, part, maps, block);
    std::uint8_t* to = tessReserveOutput(out, 2 * part.samples);
    for (std::size_t i = 0; i < part.samples; ++i) {
      to[2 * i] = static_cast<std::uint8_t>(block[i] >> 8);
      to[2 * i + 1] = static_cast<std::uint8_t>(block[i]);
    }
    tessCommitOutput(out, 2 * part.samples);
  }
}

}  // namespace

void remapBytesInto(const std::uint8_t* inRow, const RowLayout& layout, const RemapMaps& maps,
                    std::uint8_t* outRow) {
  if (keepsHues(layout, maps)) {
    remapByteRowKeepingHues(inRow, layout, maps, nullptr, outRow);
  } else {
    const ByteMap* channelMap[kMaxPixelDepth] = {maps.bytes.channel[0], maps.bytes.channel[1],
                                                 maps.bytes.channel[2], nullptr};
    mapByteChannels(channelMap, layout.depth, 0, inRow, layout.samples, outRow);
  }
}

void remapSamples(const Sample* inRow, const RowLayout& layout, const RemapMaps& maps,
                  Sample* outRow) {
  if (keepsHues(layout, maps)) {
    if (layout.alpha) {
      remapKeepingHues<4>(inRow, layout, maps, outRow);
    } else {
      remapKeepingHues<3>(inRow, layout, maps, outRow);
    }
    return;
  }
  const std::size_t count = layout.samples;
  const Sample* const* map = maps.samples.channel;
  if (!layout.alpha && (layout.colours == 1 || (map[1] == map[0] && map[2] == map[0]))) {
    const Sample* only = map[0];
#pragma GCC unroll 4
    for (std::size_t i = 0; i < count; ++i) outRow[i] = only[inRow[i]];
    return;
  }
  // A pixel at a time, through the map of each colour channel, with alpha as it is.
  const auto depth = static_cast<std::size_t>(layout.depth);
  const auto colours = static_cast<std::size_t>(layout.colours);
  for (std::size_t i = 0; i < count; i += depth) {
    for (std::size_t c = 0; c < colours; ++c) outRow[i + c] = map[c][inRow[i + c]];
    if (layout.alpha) outRow[i + depth - 1] = inRow[i + depth - 1];
  }
}

std::size_t remapRowRoom(const RowLayout& layout) {
  switch (layout.form) {
    case RowForm::samples:
      return layout.bytes;
    case RowForm::bytes:
      return isPlainByteRow(layout) ? layout.bytes : 0;
    default:
      return 0;
  }
}

void remapRow(const std::uint8_t* inRow, const RowLayout& layout, const RemapMaps& maps,
              std::uint8_t* outRow, TessOutput* out) {
  switch (layout.form) {
    case RowForm::bits:
      writeMappedBits(out, inRow, layout, maps.samples.channel[0]);
      return;
    case RowForm::digits:
      writeMappedDigits(out, inRow, layout, maps.samples.channel[0]);
      return;
    case RowForm::bytes:
      if (isPlainByteRow(layout)) {
        writePlainMappedBytes(inRow, layout, maps, outRow, out);
      } else if (keepsHues(layout, maps)) {
        remapByteRowKeepingHues(inRow, layout, maps, out, nullptr);
      } else {
        writeMappedBytes(out, inRow, layout, &maps.bytes);
      }
      return;
    case RowForm::words:
      if (keepsHues(layout, maps)) {
        remapWordRowKeepingHues(inRow, layout, maps, out);
      } else if (maps.words != nullptr) {
        writeWordsThroughMap(out, inRow, layout, *maps.words);
      } else {
        writeMappedWords(out, inRow, layout, maps.samples);
      }
      return;
    case RowForm::samples: {
      auto* samples = reinterpret_cast<Sample*>(outRow);
      remapSamples(reinterpret_cast<const Sample*>(inRow), layout, maps, samples);
      tessWriteSamples(out, samples, layout.image, 0);
      return;
    }
  }
}
