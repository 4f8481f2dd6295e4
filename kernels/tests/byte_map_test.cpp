// The byte maps of interleaved channels against a sample-at-a-time lookup: every depth, every
// channel a run may start at, and runs of every length mod 96 (the widest step of the vector
// kernels) and beyond, at every kernel level the machine has.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "image/image.h"
#include "kernels/kernels.h"
#include "tests/kernel_paths.h"

namespace {

// A stretch of black..white over 0..255, as the second pass maps a channel.
std::vector<std::uint8_t> stretchedEntries(int black, int white) {
  std::vector<std::uint8_t> entries(256);
  for (int v = 0; v < 256; ++v) {
    entries[v] = static_cast<std::uint8_t>(v < black   ? 0
                                           : v > white ? 255
                                                       : (v - black) * 255 / (white - black));
  }
  return entries;
}

// The same as the stretch's own map makes it, rounded to the nearest, top the largest value.
std::vector<std::uint8_t> lineEntries(int black, int white, int top) {
  std::vector<std::uint8_t> entries(256);
  for (int v = 0; v < 256; ++v) {
    const int value =
        v < black ? 0 : (top / 2 + std::min(v - black, white - black) * top) / (white - black);
    entries[v] = static_cast<std::uint8_t>(std::min(value, top));
  }
  return entries;
}

// The value of sample v on line, as its definition says.
std::uint32_t lineValue(const WordLine& line, std::uint32_t v) {
  if (v < line.start) return 0;
  return std::min(line.top,
                  (line.offset + std::min(v - line.start, line.range) * line.slope) / line.range);
}

// Whether map's line, if it has one, gives every one of its entries.
bool lineHoldsEntries(const ByteMap& map) {
  for (std::uint32_t v = 0; v < 256; ++v) {
    if (lineValue(map.line, v) != map.entries[v]) return false;
  }
  return true;
}

TEST(ByteMap, StretchesAreFoundAsLinesAndOnlyLinesAre) {
  struct Case {
    int black, white, top;
  } cases[] = {{85, 149, 255},  {0, 255, 255},   {0, 1, 255},
               {254, 255, 255}, {100, 101, 255}, {10, 20, 7}};
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> entries = lineEntries(c.black, c.white, c.top);
    ByteMap map;
    prepareByteMap(entries.data(), &map);
    ASSERT_NE(map.line.range, 0u) << c.black << ".." << c.white << " to " << c.top;
    EXPECT_TRUE(lineHoldsEntries(map)) << c.black << ".." << c.white << " to " << c.top;
    // An entry off the line (below black, at it, within, at white, above) leaves either no line
    // or, in a narrow stretch, another line that holds every entry.
    int lines = 0;
    for (int v : std::set<int>{0, c.black, (c.black + c.white) / 2, c.white, 255}) {
      std::vector<std::uint8_t> off = entries;
      off[static_cast<std::size_t>(v)] ^= 1;
      prepareByteMap(off.data(), &map);
      if (map.line.range == 0) continue;
      ++lines;
      EXPECT_TRUE(lineHoldsEntries(map)) << c.black << ".." << c.white << ", entry " << v;
    }
    EXPECT_LE(lines, 1) << c.black << ".." << c.white << " to " << c.top;
  }
  std::mt19937 rng(5);
  std::vector<std::uint8_t> random(256);
  for (auto& e : random) e = static_cast<std::uint8_t>(rng());
  for (const auto& entries :
       {std::vector<std::uint8_t>(256, 0), random, stretchedEntries(40, 90)}) {
    ByteMap map;
    prepareByteMap(entries.data(), &map);
    EXPECT_EQ(map.line.range, 0u);
  }
}

TEST(ByteMap, ChannelsOfEveryDepthFromEveryChannelAndOfEveryLengthMapSampleBySample) {
  std::mt19937 rng(11);
  std::vector<std::uint8_t> random(256);
  for (auto& e : random) e = static_cast<std::uint8_t>(rng());
  // Maps 4 to 8 are lines (of tops 255 and 7), which the vector kernels may work out rather than
  // look up.
  const std::vector<std::vector<std::uint8_t>> entries = {
      stretchedEntries(40, 90),  stretchedEntries(100, 230), random,
      stretchedEntries(0, 255),  lineEntries(85, 149, 255),  lineEntries(0, 1, 255),
      lineEntries(73, 128, 255), lineEntries(40, 200, 100),  lineEntries(0, 255, 255)};
  std::vector<ByteMap> maps(entries.size());
  for (std::size_t m = 0; m < maps.size(); ++m) prepareByteMap(entries[m].data(), &maps[m]);
  std::vector<std::uint8_t> from(3 * 96 + 200);
  for (auto& b : from) b = static_cast<std::uint8_t>(rng());
  // A map for each channel, or one shared by two, or none for the last (alpha).
  struct Layout {
    int depth;
    int map[4];  // an index into maps, or -1 for none
  } layouts[] = {
      {2, {0, -1}},       {3, {0, 1, 2}},    {3, {2, 3, 0}},     {3, {0, 1, 1}}, {3, {0, -1, 2}},
      {4, {0, 1, 2, -1}}, {4, {0, 1, 2, 3}}, {4, {0, 0, 0, -1}}, {3, {4, 5, 6}}, {3, {4, 6, 7}},
      {3, {7, -1, 8}},    {3, {4, 6, 2}},    {4, {4, 6, 7, -1}},
  };
  for (const KernelPath& path : kernelPaths()) {
    KernelsForced forced(path);
    for (const Layout& layout : layouts) {
      const ByteMap* channelMap[4] = {};
      for (int c = 0; c < layout.depth; ++c) {
        if (layout.map[c] >= 0) channelMap[c] = &maps[static_cast<std::size_t>(layout.map[c])];
      }
      for (int first = 0; first < layout.depth; ++first) {
        for (std::size_t n = 0; n <= from.size(); ++n) {
          std::vector<std::uint8_t> to(n + 1, 0xa5);
          mapByteChannels(channelMap, layout.depth, first, from.data(), n, to.data());
          std::string wrong;
          for (std::size_t i = 0; i < n && wrong.empty(); ++i) {
            const auto c = (static_cast<std::size_t>(first) + i) % layout.depth;
            const std::uint8_t want =
                channelMap[c] != nullptr ? channelMap[c]->entries[from[i]] : from[i];
            if (to[i] != want) wrong = "byte " + std::to_string(i);
          }
          EXPECT_EQ(wrong, "") << path.name << ", depth " << layout.depth << ", from channel "
                               << first << ", " << n << " bytes";
          EXPECT_EQ(to[n], 0xa5) << "written past the end: " << n << " bytes";
        }
      }
    }
  }
}

}  // namespace
