// Levels across the frames of a stream: a window of images around each, or the whole stream.

#include "app/stream_levels.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "app/progress.h"
#include "app/run_steps.h"
#include "image/image.h"
#include "stretch/counted.h"
#include "stretch/stretch.h"

namespace {

// What the -report line of an image of a joint stream needs: its header and the pixels counted.
struct JointLine {
  ImageHeader image;
  std::uint64_t pixels = 0;
  PixelTally tally;  // with -ignore, -region or -mask
};

// An image of a window: what its first pass found, and where its header starts.
struct WindowImage {
  MeasuredImage measured;
  std::uint64_t headerPos = 0;
};

// The median of values, the lower one of an even count.
std::uint32_t medianOf(std::vector<std::uint32_t>& values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>((values.size() - 1) / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// v moved toward previous by at most step, in arithmetic wide enough for every value.
std::uint32_t limitStep(std::uint32_t v, std::uint32_t previous, std::uint32_t step) {
  const std::int64_t low = std::int64_t{previous} - step;
  const std::int64_t high = std::int64_t{previous} + step;
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, low, high));
}

// Whether the black or the white of a channel moved by more than threshold from before to now.
bool isSceneCut(const ImageLevels& now, const ImageLevels& before, std::uint32_t threshold) {
  for (int c = 0; c < now.count; ++c) {
    const ChannelLevels& a = now.channel[c];
    const ChannelLevels& b = before.channel[c];
    const std::int64_t moves[2] = {std::int64_t{a.black} - b.black,
                                   std::int64_t{a.white} - b.white};
    for (const std::int64_t move : moves) {
      if (move > threshold || -move > threshold) return true;
    }
  }
  return false;
}

}  // namespace

void stretchInWindows(TessStream* input, TessOutput* out, const CommandLine& cmdline,
                      const LevelFiles& files, StretchTables* tables) {
  const int reach = cmdline.smoothSpec ? static_cast<int>(cmdline.smooth) : 0;
  const char* alike = reach > 0 ? "-smooth" : cmdline.maxstepSpec ? "-maxstep" : nullptr;
  const auto slots = static_cast<std::size_t>(2 * reach + 1);
  std::vector<WindowImage> window;
  {
    AllocationName allocating("the window of images");
    window.resize(slots);
  }
  auto slot = [&](int number) -> WindowImage& {
    return window[static_cast<std::size_t>(number) % slots];
  };
  std::vector<std::uint32_t> values;
  {
    AllocationName allocating("the window of images");
    values.reserve(slots);
  }
  StreamKind kind;
  kind.option = alike;
  int measured = 0;                           // the images whose first pass is done
  bool ended = false;                         // no image follows the last one measured
  std::uint64_t afterLast = tessTell(input);  // the end of the raster of the last one measured
  ImageLevels previous;                       // the levels applied to the image before
  ImageLevels smoothedBefore;                 // its levels before -maxstep limited them
  for (int t = 1;; ++t) {
    while (!ended && measured < t + reach) {
      // The next image is looked for only when it is wanted, so that the copy of a pipe holds
      // no more of it than that.
      tessSeek(input, afterLast);
      if (measured > 0 && !(cmdline.all && tessFindNextImage(input))) {
        ended = true;
        break;
      }
      const int k = ++measured;
      if (cmdline.all) nameImage(k);
      WindowImage& image = slot(k);
      image.headerPos = tessTell(input);
      image.measured = measureImage(input, cmdline, files, k, false, tables, nullptr,
                                    alike != nullptr ? &kind : nullptr);
      afterLast = tessTell(input);
    }
    if (t > measured) break;
    const MeasuredImage& current = slot(t).measured;
    const ImageLevels& raw = current.ends;
    ImageLevels applied = raw;
    const int first = std::max(1, t - reach);
    const int last = std::min(measured, t + reach);
    for (int c = 0; c < raw.count; ++c) {
      // The levels, and the median and the MAD that -targetmedian and the report take, each the
      // median of the window's.
      ChannelLevels& into = applied.channel[c];
      std::uint32_t ChannelLevels::*const smoothed[] = {
          &ChannelLevels::black, &ChannelLevels::white, &ChannelLevels::median,
          &ChannelLevels::mad};
      for (std::uint32_t ChannelLevels::*value : smoothed) {
        values.clear();
        for (int k = first; k <= last; ++k) {
          values.push_back(slot(k).measured.ends.channel[c].*value);
        }
        into.*value = medianOf(values);
      }
    }
    // A scene cut takes its smoothed levels whole; the images after it are limited from there.
    const bool cut = cmdline.cutSpec && t > 1 && isSceneCut(applied, smoothedBefore, cmdline.cut);
    smoothedBefore = applied;
    if (cmdline.maxstepSpec && t > 1 && !cut) {
      for (int c = 0; c < raw.count; ++c) {
        applied.channel[c].black =
            limitStep(applied.channel[c].black, previous.channel[c].black, cmdline.maxstep);
        applied.channel[c].white =
            limitStep(applied.channel[c].white, previous.channel[c].white, cmdline.maxstep);
      }
    }
    // The midtones of -targetmedian follow from the smoothed median and the applied levels.
    for (int c = 0; c < raw.count; ++c) {
      settleTargetMidtones(applied.channel[c], current.layout.image.maxval, cmdline);
    }
    if (cmdline.all) nameImage(t);
    checkOverlap(applied, OverlapSources{cmdline, current.levelsLine, &raw});
    OwnedTable<std::uint8_t[]> inRow;
    if (!cmdline.measure) inRow = allocateSecondPassRow(current.layout);
    reportRange(applied, current.layout.image.maxval, cmdline, false);
    writeLevelsLine(files, t, current.layout.image, applied, &raw, false);
    if (!cmdline.measure) {
      tessResumeImage(input, current.layout.image, current.rasterPos);
      writeStretchedImage(input, out, current.layout, applied, cmdline, tables, inRow.get());
      tessFlush(out);
      // The copy of a pipe keeps the images from the next one on.
      tessReleaseBefore(input, t < measured ? slot(t + 1).headerPos : afterLast);
    }
    noteImageDone(afterLast);
    previous = applied;
  }
  nameImage(0);
}

void stretchJointly(TessStream* input, TessOutput* out, const CommandLine& cmdline,
                    const LevelFiles& files, StretchTables* tables) {
  const std::uint64_t start = tessTell(input);
  JointHistograms joint;
  StreamKind kind;
  kind.option = "-joint";
  HistogramHead head;
  // A measuring run reads the stream once: what the lines of the report need of each image is
  // kept from its one pass.
  const bool keepsLines = cmdline.measure && files.report != nullptr;
  std::vector<JointLine> lines;
  int number = 0;
  // With -ignore, -region or -mask what each image counted is kept for its report line: the
  // second reading has no mask to count by.
  std::vector<PixelTally> tallies;
  do {
    ++number;
    if (cmdline.all) nameImage(number);
    const MeasuredImage measured =
        measureImage(input, cmdline, files, number, false, tables, &joint, &kind);
    if (number == 1) head.basis = histogramBasisOf(measured.layout, cmdline);
    if (keepsLines) {
      AllocationName allocating("the report lines of the stream");
      lines.push_back(JointLine{measured.layout.image, measured.ends.pixels, measured.ends.tally});
    } else if (selectsPixels(cmdline) && files.report != nullptr) {
      AllocationName allocating("the counts of the images");
      tallies.push_back(measured.ends.tally);
    }
  } while (cmdline.all && (cmdline.measure ? tessNextImage(input) : tessFindNextImage(input)));
  nameImage(0);
  if (files.histogram != nullptr) {
    head.images = static_cast<std::uint64_t>(number);
    head.ignore = ignoreSpecsOf(cmdline);
    writeHistogramLine(files.histogram, head, joint);
  }
  const ImageLevels applied = computeJointEndValues(joint, cmdline, cmdline.verbose != 0, tables);
  checkOverlap(applied, OverlapSources{cmdline});
  reportRange(applied, joint.maxval, cmdline, true);
  if (cmdline.measure) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      ImageLevels own = applied;
      own.pixels = lines[i].pixels;
      own.tally = lines[i].tally;
      writeLevelsLine(files, static_cast<int>(i) + 1, lines[i].image, own, nullptr, false);
    }
    return;
  }

  // Every image again, from the start of the stream.
  tessSeek(input, start);
  number = 0;
  do {
    ++number;
    if (cmdline.all) nameImage(number);
    const RowLayout layout = chooseRowLayout(tessReadImageHeader(input));
    const std::uint64_t rasterPos = tessTell(input);
    OwnedTable<std::uint8_t[]> inRow = allocateSecondPassRow(layout);
    if (files.report != nullptr) {
      ImageLevels own = applied;
      if (tallies.empty()) {
        own.pixels = countCountedPixels(input, layout, inRow.get());
      } else {
        own.tally = tallies[static_cast<std::size_t>(number - 1)];
        own.pixels = own.tally.counted;
      }
      writeLevelsLine(files, number, layout.image, own, nullptr, false);
      tessSeek(input, rasterPos);
    }
    writeStretchedImage(input, out, layout, applied, cmdline, tables, inRow.get());
    tessFlush(out);
    noteImageDone(tessTell(input));
  } while (cmdline.all && tessNextImage(input));
  nameImage(0);
}
