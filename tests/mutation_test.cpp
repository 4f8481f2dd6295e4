// The mutation sweep in-process: every cut and every changed byte of small valid images ends in
// a complete, well-formed image of the header's size or in a message, never in a crash, a hang
// or (under the sanitizers) a report.

#include <gtest/gtest.h>

#include <string>

#include "library_harness.h"
#include "mutations.h"

namespace {

TEST(MutationSweep, EveryCutAndChangedByteEndsInAWholeImageOrAMessage) {
  std::size_t runs = 0, images = 0;
  for (const std::string& original : makeSweepImages()) {
    ASSERT_EQ(readError(original), "") << showBytes(original);
    for (const std::string& mutant : makeMutants(original)) {
      SCOPED_TRACE(showBytes(mutant));
      ++runs;
      std::string readMessage = readError(mutant);
      std::string out;
      std::string runMessage = runWithLibrary(mutant, CommandLine{}, &out);
      // Both passes of the run see what the reader sees.
      ASSERT_EQ(runMessage, readMessage);
      if (!runMessage.empty()) {
        EXPECT_EQ(out, "") << "an image that does not read must leave nothing behind";
        continue;
      }
      ++images;
      TestImage header = readWithLibrary(mutant);
      TestImage written;
      ASSERT_TRUE(decodePnm(out, &written)) << showBytes(out);
      EXPECT_EQ(written.format, header.format);
      EXPECT_EQ(written.cols, header.cols);
      EXPECT_EQ(written.rows, header.rows);
      EXPECT_EQ(written.maxval, header.maxval);
      // Not a byte more or less than the image: what the library writes of its own reading.
      EXPECT_EQ(out, writeWithLibrary(written));
    }
  }
  // The sweep must reach both ends; a change to it that makes everything fail proves nothing.
  EXPECT_GT(images, runs / 10);
  EXPECT_GT(runs - images, runs / 2);
}

}  // namespace
