// Levels that depend on the other images of a stream: a window of images around each image, or
// the whole stream.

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

// What the -report line of an image of a stream with -joint needs from its first pass: its header
// and the pixels it counted.
struct JointLine {
  ImageHeader image;
  std::uint64_t pixels = 0;
  PixelTally tally;  // with -ignore, -region or -mask
};

// An image of the window: what its first pass found, and where its header starts.
struct WindowImage {
  MeasuredImage measured;
  std::uint64_t headerPos = 0;
};

// Returns the median of the values, the lower of the two middle ones for an even count.
std::uint32_t medianOf(std::vector<std::uint32_t>& values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>((values.size() - 1) / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// Returns the value, moved toward the previous one so that it differs from it by at most the
// step. The arithmetic is wide enough for every value.
std::uint32_t limitStep(std::uint32_t v, std::uint32_t previous, std::uint32_t step) {
  const std::int64_t low = std::int64_t{previous} - step;
  const std::int64_t high = std::int64_t{previous} + step;
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, low, high));
}

// Whether the black or the white level of any channel moved by more than the threshold between
// the two sets of levels.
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
      // The next image is looked for only when the window needs it, so that the temporary copy of
      // a pipe holds no more of the stream than the window.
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
      // The levels, and the median and the MAD that -targetmedian and the report use, each become
      // the median of the values in the window.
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
    // A scene cut takes its smoothed levels unlimited, and the images after it are limited from
    // there.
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
    // The midtones value of -targetmedian follows from the smoothed median and the levels applied.
    for (int c = 0; c < raw.count; ++c) {
      settleTargetMidtones(applied.channel[c], current.layout.image.maxval, cmdline);
    }
    if (cmdline.all) nameImage(t);
    SettledImage image = settledImageOf(current, t);
    image.levels = applied;
    image.own = &raw;
    finishImage(input, out, cmdline, files, tables, image, true);
    // The temporary copy of a pipe may drop everything before the next image.
    if (!cmdline.measure)
      tessReleaseBefore(input, t < measured ? slot(t + 1).headerPos : afterLast);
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
  // A run with -measure reads the stream only once, so what the report lines need of each image is
  // kept from that pass.
  const bool keepsLines = cmdline.measure && files.report != nullptr;
  std::vector<JointLine> lines;
  int number = 0;
  // With -ignore, -region or -mask, what each image counted is kept for its report line, because
  // the masks are read only once and the second reading cannot count by them.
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
  SettledImage image;
  image.ofStream = true;
  image.levels = applied;
  if (cmdline.measure) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      image.layout = chooseRowLayout(lines[i].image);
      image.number = static_cast<int>(i) + 1;
      image.levels.pixels = lines[i].pixels;
      image.levels.tally = lines[i].tally;
      finishImage(input, out, cmdline, files, tables, image, false);
    }
    return;
  }

  // Reads every image again, from the start of the stream.
  tessSeek(input, start);
  number = 0;
  do {
    ++number;
    if (cmdline.all) nameImage(number);
    image.layout = chooseRowLayout(tessReadImageHeader(input));
    image.rasterPos = tessTell(input);
    image.number = number;
    image.countsLinePixels = tallies.empty();
    if (!tallies.empty()) {
      image.levels.tally = tallies[static_cast<std::size_t>(number - 1)];
      image.levels.pixels = image.levels.tally.counted;
    }
    finishImage(input, out, cmdline, files, tables, image, true);
    noteImageDone(tessTell(input));
  } while (cmdline.all && tessNextImage(input));
  nameImage(0);
}
