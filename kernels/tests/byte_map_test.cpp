// The byte maps of interleaved channels against a sample-at-a-time lookup: every depth, every
// channel a run may start at, and runs of every length mod 96 (the widest step of the vector
// kernels) and beyond, at every kernel level the machine has.

#include <gtest/gtest.h>

#include <random>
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

TEST(ByteMap, ChannelsOfEveryDepthFromEveryChannelAndOfEveryLengthMapSampleBySample) {
  std::mt19937 rng(11);
  std::vector<std::uint8_t> random(256);
  for (auto& e : random) e = static_cast<std::uint8_t>(rng());
  const std::vector<std::vector<std::uint8_t>> entries = {
      stretchedEntries(40, 90), stretchedEntries(100, 230), random, stretchedEntries(0, 255)};
  std::vector<ByteMap> maps(entries.size());
  for (std::size_t m = 0; m < maps.size(); ++m) prepareByteMap(entries[m].data(), &maps[m]);
  std::vector<std::uint8_t> from(3 * 96 + 200);
  for (auto& b : from) b = static_cast<std::uint8_t>(rng());
  // A map for each channel, or one shared by two, or none for the last (alpha).
  struct Layout {
    int depth;
    int map[4];  // an index into maps, or -1 for none
  } layouts[] = {
      {2, {0, -1}},    {3, {0, 1, 2}},     {3, {2, 3, 0}},    {3, {0, 1, 1}},
      {3, {0, -1, 2}}, {4, {0, 1, 2, -1}}, {4, {0, 1, 2, 3}}, {4, {0, 0, 0, -1}},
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
