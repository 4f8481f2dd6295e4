// -progress: the status line of a run, redrawn as the library reads on through the input.

#include "app/progress.h"

#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "image/image.h"

namespace {

// At most ten lines a second, in nanoseconds between them.
constexpr std::int64_t kRedrawInterval = 100'000'000;
constexpr double kBytesInMegabyte = 1e6;

struct Progress {
  bool on = false;
  bool all = false;             // a run of many images, which the line counts
  std::int64_t start = 0;       // when the run started
  std::int64_t lastDrawn = 0;   // when the line was last drawn (or the run started)
  std::int64_t imageStart = 0;  // when the image at hand was started
  std::uint64_t images = 0;     // the images done
  std::uint64_t bytes = 0;      // the furthest position of the input read
  std::uint32_t rowsRead = 0;   // of the image at hand, in the current reading of it
  int rows = 0;                 // its rows
  int pass = 1;                 // the readings of the image at hand so far
};

Progress gProgress;

// A monotonic clock read cheaply each time the input is read on: its coarse form is precise to a
// few milliseconds, which is plenty for a line drawn ten times a second.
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
  // The row of the image being read only when an image takes longer than a line lasts. Which
  // image that is, a window of frames or a joint run reading ahead, the line does not say.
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
  // The rows counted from 1 again: the image is being read again from its start.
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
