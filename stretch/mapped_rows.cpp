// The row writers of the second pass. Each row goes from the form it was read in, through the
// maps, straight into the output's buffer, so that a remapped row is never stored before it is
// written. Every byte they write is checked to be a sample that the format allows.

#include "stretch/mapped_rows.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "image/image.h"
#include "kernels/kernels.h"

namespace {

// Ends the run when a row reaches a writer of another form, which only a fault of the program
// can cause.
void requireForm(const RowLayout& layout, RowForm form) {
  if (layout.form != form) {
    tessError("internal error: a row of form %d of format code 0x%04x written as form %d",
              static_cast<int>(layout.form), layout.image.format, static_cast<int>(form));
  }
}

// Ends the run unless both entries of a map of bits are 0 or 1.
void checkBitMap(const Sample* map, FormatCode format) {
  if (map[0] > 1 || map[1] > 1) {
    tessError("internal error: a map of bits with entries %u and %u for format code 0x%04x", map[0],
              map[1], format);
  }
}

}  // namespace

void writeMappedWords(TessOutput* out, const std::uint8_t* words, const RowLayout& layout,
                      const ChannelMaps& maps) {
  requireForm(layout, RowForm::words);
  const std::size_t count = layout.samples;
  const auto depth = static_cast<std::size_t>(layout.depth);
  const auto colours = static_cast<std::size_t>(layout.colours);
  const Sample* map = maps.channel[0];
  const bool oneMap =
      depth == 1 || (depth == 3 && maps.channel[1] == map && maps.channel[2] == map);
  const Sample maxval = layout.image.maxval;
  const bool allOnes = (maxval & (maxval + 1)) == 0;
  std::size_t done = 0;
  while (done < count) {
    std::uint8_t* to = tessReserveOutput(out, 2);
    const std::size_t n = std::min(tessOutputRoom(out) / 2, count - done);
    const std::uint8_t* from = words + 2 * done;
    Sample worst = 0;
    if (oneMap) {
#pragma GCC unroll 4
      for (std::size_t i = 0; i < n; ++i) {
        const Sample v = map[loadSampleWord(from + 2 * i)];
        worst = tessWorstSample(worst, v, allOnes);
        storeSampleWord(to + 2 * i, v);
      }
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        const Sample old = loadSampleWord(from + 2 * i);
        const std::size_t channel = (done + i) % depth;
        const Sample v = channel < colours ? maps.channel[channel][old] : old;
        worst = tessWorstSample(worst, v, allOnes);
        storeSampleWord(to + 2 * i, v);
      }
    }
    if (worst > maxval) {
      tessRejectRowSamples(count, static_cast<int>(depth), maxval, [&](std::size_t i) {
        const Sample old = loadSampleWord(words + 2 * i);
        const std::size_t channel = i % depth;
        return channel < colours ? maps.channel[channel][old] : old;
      });
    }
    tessCommitOutput(out, 2 * n);
    done += n;
  }
}

void prepareWordMap(const Sample* map, Sample maxval, WordMap* wordMap) {
  std::uint8_t bytes[2];
  for (Sample v = 0; v <= 65535; ++v) {
    const Sample to = v <= maxval ? map[v] : maxval;
    if (to > maxval) {
      tessError("internal error: a word map with entry %u above maxval %u", to, maxval);
    }
    storeSampleWord(bytes, to);
    // The entry of the word that sample v's two bytes load as.
    std::uint8_t from[2] = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    std::uint16_t index;
    std::memcpy(&index, from, sizeof index);
    std::memcpy(&wordMap->entries[index], bytes, sizeof bytes);
  }
  // A linear stretch sends the samples below black to 0 and those from white on to maxval, so
  // black is the first sample whose entry is above 0 or the one before it. When the map is that
  // straight line, the kernels can compute it instead of looking it up.
  const Sample* end = map + maxval + 1;
  const auto white = static_cast<std::uint32_t>(std::find(map, end, maxval) - map);
  const auto firstAbove = static_cast<std::uint32_t>(
      std::find_if(map, end, [](Sample entry) { return entry != 0; }) - map);
  wordMap->line = WordLine{};
  for (std::uint32_t black : {firstAbove - 1, firstAbove}) {
    if (firstAbove == 0 && black != 0) continue;
    if (black >= white || white > maxval) continue;
    prepareWordLine(WordLine{black, white - black, maxval, maxval / 2, maxval}, wordMap);
    if (wordMap->line.range != 0) break;
  }
}

void writeWordsThroughMap(TessOutput* out, const std::uint8_t* words, const RowLayout& layout,
                          const WordMap& map) {
  requireForm(layout, RowForm::words);
  if (layout.alpha) {
    tessError("internal error: a word map for format code 0x%04x with alpha", layout.image.format);
  }
  const std::size_t count = layout.samples;
  std::size_t done = 0;
  while (done < count) {
    std::uint8_t* to = tessReserveOutput(out, 2);
    const std::size_t n = std::min(tessOutputRoom(out) / 2, count - done);
    mapWords(map, words + 2 * done, n, to);
    tessCommitOutput(out, 2 * n);
    done += n;
  }
}

void prepareNarrowWordMap(const Sample* map, Sample maxval, Sample outMaxval,
                          NarrowWordMap* narrow) {
  if (outMaxval > 255) {
    tessError("internal error: a narrow word map for maxval %u", outMaxval);
  }
  for (Sample v = 0; v <= 65535; ++v) {
    const Sample to = v <= maxval ? map[v] : outMaxval;
    if (to > outMaxval) {
      tessError("internal error: a word map with entry %u above maxval %u", to, outMaxval);
    }
    // The entry of the word that sample v's two bytes load as.
    const std::uint8_t from[2] = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    std::uint16_t index;
    std::memcpy(&index, from, sizeof index);
    narrow->entries[index] = static_cast<std::uint8_t>(to);
  }
}

void writeWordsAsBytes(TessOutput* out, const std::uint8_t* words, const RowLayout& layout,
                       const NarrowWordMap& map) {
  requireForm(layout, RowForm::words);
  if (layout.alpha) {
    tessError("internal error: a narrow word map for format code 0x%04x with alpha",
              layout.image.format);
  }
  const std::size_t count = layout.samples;
  std::size_t done = 0;
  while (done < count) {
    std::uint8_t* to = tessReserveOutput(out, 1);
    const std::size_t n = std::min(tessOutputRoom(out), count - done);
    const std::uint8_t* from = words + 2 * done;
#pragma GCC unroll 8
    for (std::size_t i = 0; i < n; ++i) {
      std::uint16_t word;
      std::memcpy(&word, from + 2 * i, sizeof word);
      to[i] = map.entries[word];
    }
    tessCommitOutput(out, n);
    done += n;
  }
}

void writeMappedBytes(TessOutput* out, const std::uint8_t* bytes, const RowLayout& layout,
                      const ByteChannelMaps* maps) {
  requireForm(layout, RowForm::bytes);
  const std::size_t count = layout.samples;
  const int depth = layout.depth;
  const Sample maxval = layout.image.maxval;
  // Checking the maps' largest entries, and the bytes of the row that no map replaces, makes
  // the loops below free of any test.
  const ByteMap* channelMap[kMaxPixelDepth] = {nullptr, nullptr, nullptr, nullptr};
  if (maps != nullptr) {
    for (int c = 0; c < layout.colours; ++c) {
      channelMap[c] = maps->channel[c];
      if (channelMap[c]->largest > maxval) {
        tessError("internal error: a byte map with an entry above maxval %u", maxval);
      }
    }
  }
  if ((maps == nullptr || layout.alpha) && largestOf(bytes, count) > maxval) {
    tessRejectRowSamples(count, depth, maxval, [bytes](std::size_t i) { return Sample{bytes[i]}; });
  }
  std::size_t done = 0;
  while (done < count) {
    unsigned char* to = tessReserveOutput(out, 1);
    std::size_t n = std::min(tessOutputRoom(out), count - done);
    if (maps == nullptr) {
      std::memcpy(to, bytes + done, n);
    } else {
      mapByteChannels(channelMap, depth, static_cast<int>(done % static_cast<std::size_t>(depth)),
                      bytes + done, n, to);
    }
    tessCommitOutput(out, n);
    done += n;
  }
}

void writeMappedDigits(TessOutput* out, const std::uint8_t* digits, const RowLayout& layout,
                       const Sample* map) {
  requireForm(layout, RowForm::digits);
  checkBitMap(map, layout.image.format);
  // '1' is sample 0 and '0' sample 1; each becomes the digit of its new sample.
  const unsigned char one = map[0] == 0 ? '1' : '0';
  const unsigned char zero = map[1] == 0 ? '1' : '0';
  const bool copied = one == '1' && zero == '0';
  const auto cols = static_cast<std::size_t>(layout.image.cols);
  for (std::size_t done = 0; done < cols;) {
    const std::size_t n = std::min<std::size_t>(cols - done, kPlainLineLimit);
    unsigned char* to = tessReserveOutput(out, kPlainLineLimit + 1);
    if (copied) {
      std::memcpy(to, digits + done, n);
    } else {
      for (std::size_t i = 0; i < n; ++i) to[i] = digits[done + i] == '1' ? one : zero;
    }
    to[n] = '\n';
    tessCommitOutput(out, n + 1);
    done += n;
  }
}

void writeMappedBits(TessOutput* out, const std::uint8_t* bits, const RowLayout& layout,
                     const Sample* map) {
  requireForm(layout, RowForm::bits);
  checkBitMap(map, layout.image.format);
  // A set bit is sample 0, which becomes map[0]; a clear one sample 1, which becomes map[1]. The
  // new bit is 1 where the new sample is 0: set bits keep it when map[0] is 0, clear ones get it
  // when map[1] is 0.
  const std::uint8_t keep = map[0] == 0 ? 0xff : 0x00;
  const std::uint8_t add = map[1] == 0 ? 0xff : 0x00;
  const std::size_t count = layout.bytes;
  const std::uint8_t lastMask = lastBitRowMask(static_cast<std::uint64_t>(layout.image.cols));
  std::size_t done = 0;
  while (done < count) {
    unsigned char* to = tessReserveOutput(out, 1);
    std::size_t n = std::min(tessOutputRoom(out), count - done);
    const std::uint8_t* from = bits + done;
    if (keep == 0xff && add == 0) {
      std::memcpy(to, from, n);
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        to[i] = static_cast<std::uint8_t>((from[i] & keep) | (~from[i] & add));
      }
    }
    done += n;
    if (done == count) to[n - 1] &= lastMask;
    tessCommitOutput(out, n);
  }
}
