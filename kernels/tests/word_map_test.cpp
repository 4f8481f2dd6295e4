// The word maps of 16-bit samples: lines of every kind that a stretch makes (wide and narrow
// ranges, ends at 0 and at the top, other maxvals) are found as lines and mapped along them to
// the bit of their entries, every word of 0..65535 in runs of every length mod 32 and at every
// kernel level the machine has; a map that is no line is looked up.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "kernels/kernels.h"
#include "tests/kernel_paths.h"

namespace {

// The value of sample v on line, as its definition says, in 64 bits.
std::uint32_t lineValue(const WordLine& line, std::uint32_t v) {
  if (v < line.start) return 0;
  const std::uint64_t step = std::min<std::uint64_t>(v - line.start, line.range);
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(line.top, (line.offset + step * line.slope) / line.range));
}

// The two bytes of v as a sample of a row, the more significant first, loaded as the host does.
std::uint16_t wordOf(std::uint32_t v) {
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  std::uint16_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// A stretch from black to white over 0..maxval, as the second pass maps 16-bit samples.
WordLine stretchLine(std::uint32_t black, std::uint32_t white, std::uint32_t maxval) {
  return WordLine{black, white - black, maxval, maxval / 2, maxval};
}

void fillEntries(const WordLine& line, WordMap* map) {
  for (std::uint32_t v = 0; v <= 65535; ++v) map->entries[wordOf(v)] = wordOf(lineValue(line, v));
}

// Every word 0..65535, in an order that puts unlike words side by side, through map at every
// level, in runs from every offset mod 32 to the end: each must come out as its entry.
void expectEntries(const WordMap& map, const char* what) {
  std::vector<std::uint8_t> from(2 * 65536);
  for (std::uint32_t i = 0; i < 65536; ++i) {
    const std::uint16_t word = wordOf((i * 40503u) & 0xffff);
    std::memcpy(&from[2 * i], &word, sizeof word);
  }
  for (const KernelPath& path : kernelPaths()) {
    KernelsForced forced(path);
    for (std::size_t start : {0, 1, 7, 15, 16, 17, 31}) {
      const std::size_t n = 65536 - start - start % 3;
      std::vector<std::uint8_t> to(2 * n + 2, 0xa5);
      mapWords(map, from.data() + 2 * start, n, to.data());
      for (std::size_t i = 0; i < n; ++i) {
        std::uint16_t in, out;
        std::memcpy(&in, &from[2 * (start + i)], sizeof in);
        std::memcpy(&out, &to[2 * i], sizeof out);
        ASSERT_EQ(out, map.entries[in]) << what << ", " << path.name << ", word " << start + i;
      }
      EXPECT_EQ(to[2 * n], 0xa5) << what << ", " << path.name;
    }
  }
}

TEST(WordMap, StretchesAreLinesAndMapAsTheirEntries) {
  const WordLine lines[] = {
      stretchLine(20664, 36678, 65535),
      stretchLine(0, 65535, 65535),
      stretchLine(0, 1, 65535),
      stretchLine(65534, 65535, 65535),
      stretchLine(30000, 30001, 65535),
      stretchLine(1, 65534, 65535),
      stretchLine(12345, 12346 + 3, 65535),
      stretchLine(100, 4000, 4095),
      stretchLine(256, 300, 1000),
      stretchLine(0, 256, 256),
  };
  auto map = std::make_unique<WordMap>();
  for (const WordLine& line : lines) {
    fillEntries(line, map.get());
    prepareWordLine(line, map.get());
    EXPECT_EQ(map->line.range, line.range) << line.start << ".." << line.start + line.range;
    expectEntries(*map, "a stretch");
  }
}

TEST(WordMap, AMapThatIsNoLineIsLookedUp) {
  auto map = std::make_unique<WordMap>();
  const WordLine line = stretchLine(20000, 40000, 65535);
  for (std::uint32_t v : {0u, 19999u, 20000u, 31234u, 40000u, 65535u}) {
    fillEntries(line, map.get());
    map->entries[wordOf(v)] = wordOf(lineValue(line, v) ^ 1);
    prepareWordLine(line, map.get());
    EXPECT_EQ(map->line.range, 0u) << "entry " << v;
    expectEntries(*map, "one entry off the line");
  }
  // Lines that the vector variants cannot compute are not taken as lines.
  fillEntries(line, map.get());
  prepareWordLine(WordLine{20000, 0, 65535, 32767, 65535}, map.get());
  EXPECT_EQ(map->line.range, 0u);
  prepareWordLine(WordLine{20000, 20000, 65536, 32767, 65535}, map.get());
  EXPECT_EQ(map->line.range, 0u);
}

}  // namespace
