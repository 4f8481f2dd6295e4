// Streams of concatenated images through the library, from a pipe, as a video tool writes them.
// White-box: the test looks at the stream's temporary copy itself.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include "image/image.h"
#include "tessera/memory.h"
#include "tessera/stream.h"
#include "tests/library_harness.h"
#include "tests/temp_files.h"

namespace {

using namespace std::string_literals;

constexpr int kFrames = 40;
constexpr int kCols = 1000;
constexpr int kRows = 500;

// Frame i is a raw PGM whose samples are all i, followed by a line feed.
std::string frame(int i) {
  return "P5\n" + std::to_string(kCols) + " " + std::to_string(kRows) + "\n255\n" +
         std::string(static_cast<std::size_t>(kCols) * kRows, static_cast<char>(i)) + "\n";
}

// A writer of count images, image(i) the i-th, into the named pipe fifo, on a thread of its own
// (/dev/fd/N of an unnamed pipe would need /proc, which a chroot may lack).
template <typename Image>
std::thread feedPipe(const std::string& fifo, int count, Image image) {
  return std::thread([fifo, count, image] {
    int feed = ::open(fifo.c_str(), O_WRONLY);
    for (int i = 0; i < count; ++i) {
      std::string bytes = image(i);
      for (std::size_t done = 0; done < bytes.size();) {
        ssize_t put = ::write(feed, bytes.data() + done, bytes.size() - done);
        if (put <= 0) break;
        done += static_cast<std::size_t>(put);
      }
    }
    ::close(feed);
  });
}

TEST(Frames, APipedStreamIsReadImageByImageAndItsCopyDoesNotGrow) {
  std::string fifo = makeTempDir() + "/frames";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer = feedPipe(fifo, kFrames, frame);

  ErrorsThrow errorsThrow;
  TessStream* stream = tessOpenSeekable(fifo.c_str());
  ASSERT_EQ(stream->source, StreamSource::spool);
  PixelRow row = tessAllocRow(kCols, sizeof(Pixel));
  const std::uint64_t frameBytes = frame(0).size();
  std::uint64_t largestCopy = 0;
  int frames = 0;
  do {
    int cols = 0, rows = 0;
    Sample maxval = 0;
    FormatCode format = 0;
    tessReadHeader(stream, &cols, &rows, &maxval, &format);
    ASSERT_EQ(cols, kCols);
    ASSERT_EQ(rows, kRows);
    // Both passes of the program: read the raster, go back to its start, read it again.
    std::uint64_t rasterPos = tessTell(stream);
    for (int pass = 0; pass < 2; ++pass) {
      tessSeek(stream, rasterPos);
      for (int r = 0; r < rows; ++r) {
        tessReadRow(stream, row, cols, maxval, format);
        ASSERT_EQ(row[0].blue, static_cast<Sample>(frames)) << "frame " << frames;
        ASSERT_EQ(row[cols - 1].blue, static_cast<Sample>(frames)) << "frame " << frames;
      }
    }
    ++frames;
    struct stat info {};
    ASSERT_EQ(::fstat(stream->spoolFd, &info), 0);
    largestCopy = std::max(largestCopy, static_cast<std::uint64_t>(info.st_blocks) * 512);
  } while (tessNextImage(stream));
  EXPECT_EQ(frames, kFrames);
  // The copy holds the current image and what was read ahead of it, never the whole stream.
  EXPECT_GT(stream->spoolSize, kFrames * frameBytes - 1);
  EXPECT_LT(largestCopy, 4 * frameBytes) << "of a stream of " << kFrames * frameBytes;
  tessFreeRow(row);
  tessClose(stream);
  writer.join();
}

// A file system frees only whole blocks of a hole, and st_blocks counts what it holds. On the
// file systems whose blocks are known here the copy may hold a block at each end of what is
// kept; elsewhere (preallocation, larger units) only a bound far below the stream's size.
std::uint64_t allowedOverKept(int fd) {
  constexpr long kExt4 = 0xef53, kTmpfs = 0x01021994;
  struct statfs system {};
  struct stat info {};
  if (::fstatfs(fd, &system) != 0 || ::fstat(fd, &info) != 0) return 1 << 20;
  if (system.f_type != kExt4 && system.f_type != kTmpfs) return 1 << 20;
  return 2 * static_cast<std::uint64_t>(info.st_blksize);
}

// The end of the block of the copy that holds position.
std::uint64_t blockEndOf(std::uint64_t position) {
  return (position / tessera::kPageSize + 1) * tessera::kPageSize;
}

// Images far smaller than a block, thousands of them: after each, the copy holds no more than
// what lies from the start of the next image on (that image and what was read ahead of it), and
// nothing was read ahead beyond the block that holds the byte the reading is at: the first
// header, a raster, or the byte after one, wherever the pipe has more at hand.
TEST(Frames, ThePipedCopyOfManySmallImagesHoldsOnlyWhatIsStillToBeRead) {
  constexpr int kSmallFrames = 4000;
  const std::string header = "P5 30 50 255\n";
  std::string fifo = makeTempDir() + "/frames";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer = feedPipe(fifo, kSmallFrames, [header](int i) {
    return header + std::string(30 * 50, static_cast<char>(i)) + "\n";
  });

  ErrorsThrow errorsThrow;
  TessStream* stream = tessOpenSeekable(fifo.c_str());
  const std::uint64_t allowed = allowedOverKept(stream->spoolFd);
  PixelRow row = tessAllocRow(30, sizeof(Pixel));
  // Failures are counted, not asserted, so that the stream is read to its end and the writer
  // finishes.
  std::uint64_t mostOver = 0, mostAhead = 0;
  int firstOver = 0, firstAhead = 0, wrongImages = 0, frames = 0;
  auto noteReadAhead = [&](std::uint64_t lastNeeded) {
    mostAhead = std::max(mostAhead, stream->spoolSize - std::min(stream->spoolSize, lastNeeded));
    if (stream->spoolSize > blockEndOf(lastNeeded) && firstAhead == 0) firstAhead = frames + 1;
  };
  do {
    if (frames > 0) {
      noteReadAhead(tessTell(stream));
      struct stat info {};
      ASSERT_EQ(::fstat(stream->spoolFd, &info), 0);
      const std::uint64_t held = static_cast<std::uint64_t>(info.st_blocks) * 512;
      const std::uint64_t kept = stream->spoolSize - tessTell(stream);
      mostOver = std::max(mostOver, held > kept ? held - kept : 0);
      if (held > kept + allowed && firstOver == 0) firstOver = frames;
    }
    int cols = 0, rows = 0;
    Sample maxval = 0;
    FormatCode format = 0;
    tessReadHeader(stream, &cols, &rows, &maxval, &format);
    std::uint64_t rasterPos = tessTell(stream);
    noteReadAhead(rasterPos + static_cast<std::uint64_t>(cols) * rows - 1);
    bool right = true;
    for (int pass = 0; pass < 2; ++pass) {
      tessSeek(stream, rasterPos);
      for (int r = 0; r < rows; ++r) {
        tessReadRow(stream, row, cols, maxval, format);
        right = right && row[cols - 1].blue == static_cast<Sample>(frames % 256);
      }
    }
    wrongImages += right ? 0 : 1;
    ++frames;
  } while (tessNextImage(stream));
  EXPECT_EQ(firstOver, 0) << "the copy held " << mostOver << " bytes more than what is kept";
  EXPECT_EQ(firstAhead, 0) << "read " << mostAhead << " bytes ahead, at image " << firstAhead;
  EXPECT_EQ(wrongImages, 0);
  EXPECT_EQ(frames, kSmallFrames);
  std::printf("the copy held at most %llu bytes more than the images still to be read\n",
              static_cast<unsigned long long>(mostOver));
  tessFreeRow(row);
  tessClose(stream);
  writer.join();
}

TEST(Frames, OnlyWhitespaceMayLieBetweenImages) {
  ErrorsThrow errorsThrow;
  const struct {
    std::string bytes;
    int images;         // images read before the end or the fault
    const char* fault;  // the message that ends the run, or nullptr
  } cases[] = {
      {"P2 1 1 9 5", 1, nullptr},
      {"P2 1 1 9 5\n \t\r\v\f", 1, nullptr},
      {"P5 1 1 255\n\x07P5 1 1 255\n\x08", 2, nullptr},
      {"P2 1 1 9 5\nP1 2 1 01\n\nP4 8 1\n\xff\n", 3, nullptr},
      {"P2 1 1 9 5 #\n", 1, "not a PBM, PGM, PPM or PAM image: it starts with '#'"},
      {"P5 1 1 255\n\x07\x00"s, 1, "not a PBM, PGM, PPM or PAM image: it starts with byte 0x00"},
      {"P2 1 1 9 5\nP2 1 1", 1, "the input ends after the height"},
  };
  for (const auto& c : cases) {
    TessStream* stream = tessOpenMemory(c.bytes.data(), c.bytes.size());
    PixelRow row = tessAllocRow(8, sizeof(Pixel));
    int images = 0;
    std::string fault;
    try {
      do {
        int cols = 0, rows = 0;
        Sample maxval = 0;
        FormatCode format = 0;
        tessReadHeader(stream, &cols, &rows, &maxval, &format);
        for (int r = 0; r < rows; ++r) tessReadRow(stream, row, cols, maxval, format);
        ++images;
      } while (tessNextImage(stream));
    } catch (const RunEnded& e) {
      fault = e.what();
    }
    EXPECT_EQ(images, c.images) << c.bytes;
    if (c.fault == nullptr) {
      EXPECT_EQ(fault, "") << c.bytes;
    } else {
      EXPECT_NE(fault.find(c.fault), std::string::npos) << "have " << fault << ", want " << c.fault;
    }
    tessFreeRow(row);
    tessClose(stream);
  }
}

}  // namespace
