// The scaling of -keephues for 8-bit colour pixels against the plain variant, which looks the
// samples up in the table of scaled samples: every depth, pixels of brightness 0 among the
// others, every kind of map at several maxvals, runs of every length mod 64 and beyond, at every
// kernel level the machine has.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "kernels/kernels.h"
#include "stretch/stretch.h"
#include "tests/kernel_paths.h"

namespace {

struct MapCase {
  const char* name;
  std::uint32_t black, white;  // a stretch, unless zero is set
  bool zero;                   // every entry 0
};

TEST(ScaleByteColours, EveryFormScalesAsTheTableDoes) {
  const MapCase cases[] = {
      {"identity", 0, 255, false},   {"a stretch", 40, 90, false}, {"constant", 0, 0, false},
      {"equal ends", 70, 70, false}, {"all zero", 0, 0, true},
  };
  std::mt19937 rng(23);
  auto map = std::make_unique<BrightnessMap>();
  auto factors = std::make_unique<HueFactors>();
  for (Sample maxval : {255u, 200u, 100u}) {
    for (const MapCase& mapCase : cases) {
      if (mapCase.zero) {
        std::fill(map->begin(), map->end(), 0);
      } else {
        buildBrightnessMap(std::min(mapCase.black, maxval), std::min(mapCase.white, maxval), maxval,
                           *map);
      }
      computeHueFactors(*map, maxval, *factors);
      const HueScaling scaling{factors->factor.data(), factors->scaled.data(), maxval};
      for (int depth : {3, 4}) {
        constexpr int kMost = 3 * 64 + 5;
        std::vector<std::uint8_t> samples(static_cast<std::size_t>(depth) * kMost);
        std::vector<std::uint8_t> brightness(kMost);
        for (auto& s : samples) s = static_cast<std::uint8_t>(rng() % (maxval + 1));
        // A zero in about one pixel of twelve, so that some runs of eight have none.
        for (auto& b : brightness) {
          b = static_cast<std::uint8_t>(rng() % 12 == 0 ? 0 : rng() % (maxval + 1));
        }
        for (int count = 0; count <= kMost; ++count) {
          const auto bytes = static_cast<std::size_t>(depth) * static_cast<std::size_t>(count);
          std::vector<std::uint8_t> want(bytes + 1, 0xa5);
          capKernelLevel({KernelFamily::plain, 0});
          scaleByteColours(scaling, samples.data(), brightness.data(), count, depth, want.data());
          for (const KernelPath& path : kernelPaths()) {
            KernelsForced forced(path);
            std::vector<std::uint8_t> got(bytes + 1, 0xa5);
            scaleByteColours(scaling, samples.data(), brightness.data(), count, depth, got.data());
            ASSERT_EQ(got, want) << path.name << ", maxval " << maxval << ", " << mapCase.name
                                 << ", depth " << depth << ", count " << count;
          }
        }
      }
    }
  }
}

// Every sample value at every brightness, against the table itself, for a stretch and for the
// identity: the doubles of the vector variants give the table's entry in every case.
TEST(ScaleByteColours, EveryFormGivesEveryEntryOfTheTable) {
  auto map = std::make_unique<BrightnessMap>();
  auto factors = std::make_unique<HueFactors>();
  for (std::uint32_t black : {0u, 37u}) {
    buildBrightnessMap(black, black == 0 ? 255 : 99, 255, *map);
    computeHueFactors(*map, 255, *factors);
    const HueScaling scaling{factors->factor.data(), factors->scaled.data(), 255};
    std::vector<std::uint8_t> samples(3 * 256), brightness(256), got(3 * 256);
    for (int v = 0; v < 3 * 256; ++v) samples[v] = static_cast<std::uint8_t>(v / 3);
    for (const KernelPath& path : kernelPaths()) {
      KernelsForced forced(path);
      for (int b = 0; b < 256; ++b) {
        std::fill(brightness.begin(), brightness.end(), static_cast<std::uint8_t>(b));
        scaleByteColours(scaling, samples.data(), brightness.data(), 256, 3, got.data());
        for (int v = 0; v < 3 * 256; ++v) {
          ASSERT_EQ(got[v], factors->scaled[b * 256 + v / 3])
              << path.name << ", black " << black << ", brightness " << b << ", sample " << v / 3;
        }
      }
    }
  }
}

}  // namespace
