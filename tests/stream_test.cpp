// The repositionable stream when the file under it changes between the two passes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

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

}  // namespace
