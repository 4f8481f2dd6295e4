// -progress: the status line of a run, redrawn as the library reads on through the input.

#include "app/progress.h"

#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "image/image.h"

namespace {

// The shortest time between two redraws of the line, in nanoseconds: at most ten a second.
constexpr std::int64_t kRedrawInterval = 100'000'000;
constexpr double kBytesInMegabyte = 1e6;

struct Progress {
  bool on = false;
  bool all = false;             // a run of many images, which the line counts
  std::int64_t start = 0;       // when the run started
  std::int64_t lastDrawn = 0;   // when the line was last drawn (or the run started)
  std::int64_t imageStart = 0;  // when the current image was started
  std::uint64_t images = 0;     // the images done
  std::uint64_t bytes = 0;      // the furthest position in the input read so far
  std::uint32_t rowsRead = 0;   // rows of the current image read in this pass over it
  int rows = 0;                 // rows of the current image
  int pass = 1;                 // passes over the current image so far, this one included
};

Progress gProgress;

// Reads a monotonic clock cheaply, since it is read every time the input is read further. The
// coarse clock is precise to a few milliseconds, which is plenty for a line drawn ten times a
// second.
std::int64_t readClock() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void drawLine(std::int64_t now) {
  Progress& p = gProgress;
  p.lastDrawn = now;
  char text[192];
  int length = 0;
  auto add = [&](const char* format, auto... values) {
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof text) return;
    const int added = std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length),
                                    format, values...);
    length = added < 0 ? -1 : length + added;
  };
  if (p.all)
    add("%llu image%s done, ", static_cast<unsigned long long>(p.images), p.images == 1 ? "" : "s");
  // The line shows the row being read only when an image takes longer than one redraw. With a
  // window of frames, or a joint run that reads ahead, that row may belong to a later image than
  // the count of images done suggests.
  if (p.rowsRead > 0 && p.rows > 0 && now - p.imageStart >= kRedrawInterval) {
    if (p.all) {
      add("row %u of %d, ", p.rowsRead, p.rows);
    } else {
      add("row %u of %d, pass %d, ", p.rowsRead, p.rows, p.pass);
    }
  }
  const double seconds = static_cast<double>(now - p.start) / 1e9;
  const double megabytes = static_cast<double>(p.bytes) / kBytesInMegabyte;
  add("%.1f MB read, %.1f MB/s", megabytes, seconds > 0 ? megabytes / seconds : 0.0);
  if (length > 0) tessShowStatus(text);
}

void observeReading(std::uint64_t position, std::uint32_t rowsRead, int rows) {
  Progress& p = gProgress;
  if (position > p.bytes) p.bytes = position;
  // A row count lower than the last one means that the image is being read again from its
  // start.
  if (rowsRead < p.rowsRead) ++p.pass;
  p.rowsRead = rowsRead;
  p.rows = rows;
  const std::int64_t now = readClock();
  if (now - p.lastDrawn >= kRedrawInterval) drawLine(now);
}

}  // namespace

void startProgress(const CommandLine& cmdline) {
  if (!cmdline.progress || ::isatty(STDERR_FILENO) != 1) return;
  Progress& p = gProgress;
  p.on = true;
  p.all = cmdline.all != 0;
  p.start = p.lastDrawn = p.imageStart = readClock();
  tessObserveReading(observeReading);
}

void noteImageDone(std::uint64_t position) {
  Progress& p = gProgress;
  if (!p.on) return;
  ++p.images;
  if (position > p.bytes) p.bytes = position;
  p.imageStart = readClock();
  p.rowsRead = 0;
  p.rows = 0;
  p.pass = 1;
  if (p.imageStart - p.lastDrawn >= kRedrawInterval) drawLine(p.imageStart);
}

void endProgress() {
  if (!gProgress.on) return;
  tessObserveReading(nullptr);
  tessShowStatus(nullptr);
  gProgress.on = false;
}
