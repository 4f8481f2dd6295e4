// Plain 8-bit PGM and PPM rows held as bytes in the second pass: the library's writer of plain
// text from bytes against its writer of rows of samples, and the remapping of rows of bytes
// against that of rows of samples, through every kind of map at every kernel level.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "image/image.h"
#include "kernel_paths.h"
#include "library_harness.h"
#include "stretch/stretch.h"

namespace {

constexpr Sample kMaxvals[] = {1, 9, 10, 99, 100, 254, 255};

// count samples in 0..maxval: uniform, of one, two and three digits mixed (so that the lines
// break after every length of text), all maxval, or all 0.
std::vector<std::uint8_t> sampleBytes(std::size_t count, Sample maxval, int pattern,
                                      std::mt19937& rng) {
  std::vector<std::uint8_t> bytes(count);
  for (std::uint8_t& b : bytes) {
    Sample v = 0;
    if (pattern == 0) {
      v = std::uniform_int_distribution<Sample>(0, maxval)(rng);
    } else if (pattern == 1) {
      const Sample tops[3] = {9, 99, 255};
      const Sample top = tops[std::uniform_int_distribution<int>(0, 2)(rng)];
      v = std::uniform_int_distribution<Sample>(0, std::min(top, maxval))(rng);
    } else if (pattern == 2) {
      v = maxval;
    }
    b = static_cast<std::uint8_t>(v);
  }
  return bytes;
}

// A memory output closed however its writing ends, a thrown end of the run included.
struct MemoryOutputClose {
  void operator()(TessOutput* out) const { tessCloseMemoryOutput(out); }
};
using MemoryOutput = std::unique_ptr<TessOutput, MemoryOutputClose>;

std::string writtenAsSamples(const std::vector<std::uint8_t>& bytes, const ImageHeader& image,
                             int rows) {
  const std::vector<Sample> samples(bytes.begin(), bytes.end());
  const std::size_t count = rowSampleCount(image);
  std::string text;
  {
    MemoryOutput out(tessOpenMemoryOutput(&text));
    for (int r = 0; r < rows; ++r)
      tessWriteSamples(out.get(), samples.data() + r * count, image, 0);
  }
  return text;
}

std::string writtenAsBytes(const std::vector<std::uint8_t>& bytes, const ImageHeader& image,
                           int rows) {
  const std::size_t count = rowSampleCount(image);
  std::string text;
  {
    MemoryOutput out(tessOpenMemoryOutput(&text));
    for (int r = 0; r < rows; ++r) tessWritePlainBytes(out.get(), bytes.data() + r * count, image);
  }
  return text;
}

// Rows of every length mod 64 in samples, and rows long enough to fill the output's buffer more
// than once, a few in a row so that the buffer's end falls at other places in them.
TEST(PlainBytes, WriterWritesWhatTheSampleWriterWrites) {
  std::vector<int> widths;
  for (int cols = 1; cols <= 130; ++cols) widths.push_back(cols);
  widths.insert(widths.end(), {4999, 30011});
  std::mt19937 rng(5);
  for (FormatCode format : {kPlainPgm, kPlainPpm}) {
    for (Sample maxval : kMaxvals) {
      for (int cols : widths) {
        for (int pattern = 0; pattern < 4; ++pattern) {
          const int rows = cols > 1000 ? 3 : 2;
          const ImageHeader image{cols, rows, maxval, format};
          const std::vector<std::uint8_t> bytes =
              sampleBytes(rowSampleCount(image) * rows, maxval, pattern, rng);
          // Compared as a whole; a dump of both texts would say nothing more.
          ASSERT_TRUE(writtenAsBytes(bytes, image, rows) == writtenAsSamples(bytes, image, rows))
              << "format " << format << ", maxval " << maxval << ", " << cols
              << " columns, pattern " << pattern;
        }
      }
    }
  }
}

std::string messageOf(void (*write)(const std::vector<std::uint8_t>&, const ImageHeader&),
                      const std::vector<std::uint8_t>& bytes, const ImageHeader& image) {
  try {
    write(bytes, image);
  } catch (const RunEnded& e) {
    return e.what();
  }
  return "";
}

TEST(PlainBytes, SampleAboveMaxvalEndsTheRunAsWithSamples) {
  ErrorsThrow errorsThrow;
  auto asSamples = [](const std::vector<std::uint8_t>& bytes, const ImageHeader& image) {
    writtenAsSamples(bytes, image, 1);
  };
  auto asBytes = [](const std::vector<std::uint8_t>& bytes, const ImageHeader& image) {
    writtenAsBytes(bytes, image, 1);
  };
  for (FormatCode format : {kPlainPgm, kPlainPpm}) {
    for (std::size_t at : {0u, 5u, 63u, 64u, 99u}) {
      const ImageHeader image{100, 1, 100, format};
      std::vector<std::uint8_t> bytes(rowSampleCount(image), 7);
      bytes[at] = at % 2 == 0 ? 101 : 255;
      const std::string message = messageOf(asBytes, bytes, image);
      EXPECT_NE(message, "");
      EXPECT_EQ(message, messageOf(asSamples, bytes, image)) << "format " << format << ", " << at;
    }
  }
  // Only plain PGM and PPM of maxval below 256 have rows of bytes to write.
  std::vector<std::uint8_t> bytes(30, 1);
  for (const ImageHeader& image :
       {ImageHeader{10, 1, 255, kRawPgm}, ImageHeader{10, 1, 1, kPlainPbm},
        ImageHeader{10, 1, 256, kPlainPgm}}) {
    EXPECT_NE(messageOf(asBytes, bytes, image).find("internal error"), std::string::npos);
  }
}

// The byte maps and sample maps of a run: one map for every channel, or one a channel.
struct RunMaps {
  std::unique_ptr<BrightnessMap[]> samples = std::make_unique<BrightnessMap[]>(3);
  std::unique_ptr<ByteMap[]> bytes = std::make_unique<ByteMap[]>(3);
  std::unique_ptr<HueFactors> factors = std::make_unique<HueFactors>();
};

RunMaps makeMaps(Sample maxval) {
  RunMaps maps;
  const Sample ends[3][2] = {{maxval / 4, maxval / 2}, {0, maxval}, {maxval, maxval}};
  for (int c = 0; c < 3; ++c) {
    buildBrightnessMap(ends[c][0], ends[c][1], maxval, maps.samples[c]);
    buildByteMap(maps.samples[c], maxval, maps.bytes[c]);
  }
  computeHueFactors(maps.samples[0], maxval, *maps.factors);
  return maps;
}

TEST(PlainBytes, RemappedByteRowsWriteWhatSampleRowsWrite) {
  std::mt19937 rng(9);
  for (FormatCode format : {kPlainPgm, kPlainPpm}) {
    for (Sample maxval : {255u, 100u, 9u, 1u}) {
      const RunMaps runMaps = makeMaps(maxval);
      for (int cols = 1; cols <= 1000; cols += cols < 64 ? 1 : 936) {
        const ImageHeader header{cols, 1, maxval, format};
        const RowLayout samplesLayout = chooseSampleLayout(header);
        const RowLayout bytesLayout = choosePassLayout(chooseRowLayout(header));
        ASSERT_EQ(bytesLayout.form, RowForm::bytes);
        const std::vector<std::uint8_t> bytes = sampleBytes(samplesLayout.samples, maxval, 0, rng);
        const std::vector<Sample> samples(bytes.begin(), bytes.end());
        std::vector<std::uint8_t> samplesRoom(remapRowRoom(samplesLayout));
        std::vector<std::uint8_t> bytesRoom(remapRowRoom(bytesLayout));
        // One map, a map a channel, -keephues, and -keephues by the largest sample.
        for (int kind = 0; kind < 4; ++kind) {
          RemapMaps maps;
          for (int c = 0; c < 3; ++c) {
            const int m = kind == 1 ? c : 0;
            maps.samples.channel[c] = runMaps.samples[m].data();
            maps.bytes.channel[c] = &runMaps.bytes[m];
          }
          maps.hueFactors = kind >= 2 ? runMaps.factors.get() : nullptr;
          maps.brightmax = kind == 3;
          for (const KernelPath& path : kernelPaths()) {
            KernelsForced forced(path);
            std::string fromSamples, fromBytes;
            TessOutput* out = tessOpenMemoryOutput(&fromSamples);
            remapRow(reinterpret_cast<const std::uint8_t*>(samples.data()), samplesLayout, maps,
                     samplesRoom.data(), out);
            tessCloseMemoryOutput(out);
            out = tessOpenMemoryOutput(&fromBytes);
            remapRow(bytes.data(), bytesLayout, maps, bytesRoom.data(), out);
            tessCloseMemoryOutput(out);
            ASSERT_TRUE(fromBytes == fromSamples)
                << path.name << ": format " << format << ", maxval " << maxval << ", " << cols
                << " columns, maps of kind " << kind;
          }
        }
      }
    }
  }
}

}  // namespace
