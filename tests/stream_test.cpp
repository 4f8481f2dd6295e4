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
    ImageLevels ends;
    computeEndValues(input, chooseRowLayout(ImageHeader{cols, rows, maxval, format}), CommandLine{},
                     &ends);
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
TEST(Stream, ByteAndWordRowsAgreeWithSampleRowsWhereverTheBufferCutsThem) {
  struct Case {
    FormatCode format;
    int cols, rows;
    Sample maxval;
  } cases[] = {{kRawPpm, 100003, 3, 200},  {kRawPgm, 300007, 2, 255},  {kRawPpm, 777, 300, 255},
               {kRawPpm, 50003, 3, 60000}, {kRawPgm, 777, 300, 65535}, {kPam, 4001, 60, 1000}};
  std::string dir = makeTempDir();
  for (const Case& c : cases) {
    std::string path = dir + "/rows.pnm";
    writeFile(path, encodePnm(c.format == kPam
                                  ? randomPam(TupleType::rgbAlpha, c.cols, c.rows, c.maxval, 5)
                                  : randomImage(c.format, c.cols, c.rows, c.maxval, 5)));
    ErrorsThrow errorsThrow;
    TessStream* input = tessOpenSeekable(path.c_str());
    const ImageHeader header = tessReadImageHeader(input);
    const RowLayout layout = chooseRowLayout(header);
    const std::size_t count = layout.samples;
    OwnedRow row(tessAllocRow(header.cols, rowPixelBytes(header)));
    std::vector<std::uint8_t> scratch(layout.bytes);
    std::vector<Sample> fromBytes, samples;
    std::uint64_t rasterPos = tessTell(input);
    for (int r = 0; r < header.rows; ++r) {
      const std::uint8_t* got = tessReadLayoutRow(input, scratch.data(), layout);
      if (layout.form == RowForm::words) {
        for (std::size_t i = 0; i < count; ++i) fromBytes.push_back(loadSampleWord(got + 2 * i));
      } else {
        fromBytes.insert(fromBytes.end(), got, got + count);
      }
    }
    tessSeek(input, rasterPos);
    for (int r = 0; r < header.rows; ++r) {
      tessReadSamples(input, pixelSamples(row.get()), header);
      samples.insert(samples.end(), pixelSamples(row.get()), pixelSamples(row.get()) + count);
    }
    tessClose(input);
    EXPECT_TRUE(fromBytes == samples) << c.cols << " x " << c.rows << " maxval " << c.maxval;
  }
}

// The faults of a row that is gathered in scratch: the end of the input within it, and a sample
// above maxval past the buffer's end, named by its own column, in rows of bytes and of words.
TEST(Stream, AByteOrWordRowGatheredFromSeveralReadsReportsItsFaults) {
  constexpr int kCols = 100000;
  const std::string bytes = encodePnm(randomImage(kRawPpm, kCols, 2, 100, 9));
  const std::string words = encodePnm(randomImage(kRawPpm, kCols, 2, 1000, 9));
  const std::size_t bytesHeader = bytes.size() - static_cast<std::size_t>(kCols) * 3 * 2;
  const std::size_t wordsHeader = words.size() - static_cast<std::size_t>(kCols) * 3 * 2 * 2;
  std::string dir = makeTempDir();
  struct Case {
    std::string bytes;
    std::string message;
  } cases[] = {
      {bytes.substr(0, bytesHeader + 3 * kCols + 290000), "row 2 of 2: premature end of input"},
      {bytes, "row 1, column 90001: green sample 101 is above maxval 100"},
      {words.substr(0, wordsHeader + 6 * kCols + 590001), "row 2 of 2: premature end of input"},
      {words, "row 1, column 90001: green sample 1001 is above maxval 1000"},
  };
  cases[1].bytes[bytesHeader + 3 * 90000 + 1] = 101;
  cases[3].bytes[wordsHeader + 6 * 90000 + 2] = 0x03;  // 1001 = 0x03e9
  cases[3].bytes[wordsHeader + 6 * 90000 + 3] = static_cast<char>(0xe9);
  for (const Case& c : cases) {
    std::string path = dir + "/fault.ppm";
    writeFile(path, c.bytes);
    ErrorsThrow errorsThrow;
    TessStream* input = tessOpenSeekable(path.c_str());
    std::vector<std::uint8_t> scratch(3 * 2 * kCols);
    std::string message;
    try {
      const RowLayout layout = chooseRowLayout(tessReadImageHeader(input));
      for (int r = 0; r < layout.image.rows; ++r) tessReadLayoutRow(input, scratch.data(), layout);
    } catch (const RunEnded& e) {
      message = e.what();
    }
    tessClose(input);
    EXPECT_EQ(message, "'" + path + "': " + c.message);
  }
}

}  // namespace
