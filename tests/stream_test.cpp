// The repositionable stream when the file under it changes between the two passes, and rows
// that the stream's buffer cuts.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "library_harness.h"
#include "pnm_fixture.h"
#include "stretch/stretch.h"
#include "temp_files.h"

namespace {

// A file cut short after the first pass must end the second pass with an error naming the row,
// not hand out a short image. The image is larger than the stream's buffer, so that the second
// pass really reads the file again.
TEST(Stream, AFileCutBetweenThePassesEndsTheSecondPassWithAnError) {
  constexpr int kCols = 1000, kRows = 600;
  std::string path = makeTempDir() + "/changing.pgm";
  std::string bytes = encodePnm(randomImage(kRawPgm, kCols, kRows, 255, 3));
  writeFile(path, bytes);

  ErrorsThrow errorsThrow;
  TessStream* input = tessOpenSeekable(path.c_str());
  int cols = 0, rows = 0;
  Sample maxval = 0;
  FormatCode format = 0;
  std::string message;
  int rowsRead = 0;
  try {
    tessReadHeader(input, &cols, &rows, &maxval, &format);
    std::uint64_t rasterPos = tessTell(input);
    std::uint32_t black = 0, white = 0;
    computeEndValues(input, cols, rows, maxval, format, CommandLine{}, &black, &white);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes.size() / 2)), 0);
    tessSeek(input, rasterPos);
    OwnedRow row(tessAllocRow(cols, sizeof(Pixel)));
    for (; rowsRead < rows; ++rowsRead) tessReadRow(input, row.get(), cols, maxval, format);
  } catch (const RunEnded& e) {
    message = e.what();
  }
  tessClose(input);
  // The cut falls in the middle of row 300 (the header takes a few bytes of its own).
  EXPECT_EQ(rowsRead, 299);
  EXPECT_EQ(message, "'" + path + "': row 300 of 600: premature end of input");
}

// Rows of byte samples come straight from the stream's buffer or, where the buffer ends inside
// them, gathered in scratch; either way they must be the samples tessReadSamples gives. Rows
// wider than the buffer and rows that it cuts at every offset are read from a file.
TEST(Stream, ByteRowsAgreeWithSampleRowsWhereverTheBufferCutsThem) {
  struct Case {
    FormatCode format;
    int cols, rows;
    Sample maxval;
  } cases[] = {{kRawPpm, 100003, 3, 200}, {kRawPgm, 300007, 2, 255}, {kRawPpm, 777, 300, 255}};
  std::string dir = makeTempDir();
  for (const Case& c : cases) {
    std::string path = dir + "/rows.pnm";
    writeFile(path, encodePnm(randomImage(c.format, c.cols, c.rows, c.maxval, 5)));
    ErrorsThrow errorsThrow;
    TessStream* input = tessOpenSeekable(path.c_str());
    const ImageHeader header = tessReadImageHeader(input);
    const std::size_t count = rowSampleCount(header);
    OwnedRow row(tessAllocRow(header.cols, sizeof(Pixel)));
    std::vector<std::uint8_t> scratch(count), bytes;
    std::vector<Sample> samples;
    std::uint64_t rasterPos = tessTell(input);
    for (int r = 0; r < header.rows; ++r) {
      const std::uint8_t* got = tessReadSampleBytes(input, scratch.data(), header);
      bytes.insert(bytes.end(), got, got + count);
    }
    tessSeek(input, rasterPos);
    for (int r = 0; r < header.rows; ++r) {
      tessReadSamples(input, pixelSamples(row.get()), header);
      samples.insert(samples.end(), pixelSamples(row.get()), pixelSamples(row.get()) + count);
    }
    tessClose(input);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), samples.begin(), samples.end()))
        << c.cols << " x " << c.rows;
  }
}

// The faults of a row that is gathered in scratch: the end of the input within it, and a sample
// above maxval past the buffer's end, named by its own column.
TEST(Stream, AByteRowGatheredFromSeveralReadsReportsItsFaults) {
  constexpr int kCols = 100000;
  TestImage image = randomImage(kRawPpm, kCols, 2, 100, 9);
  std::string bytes = encodePnm(image);
  std::size_t header = bytes.size() - static_cast<std::size_t>(kCols) * 3 * 2;
  std::string dir = makeTempDir();
  struct Case {
    std::string bytes;
    std::string message;
  } cases[] = {
      {bytes.substr(0, header + 3 * kCols + 290000), "row 2 of 2: premature end of input"},
      {bytes, "row 1, column 90001: green sample 101 is above maxval 100"},
  };
  cases[1].bytes[header + 3 * 90000 + 1] = 101;
  for (const Case& c : cases) {
    std::string path = dir + "/fault.ppm";
    writeFile(path, c.bytes);
    ErrorsThrow errorsThrow;
    TessStream* input = tessOpenSeekable(path.c_str());
    std::vector<std::uint8_t> scratch(3 * kCols);
    std::string message;
    try {
      const ImageHeader read = tessReadImageHeader(input);
      for (int r = 0; r < read.rows; ++r) tessReadSampleBytes(input, scratch.data(), read);
    } catch (const RunEnded& e) {
      message = e.what();
    }
    tessClose(input);
    EXPECT_EQ(message, "'" + path + "': " + c.message);
  }
}

}  // namespace
