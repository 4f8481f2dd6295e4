// The plain variants of the kernels, in portable C++: what a processor without a faster variant
// runs, and what the faster variants leave to them. Their loops are written so that compilers
// vectorise them where the target allows.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "kernels/kernels.h"
#include "kernels/text_blocks.h"
#include "kernels/variants.h"

namespace kernels {

namespace {

// Returns the map that leaves every byte as it is, for the channels that have no map.
const std::uint8_t* identityEntries() {
  static const auto table = [] {
    std::array<std::uint8_t, 256> t{};
    for (int v = 0; v < 256; ++v) t[v] = static_cast<std::uint8_t>(v);
    return t;
  }();
  return table.data();
}

// Maps the whole pixels of kDepth samples among the n bytes at from, each sample through its
// channel's table, and returns how many bytes it mapped.
template <int kDepth>
std::size_t mapWholePixels(const std::uint8_t* const tables[kMaxPixelDepth],
                           const std::uint8_t* from, std::size_t n, std::uint8_t* to) {
  const std::size_t whole = n - n % kDepth;
  for (std::size_t i = 0; i < whole; i += kDepth) {
    for (int c = 0; c < kDepth; ++c) to[i + c] = tables[c][from[i + c]];
  }
  return whole;
}

// Returns the value of sample v on the line, whose slope, offset and top are at most 65535 and
// whose range is above 0, so that the sums stay below 2^32: 65535 * 65535 + 65535.
std::uint32_t lineValue(const WordLine& line, std::uint32_t v) {
  if (v < line.start) return 0;
  return std::min(line.top,
                  (line.offset + std::min(v - line.start, line.range) * line.slope) / line.range);
}

// Returns the line of a stretch that the 256 entries of a byte map follow, or a line of range 0
// when they follow none. A stretch from black to white sends the samples below black to 0 and
// those from white on to its top, so the first sample that maps above 0 is black or the next one.
WordLine findByteLine(const std::uint8_t* entries) {
  const std::uint32_t top = entries[255];
  const std::uint8_t* end = entries + 256;
  const auto white = static_cast<std::uint32_t>(std::find(entries, end, top) - entries);
  const auto firstAbove = static_cast<std::uint32_t>(
      std::find_if(entries, end, [](std::uint8_t entry) { return entry != 0; }) - entries);
  for (std::uint32_t black : {firstAbove - 1, firstAbove}) {
    if ((firstAbove == 0 && black != 0) || black >= white) continue;
    const WordLine line{black, white - black, top, top / 2, top};
    bool same = true;
    for (std::uint32_t v = 0; v < 256 && same; ++v) same = lineValue(line, v) == entries[v];
    if (same) return line;
  }
  return WordLine{};
}

// The brightness of the count colour pixels at samples, kDepth samples a pixel, by brightnessOf.
template <int kDepth, typename In, typename Out, typename BrightnessOf>
void weighPixels(const In* samples, int count, Out* brightness, BrightnessOf brightnessOf) {
#pragma GCC unroll 4
  for (int i = 0; i < count; ++i) {
    brightness[i] = static_cast<Out>(brightnessOf(samples + kDepth * i));
  }
}

template <int kDepth>
void weighBytes(const std::uint8_t* samples, int count, bool brightmax, std::uint8_t* brightness) {
  if (brightmax) {
    weighPixels<kDepth>(samples, count, brightness,
                        [](const std::uint8_t* p) { return std::max(std::max(p[0], p[1]), p[2]); });
    return;
  }
  // In plain arithmetic, the sums vectorise where the target has vectors of doubles (NEON, SSE2).
  weighPixels<kDepth>(samples, count, brightness, weighColour<std::uint8_t>);
}

template <int kDepth>
void weighWide(const Sample* samples, int count, Sample* brightness) {
  weighPixels<kDepth>(samples, count, brightness, weighColour<Sample>);
}

}  // namespace

void mapBytesPlain(const ByteMap& map, const std::uint8_t* from, std::size_t n, std::uint8_t* to) {
#pragma GCC unroll 8
  for (std::size_t i = 0; i < n; ++i) to[i] = map.entries[from[i]];
}

void mapWordsPlain(const WordMap& map, const std::uint8_t* from, std::size_t n, std::uint8_t* to) {
#pragma GCC unroll 8
  for (std::size_t i = 0; i < n; ++i) {
    std::uint16_t word;
    std::memcpy(&word, from + 2 * i, sizeof word);
    std::memcpy(to + 2 * i, &map.entries[word], sizeof word);
  }
}

bool hasOneMap(const ByteMap* const channelMap[kMaxPixelDepth], int depth) {
  return std::all_of(channelMap, channelMap + depth,
                     [&](const ByteMap* map) { return map != nullptr && map == channelMap[0]; });
}

std::size_t bytesToPixelStart(int firstChannel, int depth, std::size_t n) {
  const auto toStart = static_cast<std::size_t>(firstChannel == 0 ? 0 : depth - firstChannel);
  return std::min(toStart, n);
}

void mapByteChannelsPlain(const ByteMap* const channelMap[kMaxPixelDepth], int depth,
                          int firstChannel, const std::uint8_t* from, std::size_t n,
                          std::uint8_t* to) {
  if (hasOneMap(channelMap, depth)) {
    mapBytesPlain(*channelMap[0], from, n, to);
    return;
  }
  const std::uint8_t* tables[kMaxPixelDepth];
  for (int c = 0; c < depth; ++c) {
    tables[c] = channelMap[c] != nullptr ? channelMap[c]->entries : identityEntries();
  }
  // Maps one byte at a time up to the start of a pixel, then whole pixels, with a table for each
  // of their samples, and then the rest of the last pixel.
  std::size_t i = 0;
  for (int channel = firstChannel; i < bytesToPixelStart(firstChannel, depth, n); ++i) {
    to[i] = tables[channel][from[i]];
    channel = channel + 1 == depth ? 0 : channel + 1;
  }
  switch (depth) {
    case 2:
      i += mapWholePixels<2>(tables, from + i, n - i, to + i);
      break;
    case 3:
      i += mapWholePixels<3>(tables, from + i, n - i, to + i);
      break;
    case 4:
      i += mapWholePixels<4>(tables, from + i, n - i, to + i);
      break;
    default:
      break;
  }
  for (int channel = 0; i < n; ++i, ++channel) to[i] = tables[channel][from[i]];
}

void weighByteColoursPlain(const std::uint8_t* samples, int count, int depth, bool brightmax,
                           std::uint8_t* brightness, std::size_t readable) {
  (void)readable;
  if (depth == 4) {
    weighBytes<4>(samples, count, brightmax, brightness);
  } else {
    weighBytes<3>(samples, count, brightmax, brightness);
  }
}

void weighWideColoursPlain(const Sample* samples, int count, int depth, Sample* brightness) {
  if (depth == 4) {
    weighWide<4>(samples, count, brightness);
  } else {
    weighWide<3>(samples, count, brightness);
  }
}

void weighWordColoursPlain(const std::uint8_t* words, int count, Sample* brightness) {
  // Takes one block of pixels at a time out of their bytes and weighs it, each step in a loop
  // that vectorises.
  constexpr int kBlock = 256;
  Sample samples[3 * kBlock];
  for (int start = 0; start < count; start += kBlock) {
    const int n = std::min(kBlock, count - start);
    const std::uint8_t* from = words + 6 * static_cast<std::size_t>(start);
    for (int i = 0; i < 3 * n; ++i) {
      samples[i] = static_cast<Sample>(from[2 * i] << 8 | from[2 * i + 1]);
    }
    weighWide<3>(samples, n, brightness + start);
  }
}

std::uint64_t countSetBitsPlain(const std::uint8_t* bytes, std::size_t count) {
  std::uint64_t sum = 0;
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, sizeof word);
    sum += static_cast<std::uint64_t>(std::popcount(word));
  }
  for (; i < count; ++i) sum += static_cast<std::uint64_t>(std::popcount(bytes[i]));
  return sum;
}

void scaleByteColoursPlain(const HueScaling& scaling, const std::uint8_t* samples,
                           const std::uint8_t* brightness, int count, int depth, std::uint8_t* to) {
  if (depth == 4) {
    scaleByTable<4>(scaling.scaled, samples, brightness, count, to);
  } else {
    scaleByTable<3>(scaling.scaled, samples, brightness, count, to);
  }
}

void installPlainKernels(KernelTable& table) {
  installTextKernels<classifyDigitsPortable<'9'>, classifyDigitsPortable<'1'>>(table);
  table.mapBytes = mapBytesPlain;
  table.mapByteChannels = mapByteChannelsPlain;
  table.mapWords = mapWordsPlain;
  table.weighByteColours = weighByteColoursPlain;
  table.weighWideColours = weighWideColoursPlain;
  table.weighWordColours = weighWordColoursPlain;
  table.countSetBits = countSetBitsPlain;
  table.scaleByteColours = scaleByteColoursPlain;
}

}  // namespace kernels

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

void prepareByteMap(const std::uint8_t* entries, ByteMap* map) {
  std::memcpy(map->entries, entries, sizeof map->entries);
  map->line = kernels::findByteLine(entries);
  map->largest = *std::max_element(entries, entries + 256);
  int top = 255;
  while (top > 0 && entries[top - 1] == entries[255]) --top;
  map->top = static_cast<std::uint8_t>(top);
  // Slices of zeros add nothing to the or of the lookups, and slices wholly at or above top
  // are put in place by the comparison.
  int count = 0;
  for (int start = 0; start < top; start += kSliceEntries) {
    const std::uint8_t* slice = entries + start;
    if (std::all_of(slice, slice + kSliceEntries, [](std::uint8_t e) { return e == 0; })) continue;
    map->sliceStart[count++] = static_cast<std::uint8_t>(start);
  }
  map->sliceCount = static_cast<std::uint8_t>(count);
}

void prepareWordLine(const WordLine& line, WordMap* map) {
  map->line = WordLine{};
  if (line.range == 0 || line.slope > 65535 || line.top > 65535 || line.offset > 65535) return;
  for (std::uint32_t v = 0; v <= 65535; ++v) {
    const std::uint32_t value = kernels::lineValue(line, v);
    // The entry of the word that sample v's two bytes load as, and the word of value.
    const std::uint8_t from[2] = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    const std::uint8_t to[2] = {static_cast<std::uint8_t>(value >> 8),
                                static_cast<std::uint8_t>(value)};
    std::uint16_t index, word;
    std::memcpy(&index, from, sizeof index);
    std::memcpy(&word, to, sizeof word);
    if (map->entries[index] != word) return;
  }
  map->line = line;
}
