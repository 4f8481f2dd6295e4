// The row writers of the second pass against the library's writing of the remapped samples:
// rows of bytes, words, bits and digits through every kind of map, at every kernel level, and
// maps that would write a sample above maxval refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "image/image.h"
#include "kernel_paths.h"
#include "library_harness.h"
#include "pnm_fixture.h"
#include "stretch/stretch.h"

namespace {

// A row of samples through maps on its way out, as the second pass writes rows of samples.
void writeMappedSamples(TessOutput* out, const Sample* samples, const ImageHeader& header,
                        const ChannelMaps& maps) {
  RemapMaps remap;
  remap.samples = maps;
  const RowLayout layout = chooseSampleLayout(header);
  std::vector<Sample> room(layout.samples);
  remapRow(reinterpret_cast<const std::uint8_t*>(samples), layout, remap,
           reinterpret_cast<std::uint8_t*>(room.data()), out);
}

TEST(MappedRows, MappedWritingEqualsWritingTheMappedSamples) {
  // Rows shorter and longer than the map take different ways through the writer.
  for (FormatCode format : {kRawPgm, kRawPpm, kPlainPgm, kRawPbm, kPlainPbm}) {
    for (int cols : {3, 400}) {
      Sample maxval = isBitmapCode(format) ? 1 : 255;
      TestImage image = randomImage(format, cols, 1, maxval, 11);
      std::vector<Sample> map(maxval + 1);
      for (Sample v = 0; v <= maxval; ++v) map[v] = maxval - v;
      int channels = isColorCode(format) ? 3 : 1;
      std::vector<Sample> samples, mapped;
      for (const Pixel& p : image.pixels) {
        for (Sample v : channels == 3 ? std::vector<Sample>{p.red, p.green, p.blue}
                                      : std::vector<Sample>{p.blue}) {
          samples.push_back(v);
          mapped.push_back(map[v]);
        }
      }
      std::string viaMap, direct;
      TessOutput* out = tessOpenMemoryOutput(&viaMap);
      const ImageHeader header{cols, 1, maxval, format};
      writeMappedSamples(out, samples.data(), header, mapEveryChannel(map.data()));
      tessCloseMemoryOutput(out);
      out = tessOpenMemoryOutput(&direct);
      tessWriteSamples(out, mapped.data(), header, 0);
      tessCloseMemoryOutput(out);
      EXPECT_EQ(viaMap, direct) << "format " << format << " cols " << cols;
    }
  }
}

// Byte rows go through the map in wide slices where the processor allows, with the all-zero
// slices and the run of equal entries at the top of the map left out; every kind of map must
// still give exactly map[v] for every byte, at every position of a row and in its tail.
TEST(MappedRows, MappedByteRowsTakeEveryEntryOfEveryKindOfMap) {
  auto stretched = [](int black, int white) {
    std::vector<std::uint8_t> map(256);
    for (int v = 0; v < 256; ++v) {
      map[v] =
          static_cast<std::uint8_t>(v < black   ? 0
                                    : v > white ? 255
                                                : (v - black) * 255 / std::max(1, white - black));
    }
    return map;
  };
  std::mt19937 rng(7);
  std::vector<std::uint8_t> random(256);
  for (auto& e : random) e = static_cast<std::uint8_t>(rng());
  std::vector<std::uint8_t> identity(256), reversed(256), constant(256, 77), topMidSlice(256, 0);
  for (int v = 0; v < 256; ++v) {
    identity[v] = static_cast<std::uint8_t>(v);
    reversed[v] = static_cast<std::uint8_t>(255 - v);
    topMidSlice[v] = static_cast<std::uint8_t>(v >= 37 ? 9 : v % 3);
  }
  std::vector<std::vector<std::uint8_t>> maps = {identity,
                                                 reversed,
                                                 constant,
                                                 topMidSlice,
                                                 random,
                                                 stretched(80, 141),
                                                 stretched(0, 255),
                                                 stretched(200, 201),
                                                 std::vector<std::uint8_t>(256, 0)};
  // Every byte value at many positions, then a tail shorter than a slice.
  std::vector<std::uint8_t> bytes;
  for (int round = 0; round < 5; ++round) {
    for (int v = 0; v < 256; ++v) bytes.push_back(static_cast<std::uint8_t>(v * 7 + round));
  }
  bytes.resize(bytes.size() + 28, 201);
  ASSERT_EQ(bytes.size() % 12, 0u);
  std::vector<ByteMap> prepared(maps.size());
  for (std::size_t m = 0; m < maps.size(); ++m) prepareByteMap(maps[m].data(), &prepared[m]);
  // One map for every channel, a map for each colour channel, and alpha that no map touches.
  struct Layout {
    ImageHeader header;  // cols are set from the bytes
    bool perChannel;
  } layouts[] = {
      {{0, 1, 255, kRawPgm}, false},
      {{0, 1, 255, kRawPpm}, false},
      {{0, 1, 255, kRawPpm}, true},
      {{0, 1, 255, kPam, TupleType::grayscaleAlpha}, false},
      {{0, 1, 255, kPam, TupleType::rgbAlpha}, false},
      {{0, 1, 255, kPam, TupleType::rgbAlpha}, true},
  };
  for (const KernelPath& path : kernelPaths()) {
    KernelsForced forced(path);
    for (Layout layout : layouts) {
      const int depth = pixelDepth(layout.header);
      const int colours = colorChannels(layout.header);
      layout.header.cols = static_cast<int>(bytes.size()) / depth;
      for (std::size_t m = 0; m < maps.size(); ++m) {
        // Per channel, each channel has a map of the list of its own.
        std::size_t channelMap[3] = {m, m, m};
        if (layout.perChannel) channelMap[1] = (m + 1) % maps.size();
        if (layout.perChannel) channelMap[2] = (m + 5) % maps.size();
        const ByteChannelMaps channelMaps{
            {&prepared[channelMap[0]], &prepared[channelMap[1]], &prepared[channelMap[2]]}};
        std::string written;
        TessOutput* out = tessOpenMemoryOutput(&written);
        writeMappedBytes(out, bytes.data(), chooseRowLayout(layout.header), &channelMaps);
        tessCloseMemoryOutput(out);
        std::string expected;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
          const auto channel = static_cast<int>(i % static_cast<std::size_t>(depth));
          expected.push_back(static_cast<char>(
              channel < colours ? maps[channelMap[channel]][bytes[i]] : bytes[i]));
        }
        EXPECT_TRUE(written == expected)
            << path.name << ": depth " << depth << (layout.perChannel ? " per channel" : "")
            << ", map[0..2] " << int{maps[m][0]} << " " << int{maps[m][1]} << " "
            << int{maps[m][2]};
      }
    }
  }
  // A map entry above maxval, and without a map a byte above it, are refused.
  ErrorsThrow errorsThrow;
  std::string written;
  TessOutput* out = tessOpenMemoryOutput(&written);
  std::vector<std::uint8_t> small(256, 3);
  small[250] = 101;
  ByteMap bad;
  prepareByteMap(small.data(), &bad);
  const ByteChannelMaps badMaps = mapEveryChannel(&bad);
  EXPECT_THROW(
      writeMappedBytes(out, bytes.data(), chooseRowLayout({30, 1, 100, kRawPgm}), &badMaps),
      RunEnded);
  EXPECT_THROW(
      writeMappedBytes(out, bytes.data(), chooseRowLayout({300, 1, 100, kRawPgm}), nullptr),
      RunEnded);
  tessCloseMemoryOutput(out);
  EXPECT_EQ(written, "");
}

// Raw 16-bit rows are remapped from their bytes; the result must be what the rows of samples
// give through the same maps, one map or one a channel, with alpha copied, for rows of every
// length mod 8 and around 32 and 64; a map entry above maxval is refused.
TEST(MappedRows, MappedWordRowsWriteWhatTheSamplesWrite) {
  const TupleType types[] = {TupleType::none, TupleType::grayscaleAlpha, TupleType::rgbAlpha};
  for (FormatCode format : {kRawPgm, kRawPpm, kPam}) {
    for (TupleType type : types) {
      if ((format == kPam) != (type != TupleType::none)) continue;
      for (int cols : {1, 2, 3, 4, 5, 6, 7, 8, 9, 31, 32, 33, 63, 64, 65, 501}) {
        for (bool perChannel : {false, true}) {
          TestImage image = format == kPam ? randomPam(type, cols, 1, 40000, 3)
                                           : randomImage(format, cols, 1, 40000, 3);
          const ImageHeader header = headerOf(image);
          std::vector<Sample> samples;
          std::vector<std::uint8_t> words;
          const std::string encoded = encodePnm(image);
          const std::size_t count = rowSampleCount(header);
          words.assign(encoded.end() - static_cast<std::ptrdiff_t>(2 * count), encoded.end());
          for (std::size_t i = 0; i < count; ++i) samples.push_back(loadSampleWord(&words[2 * i]));
          std::vector<std::vector<Sample>> tables(3, std::vector<Sample>(40001));
          for (std::size_t c = 0; c < 3; ++c) {
            for (Sample v = 0; v <= 40000; ++v) {
              tables[c][v] =
                  perChannel ? static_cast<Sample>((v * (c + 2) + 7) % 40001) : 40000 - v;
            }
          }
          const ChannelMaps maps{{tables[0].data(), tables[perChannel ? 1 : 0].data(),
                                  tables[perChannel ? 2 : 0].data()}};
          std::string fromWords, fromSamples;
          TessOutput* out = tessOpenMemoryOutput(&fromWords);
          writeMappedWords(out, words.data(), chooseRowLayout(header), maps);
          tessCloseMemoryOutput(out);
          out = tessOpenMemoryOutput(&fromSamples);
          writeMappedSamples(out, samples.data(), header, maps);
          tessCloseMemoryOutput(out);
          EXPECT_TRUE(fromWords == fromSamples)
              << "format " << format << " depth " << pixelDepth(header) << " per channel "
              << perChannel << ", cols " << cols;
        }
      }
    }
  }
  ErrorsThrow errorsThrow;
  std::vector<Sample> bad(1001, 3);
  bad[0x0102] = 1001;
  std::string written;
  TessOutput* out = tessOpenMemoryOutput(&written);
  const std::uint8_t words[4] = {0x00, 0x01, 0x01, 0x02};
  EXPECT_THROW(writeMappedWords(out, words, chooseRowLayout({2, 1, 1000, kRawPgm}),
                                mapEveryChannel(bad.data())),
               RunEnded);
  tessCloseMemoryOutput(out);
}

// Raw 16-bit rows of one map and no alpha go through a word map made once for the image, which
// takes each word as the host loads it straight to the word written: the result must be what
// the sample maps write, for maxval 256, 1000 and 65535, every kind of map, and rows of every
// length mod 64, at every kernel level; the maps of stretches are found to be lines, which the
// vector forms work out rather than look up. A map with an entry above maxval is refused when
// the word map is made.
TEST(MappedRows, WordMapWritesWhatTheSampleMapWrites) {
  std::mt19937 rng(17);
  for (Sample maxval : {256u, 1000u, 65535u}) {
    std::vector<std::vector<Sample>> maps(5, std::vector<Sample>(maxval + 1));
    // Stretches as the second pass makes them: wide, narrow, from 0, to maxval, and black 1,
    // whose map sends black itself to 0 or above it.
    const std::uint32_t ends[][2] = {{maxval / 5, maxval * 3 / 5}, {0, maxval},       {0, 1},
                                     {maxval - 1, maxval},         {1, maxval / 100}, {7, 8}};
    const std::size_t stretches = maps.size();
    for (const auto& end : ends) {
      auto stretch = std::make_unique<BrightnessMap>();
      buildBrightnessMap(end[0], end[1], maxval, *stretch);
      maps.emplace_back(stretch->begin(), stretch->begin() + maxval + 1);
    }
    for (Sample v = 0; v <= maxval; ++v) {
      maps[0][v] = v;                                                            // identity
      maps[1][v] = maxval / 3;                                                   // constant
      maps[2][v] = 0;                                                            // all zero
      maps[3][v] = maxval - v;                                                   // inverted
      maps[4][v] = v < maxval / 4 ? 0 : std::min(maxval, 2 * (v - maxval / 4));  // a stretch
    }
    auto wordMap = std::make_unique<WordMap>();
    for (std::size_t m = 0; m < maps.size(); ++m) {
      const std::vector<Sample>& map = maps[m];
      prepareWordMap(map.data(), maxval, wordMap.get());
      if (m >= stretches) {
        EXPECT_NE(wordMap->line.range, 0u) << "maxval " << maxval << " map " << m;
      }
      for (const KernelPath& path : kernelPaths()) {
        KernelsForced forced(path);
        for (FormatCode format : {kRawPgm, kRawPpm}) {
          for (int cols = 1; cols <= 2 * 64 + 1; ++cols) {
            const ImageHeader header{cols, 1, maxval, format};
            const RowLayout layout = chooseRowLayout(header);
            std::vector<std::uint8_t> words(layout.bytes);
            for (std::size_t i = 0; i < layout.samples; ++i) {
              const auto v = static_cast<Sample>(rng() % (maxval + 1));
              words[2 * i] = static_cast<std::uint8_t>(v >> 8);
              words[2 * i + 1] = static_cast<std::uint8_t>(v);
            }
            std::string viaWordMap, viaSampleMap;
            TessOutput* out = tessOpenMemoryOutput(&viaWordMap);
            writeWordsThroughMap(out, words.data(), layout, *wordMap);
            tessCloseMemoryOutput(out);
            out = tessOpenMemoryOutput(&viaSampleMap);
            writeMappedWords(out, words.data(), layout, mapEveryChannel(map.data()));
            tessCloseMemoryOutput(out);
            ASSERT_TRUE(viaWordMap == viaSampleMap)
                << path.name << ", maxval " << maxval << " format " << format << " cols " << cols
                << " map " << m;
          }
        }
      }
    }
  }
  ErrorsThrow errorsThrow;
  std::vector<Sample> bad(1001, 3);
  bad[500] = 1001;
  auto wordMap = std::make_unique<WordMap>();
  EXPECT_THROW(prepareWordMap(bad.data(), 1000, wordMap.get()), RunEnded);
}

// PBM rows are remapped as bytes, raw bits or plain digits: a copy, an inversion or a fill. The
// result must be what the row of samples gives through the same map, for every map of two
// entries, for rows of every length mod 64, whatever the padding bits of the input hold.
TEST(MappedRows, MappedBitAndDigitRowsWriteWhatTheSamplesWrite) {
  std::mt19937 rng(11);
  for (int cols = 1; cols <= 130; ++cols) {
    const ImageHeader header{cols, 1, 1, kRawPbm};
    std::vector<std::uint8_t> bits(chooseRowLayout(header).bytes);
    for (std::uint8_t& b : bits) b = static_cast<std::uint8_t>(rng());  // padding bits too
    std::vector<Sample> samples(static_cast<std::size_t>(cols));
    for (int c = 0; c < cols; ++c) samples[c] = ((bits[c / 8] >> (7 - c % 8)) & 1u) ^ 1u;
    const Sample maps[4][2] = {{0, 1}, {0, 0}, {1, 1}, {1, 0}};
    for (const Sample* map : maps) {
      std::vector<Sample> mapped(samples.size());
      for (std::size_t c = 0; c < samples.size(); ++c) mapped[c] = map[samples[c]];
      std::string fromBits, fromSamples;
      TessOutput* out = tessOpenMemoryOutput(&fromBits);
      writeMappedBits(out, bits.data(), chooseRowLayout(header), map);
      tessCloseMemoryOutput(out);
      out = tessOpenMemoryOutput(&fromSamples);
      tessWriteSamples(out, mapped.data(), header, 0);
      tessCloseMemoryOutput(out);
      ASSERT_EQ(showBytes(fromBits), showBytes(fromSamples))
          << "cols " << cols << ", map " << map[0] << " " << map[1];

      // The same pixels as a row of plain digits, '1' for black.
      const ImageHeader plain{cols, 1, 1, kPlainPbm};
      std::vector<std::uint8_t> digits(samples.size());
      for (std::size_t c = 0; c < samples.size(); ++c) digits[c] = samples[c] == 0 ? '1' : '0';
      std::string fromDigits, fromPlainSamples;
      out = tessOpenMemoryOutput(&fromDigits);
      writeMappedDigits(out, digits.data(), chooseRowLayout(plain), map);
      tessCloseMemoryOutput(out);
      out = tessOpenMemoryOutput(&fromPlainSamples);
      tessWriteSamples(out, mapped.data(), plain, 0);
      tessCloseMemoryOutput(out);
      ASSERT_EQ(fromDigits, fromPlainSamples)
          << "digits, cols " << cols << ", map " << map[0] << " " << map[1];
    }
  }
}

TEST(MappedRows, MapsThatSendASampleAboveMaxvalAreRefused) {
  ErrorsThrow errorsThrow;
  for (FormatCode format : {kRawPgm, kRawPpm, kPlainPgm, kPlainPpm, kRawPbm, kPlainPbm}) {
    // A map that sends a sample above maxval, with a row longer than the map.
    std::vector<Sample> samples(3 * 300, 1);
    std::vector<Sample> map(201, isBitmapCode(format) ? 0 : 5);
    map[1] = 250;
    std::string bytes;
    TessOutput* out = tessOpenMemoryOutput(&bytes);
    const ImageHeader header{300, 1, 200, format};
    EXPECT_THROW(writeMappedSamples(out, samples.data(), header, mapEveryChannel(map.data())),
                 RunEnded)
        << format;
    tessCloseMemoryOutput(out);
  }
}

}  // namespace
