// Fuzz target: a stream of images under the options whose levels go across frames (-smooth N,
// -maxstep D with or without -cut T, -joint), with -perchannel or -keephues, a -report written
// to memory and read back with -levels from memory, and with the options that change which
// pixels count (-ignore, -region, -mask), the output's range and depth (-outrange, -outmaxval,
// -midtones), the levels of the statistics (-bmad and the others, -targetmedian, -autostretch)
// and -histogram. The first byte picks the options across frames, the second N, D and T, the
// third and fourth the others (below); the rest is the stream. Invariants that need no model of
// the stretch:
//
// - -smooth 0 writes exactly the bytes of plain -all, and -maxstep 65535 too unless it ends with
//   the message that the images must be alike; -cut 65535, which no jump passes, writes the
//   bytes of the run without it;
// - a run across frames never succeeds where plain -all fails, and never fails where it
//   succeeds except with that message, with the other options as without them;
// - an option that changes nothing by its documented rule (-region of the whole image, -ignore
//   of a value above every maxval, a -mask that counts every pixel, -outrange 0,MAXVAL and
//   -outmaxval MAXVAL on images of that maxval, -midtones 0.5, -histogram) writes the bytes of
//   the run without it and ends as it does;
// - the stream in memory, in a file and through a pipe gives the same bytes and the same end,
//   and the same report and histogram;
// - every report line is one JSON object (read by fuzz/json_reading.h) with the members in
//   their order and the images numbered in turn, and the report of a run that succeeded, read
//   back with -levels by plain -all, gives the same bytes;
// - every histogram line is one JSON object with its members in order, its bins ascending and
//   each channel's counts adding up to its pixels; a run that succeeds writes one a line of its
//   report (one for the stream with -joint), and plain -all the pixels its report counts.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/histogram_file.h"
#include "app/levels_file.h"
#include "app/mask_file.h"
#include "app/report_file.h"
#include "app/run.h"
#include "fuzz_harness.h"
#include "image/image.h"
#include "json_reading.h"
#include "memory_files.h"

namespace {

// Streams above this size are not sent through a pipe, which holds at most this much unread.
constexpr std::size_t kMaxPipedBytes = 60000;
// Masks are made only for images of at most this many pixels.
constexpr std::uint64_t kMaxMaskPixels = 1u << 20;

// The message that a run across frames may end with where plain -all succeeds.
constexpr std::string_view kAlikeMessage = "needs every image to share the first's maxval and kind";
// The message of levels that overlap, which a run across frames settles from other levels than
// plain -all does.
constexpr std::string_view kOverlapMessage = "would overlap";

// Percentiles of black and white whose sum is at most 100, so that no image's levels overlap.
constexpr float kPercents[4][2] = {{2.0f, 1.0f}, {0.0f, 0.0f}, {50.0f, 50.0f}, {10.0f, 30.0f}};
constexpr unsigned kSteps[8] = {0, 1, 2, 5, 40, 255, 1000, 65534};
// The -cut of a run with -maxstep: none, or a threshold; the last one no jump passes.
constexpr int kNoCut = -1;
constexpr int kCuts[4] = {kNoCut, 0, 30, 65535};

enum class Mode { smooth, maxstep, smoothAndMaxstep, joint, smoothZero, maxstepAll };

// The other options, from bytes 2 and 3. Byte 2: bits 0-2 which pixels count, bits 3-5 the
// output's range and depth, bits 6-7 the statistics, each a group below. Byte 3: bit 0
// -histogram, bits 1-7 pick the values of each group.
enum class Pixels { none, wholeRegion, region, unmatchedIgnore, ignore, wholeMask, mask, both };
enum class Output { none, fullRange, range, sameMaxval, maxval, straight, midtones, both };
enum class Statistics { none, mad, sigma, autostretch };

struct Extras {
  Pixels pixels = Pixels::none;
  Output output = Output::none;
  Statistics statistics = Statistics::none;
  bool histogram = false;
  unsigned variant = 0;  // 0 to 127
};

struct Choice {
  CommandLine base;  // plain -all with the options every run shares
  CommandLine across;
  Mode mode = Mode::smooth;
  Extras extras;
};

// Byte 0: bit 0 -perchannel, bit 1 -keephues (which -perchannel excludes), bits 2-3 the
// percentiles, bits 4-6 the mode (its remainder by six). Byte 1: N (its low three bits), T (the
// next two, from kCuts, with -maxstep) and D (its high three bits, from kSteps).
Choice pickChoice(const std::uint8_t* data) {
  Choice choice;
  const std::uint8_t options = data[0], amount = data[1];
  CommandLine& base = choice.base;
  base.all = 1;
  base.perchannel = options & 1;
  base.keephues = base.perchannel ? 0 : (options >> 1) & 1;
  base.bpercent = kPercents[(options >> 2) & 3][0];
  base.wpercent = kPercents[(options >> 2) & 3][1];
  choice.mode = static_cast<Mode>(((options >> 4) & 7) % 6);
  CommandLine& across = choice.across = base;
  const unsigned n = amount % 8, d = kSteps[amount >> 5];
  const int cut = kCuts[(amount >> 3) & 3];
  switch (choice.mode) {
    case Mode::smooth:
      across.smoothSpec = 1, across.smooth = n;
      break;
    case Mode::maxstep:
      across.maxstepSpec = 1, across.maxstep = d;
      break;
    case Mode::smoothAndMaxstep:
      across.smoothSpec = 1, across.smooth = n;
      across.maxstepSpec = 1, across.maxstep = d;
      break;
    case Mode::joint:
      across.joint = 1;
      break;
    case Mode::smoothZero:
      across.smoothSpec = 1, across.smooth = 0;
      break;
    case Mode::maxstepAll:
      across.maxstepSpec = 1, across.maxstep = 65535;
      break;
  }
  if (across.maxstepSpec && cut != kNoCut) {
    across.cutSpec = 1;
    across.cut = static_cast<unsigned>(cut);
  }
  Extras& extras = choice.extras;
  extras.pixels = static_cast<Pixels>(data[2] & 7);
  extras.output = static_cast<Output>((data[2] >> 3) & 7);
  extras.statistics = static_cast<Statistics>(data[2] >> 6);
  extras.histogram = data[3] & 1;
  extras.variant = data[3] >> 1;
  return choice;
}

// What a report line says of its image: what a mask or a neutral value must fit.
struct ImageFacts {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t maxval = 0;
  std::uint64_t pixels = 0;
  std::string format;
  std::string tupleType;
};

bool isBitmap(const ImageFacts& image) {
  return image.format == "P1" || image.format == "P4";
}

// The images of a run's report, and the maxval they share (0 when they differ or there are
// none).
struct StreamFacts {
  std::vector<ImageFacts> images;
  std::uint64_t maxval = 0;
};

StreamFacts streamFactsOf(std::vector<ImageFacts> images) {
  StreamFacts facts;
  facts.images = std::move(images);
  for (const ImageFacts& image : facts.images) {
    if (&image == &facts.images.front()) {
      facts.maxval = image.maxval;
    } else if (image.maxval != facts.maxval) {
      facts.maxval = 0;
    }
  }
  return facts;
}

// The text of a raw PGM (maxval 255) or PBM mask of the image's size, each pixel counted or not
// by counted(x, y).
template <typename Counted>
std::string maskOf(const ImageFacts& image, bool pbm, Counted counted) {
  std::string text = (pbm ? "P4\n" : "P5\n") + std::to_string(image.width) + " " +
                     std::to_string(image.height) + (pbm ? "\n" : "\n255\n");
  for (std::uint64_t y = 0; y < image.height; ++y) {
    if (pbm) {
      // In a PBM mask white, the bit 0, counts.
      for (std::uint64_t x = 0; x < image.width; x += 8) {
        unsigned byte = 0;
        for (std::uint64_t b = 0; b < 8; ++b) {
          const bool black = x + b >= image.width || !counted(x + b, y);
          byte |= (black ? 1u : 0u) << (7 - b);
        }
        text += static_cast<char>(byte);
      }
    } else {
      for (std::uint64_t x = 0; x < image.width; ++x) text += counted(x, y) ? '\xff' : '\0';
    }
  }
  return text;
}

// The command line of the other options, as the program reads it, with neutral set when every
// option given changes nothing by its documented rule on the images of facts; mask gets the
// -mask file's text. The arguments stay in arguments for the values the command line points to.
CommandLine parseExtras(const Extras& extras, const StreamFacts& facts,
                        std::vector<std::string>* arguments, std::string* mask, bool* neutral) {
  static constexpr const char* kRegions[4] = {"1,0,2,1", "50%,50%,50%,50%", "0,0,0,0",
                                              "2,1,100%,100%"};
  static constexpr const char* kIgnores[8][3] = {
      {"0"},           {"1-9"},        {"0-65535"},       {"0,0,0"},
      {"0", "1", "2"}, {"255", "0-3"}, {"10,20,30", "7"}, {"1,0,1", "65535"}};
  static constexpr const char* kRanges[4] = {"3,200", "0,1", "100,65535", "1,2"};
  static constexpr const char* kMaxvals[4] = {"1", "255", "1000", "65535"};
  static constexpr const char* kMidtones[4] = {"0.2", "0.9", "1e-9", "0.999999"};
  static constexpr const char* kRangeAndMaxval[4][2] = {
      {"1,255", "255"}, {"100,65535", "65535"}, {"0,1", "1000"}, {"1,2", "2"}};
  const unsigned v = extras.variant;
  std::vector<std::string>& args = *arguments;
  args = {"tonestretch"};
  auto add = [&args](std::initializer_list<std::string> more) { args.insert(args.end(), more); };
  *neutral = true;
  const bool some = !facts.images.empty();
  switch (extras.pixels) {
    case Pixels::none:
      break;
    case Pixels::wholeRegion:
      add({"-region", "0,0,100%,100%"});
      break;
    case Pixels::region:
      add({"-region", kRegions[v % 4]});
      *neutral = false;
      break;
    case Pixels::unmatchedIgnore:
      // No sample of an image of a lower maxval is 65535.
      add({"-ignore", "65535"});
      for (const ImageFacts& image : facts.images) *neutral = *neutral && image.maxval < 65535;
      break;
    case Pixels::ignore:
    case Pixels::both:
      for (const char* spec : kIgnores[v % 8]) {
        if (spec != nullptr) add({"-ignore", spec});
      }
      if (extras.pixels == Pixels::both) add({"-region", kRegions[v / 8 % 4]});
      *neutral = false;
      break;
    case Pixels::wholeMask:
    case Pixels::mask: {
      if (!some) break;
      const bool whole = extras.pixels == Pixels::wholeMask;
      // Mask N for image N, or (for a variant) one mask of the first image's size for all.
      const bool single = !whole && (v & 2) != 0;
      mask->clear();
      for (const ImageFacts& image : facts.images) {
        if (image.width * image.height > kMaxMaskPixels) break;
        *mask += maskOf(image, (v & 1) != 0, [whole, v](std::uint64_t x, std::uint64_t y) {
          return whole || (x * (v >> 2) + y * (v >> 4) + (v >> 3)) % 3 != 0;
        });
        if (single) break;
      }
      if (mask->empty()) break;
      add({"-mask", "mask.pnm"});
      *neutral = *neutral && whole;
      break;
    }
  }
  switch (extras.output) {
    case Output::none:
      break;
    case Output::fullRange:
      if (!some) break;
      add({"-outrange", "0," + std::to_string(facts.images[0].maxval)});
      *neutral = *neutral && facts.maxval != 0;
      break;
    case Output::range:
      add({"-outrange", kRanges[v % 4]});
      *neutral = false;
      break;
    case Output::sameMaxval:
      if (!some) break;
      add({"-outmaxval", std::to_string(facts.images[0].maxval)});
      // A PBM image takes no -outmaxval, and a PAM of bits becomes GRAYSCALE under it.
      *neutral = *neutral && facts.maxval != 0;
      for (const ImageFacts& image : facts.images) {
        *neutral = *neutral && !isBitmap(image) && image.tupleType != "BLACKANDWHITE";
      }
      break;
    case Output::maxval:
      add({"-outmaxval", kMaxvals[v % 4]});
      *neutral = false;
      break;
    case Output::straight:
      add({"-midtones", "0.5"});
      break;
    case Output::midtones:
      add({"-midtones", kMidtones[v % 4]});
      *neutral = false;
      break;
    case Output::both:
      add({"-outrange", kRangeAndMaxval[v % 4][0], "-outmaxval", kRangeAndMaxval[v % 4][1]});
      *neutral = false;
      break;
  }
  // Only pairs of rules that keep black at or below white, as the percentiles of the target do.
  const bool midtonesGiven = extras.output == Output::straight || extras.output == Output::midtones;
  switch (extras.statistics) {
    case Statistics::none:
      break;
    case Statistics::mad: {
      static constexpr const char* kDeviations[4][2] = {
          {"0", "0"}, {"2.8", "1000"}, {"1", "3"}, {"1000", "0.5"}};
      add({"-bmad", kDeviations[v / 4 % 4][0], "-wmad", kDeviations[v / 4 % 4][1]});
      break;
    }
    case Statistics::sigma: {
      static constexpr const char* kSigmas[4][3] = {
          {"1.5", "2", "0.25"}, {"0", "0", "0.5"}, {"1000", "1000", "0.999"}, {"3", "0", "1e-6"}};
      const auto& sigma = kSigmas[v / 4 % 4];
      add({"-bsigma", sigma[0], "-wsigma", sigma[1]});
      if (!midtonesGiven) add({"-targetmedian", sigma[2]});
      break;
    }
    case Statistics::autostretch:
      add({"-autostretch"});
      break;
  }
  if (extras.statistics != Statistics::none) *neutral = false;
  if (extras.histogram) add({"-histogram", "histogram.jsonl"});
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  CommandLine parsed;
  try {
    parseCommandLine(static_cast<int>(argv.size() - 1), argv.data(), &parsed);
  } catch (const RunEnded&) {
    throw std::logic_error("the command line refused the target's own options");
  }
  *neutral = *neutral && args.size() > 1;
  return parsed;
}

// cmdline with the other options of extras: which pixels count, the output's range and depth,
// the statistics, and (unless levelsOnly, for a run that reads its levels back) -histogram.
CommandLine withExtras(CommandLine cmdline, const CommandLine& extras, bool levelsOnly) {
  cmdline.ignoreCount = extras.ignoreCount;
  for (int k = 0; k < extras.ignoreCount; ++k) {
    cmdline.ignoreSpecs[k] = extras.ignoreSpecs[k];
    cmdline.ignore[k] = extras.ignore[k];
  }
  cmdline.outrangeSpec = extras.outrangeSpec;
  cmdline.outrangeLow = extras.outrangeLow;
  cmdline.outrangeHigh = extras.outrangeHigh;
  cmdline.outmaxvalSpec = extras.outmaxvalSpec;
  cmdline.outmaxval = extras.outmaxval;
  if (levelsOnly) return cmdline;
  cmdline.regionSpec = extras.regionSpec;
  for (int k = 0; k < 4; ++k) cmdline.region[k] = extras.region[k];
  cmdline.maskFile = extras.maskFile;
  cmdline.bmadSpec = extras.bmadSpec, cmdline.bmad = extras.bmad;
  cmdline.wmadSpec = extras.wmadSpec, cmdline.wmad = extras.wmad;
  cmdline.bsigmaSpec = extras.bsigmaSpec, cmdline.bsigma = extras.bsigma;
  cmdline.wsigmaSpec = extras.wsigmaSpec, cmdline.wsigma = extras.wsigma;
  cmdline.midtonesSpec = extras.midtonesSpec, cmdline.midtones = extras.midtones;
  cmdline.targetmedianSpec = extras.targetmedianSpec;
  cmdline.targetmedian = extras.targetmedian;
  cmdline.autostretch = extras.autostretch;
  cmdline.wmaxval = extras.wmaxval;
  cmdline.histogramFile = extras.histogramFile;
  return cmdline;
}

enum class Source { memory, file, pipe };

// How a run ended: what it wrote, its fault (empty when it succeeded), its report and its
// histogram lines.
struct Outcome {
  std::string out;
  std::string fault;
  std::string report;
  std::string histogram;
  bool failed = false;
};

// The kept files of -mask and -histogram, and the names a run opens them by.
int maskFd() {
  static const int fd = keptFile("mask.pnm");
  return fd;
}
int histogramFd() {
  static const int fd = keptFile("histogram.jsonl");
  return fd;
}

// The input of a run from source: the bytes themselves, a file holding them, or standard input
// made a pipe that holds them, its writing end closed.
TessStream* openSource(Source source, std::string_view bytes) {
  if (source == Source::memory) return tessOpenMemory(bytes.data(), bytes.size());
  if (source == Source::file) {
    static const int file = keptFile("stream.pnm");
    static const std::string path = pathOfFile(file);
    replaceContents(file, bytes);
    return tessOpenSeekable(path.c_str());
  }
  int ends[2];
  if (::pipe(ends) != 0) std::abort();
  if (::write(ends[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    std::abort();
  }
  ::close(ends[1]);
  if (::dup2(ends[0], STDIN_FILENO) < 0) std::abort();
  ::close(ends[0]);
  return tessOpenSeekable("-");
}

// A run of cmdline over bytes from source; with report, its -report written to memory; with
// levels, its -levels read from memory. Its -mask is the kept mask file, and its -histogram is
// written to the kept histogram file.
Outcome runOnce(CommandLine cmdline, std::string_view bytes, Source source, bool report,
                const std::string* levels = nullptr) {
  static const int reportFd = keptFile("report.jsonl");
  static const std::string maskPath = pathOfFile(maskFd());
  static const std::string histogramPath = pathOfFile(histogramFd());
  // Kept from one run to the next, as the tables below: under the sanitizers a new allocation of
  // its buffer, or of the large tables, costs far more than a run on a few small images.
  static std::string written;
  static TessOutput* const out = tessOpenMemoryOutput(&written);
  written.clear();
  Outcome outcome;
  TessStream* input = nullptr;
  ReportFile reportFile;
  LevelsFile levelsFile;
  MaskFile maskFile;
  HistogramFile histogramFile;
  LevelFiles files;
  try {
    if (report) {
      replaceContents(reportFd, "");
      cmdline.reportFile = "report.jsonl";
      reportFile.name = cmdline.reportFile;
      reportFile.shownName = "'report.jsonl'";
      reportFile.fd = ::dup(reportFd);
      files.report = &reportFile;
    }
    if (levels != nullptr) {
      cmdline.levelsFile = "levels.jsonl";
      std::FILE* stream = fmemopen(const_cast<char*>(levels->data()), levels->size(), "r");
      if (stream == nullptr) std::abort();
      openLevelsStream(stream, cmdline.levelsFile, &levelsFile);
      files.levels = &levelsFile;
    }
    if (cmdline.histogramFile != nullptr) {
      replaceContents(histogramFd(), "");
      cmdline.histogramFile = histogramPath.c_str();
      openHistogramFile(cmdline.histogramFile, cmdline, &histogramFile);
      files.histogram = &histogramFile;
    }
    if (cmdline.maskFile != nullptr) {
      cmdline.maskFile = maskPath.c_str();
      openMaskFile(cmdline.maskFile, cmdline.all != 0, &maskFile);
      files.mask = &maskFile;
    }
    input = openSource(source, bytes);
    static const auto tables = std::make_unique_for_overwrite<StretchTables>();
    runStretch(input, out, cmdline, files, tables.get());
    if (files.histogram != nullptr) closeHistogramFile(&histogramFile);
  } catch (const RunEnded& e) {
    outcome.failed = true;
    outcome.fault = e.what();
  }
  tessSetMessageContext(nullptr);
  tessClose(input);
  // What the run left in the buffer, as the program writes it out when it ends.
  tessFlush(out);
  outcome.out = written;
  if (report) outcome.report = contentsOf(reportFd);
  if (cmdline.histogramFile != nullptr) outcome.histogram = contentsOf(histogramFd());
  return outcome;
}

[[noreturn]] void fail(const char* what) {
  throw std::logic_error(what);
}

bool endsWith(const Outcome& outcome, std::string_view message) {
  return outcome.fault.find(message) != std::string::npos;
}

// The lines of text, each ending in a newline.
std::vector<std::string_view> linesOf(const std::string& text, const char* cut) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) fail(cut);
    lines.push_back(std::string_view(text).substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::uint64_t integerOf(const JsonValue* value, const char* what) {
  std::uint64_t number = 0;
  if (value == nullptr || !value->isPlainInteger(UINT64_MAX, &number)) fail(what);
  return number;
}

// The members of a report line in their order, for a run by cmdline whose lines have raw levels
// (windowed) or counts (plain); returns what the line says of its image.
ImageFacts checkReportLine(std::string_view line, int number, const CommandLine& cmdline, bool raw,
                           bool counts) {
  JsonValue value;
  if (!JsonReading::read(line, 64, &value) || value.kind != JsonValue::Kind::object) {
    fail("a report line that is not one JSON object");
  }
  std::vector<std::string> want = {"image", "format", "width", "height", "maxval"};
  const JsonValue* format = value.member("format");
  if (format == nullptr || format->kind != JsonValue::Kind::string) fail("a line's format");
  ImageFacts facts;
  facts.format = format->text;
  if (format->text == "P7") {
    want.push_back("tupltype");
    const JsonValue* type = value.member("tupltype");
    if (type != nullptr && type->kind == JsonValue::Kind::string) facts.tupleType = type->text;
  }
  want.push_back("pixels");
  if (cmdline.ignoreCount > 0) want.push_back("ignored");
  want.insert(want.end(), {"black", "white"});
  if (raw) want.insert(want.end(), {"raw_black", "raw_white"});
  if (cmdline.bmadSpec || cmdline.wmadSpec || cmdline.targetmedianSpec) {
    want.insert(want.end(), {"median", "mad"});
  }
  if (cmdline.midtonesSpec || cmdline.targetmedianSpec) want.push_back("midtones");
  if (counts) want.insert(want.end(), {"to_black", "to_white"});
  if (value.names != want) fail("a report line whose members are other or out of order");
  if (integerOf(&value.items[0], "a line's image") != static_cast<std::uint64_t>(number)) {
    fail("a report line of another image");
  }
  facts.width = integerOf(value.member("width"), "a line's width");
  facts.height = integerOf(value.member("height"), "a line's height");
  facts.maxval = integerOf(value.member("maxval"), "a line's maxval");
  facts.pixels = integerOf(value.member("pixels"), "a line's pixels");
  return facts;
}

// Every line of a report, the last one ending in a newline; returns what they say of the images.
std::vector<ImageFacts> checkReport(const std::string& report, const CommandLine& cmdline, bool raw,
                                    bool counts) {
  std::vector<ImageFacts> images;
  for (std::string_view line : linesOf(report, "a report line cut short")) {
    images.push_back(
        checkReportLine(line, static_cast<int>(images.size()) + 1, cmdline, raw, counts));
  }
  return images;
}

// The bins of one histogram: [value, count] pairs in ascending value, each count above 0;
// returns the sum of the counts.
std::uint64_t checkBins(const JsonValue& bins) {
  if (bins.kind != JsonValue::Kind::array) fail("a histogram's bins that are no array");
  std::uint64_t sum = 0;
  std::uint64_t last = 0;
  for (const JsonValue& bin : bins.items) {
    if (bin.kind != JsonValue::Kind::array || bin.items.size() != 2) fail("a histogram's bin");
    const std::uint64_t value = integerOf(&bin.items[0], "a bin's value");
    const std::uint64_t count = integerOf(&bin.items[1], "a bin's count");
    if ((&bin != &bins.items.front() && value <= last) || value > 65535 || count == 0) {
      fail("a histogram's bins out of order, beyond 65535 or empty");
    }
    if (sum + count < sum) fail("a histogram whose counts overflow");
    sum += count;
    last = value;
  }
  return sum;
}

// Every line of the histogram file of a run by cmdline: one JSON object, its members in their
// order, each channel's counts adding up to its pixels; returns the pixels of each line.
std::vector<std::uint64_t> checkHistogram(const std::string& text, const CommandLine& cmdline) {
  std::vector<std::uint64_t> pixels;
  for (std::string_view line : linesOf(text, "a histogram line cut short")) {
    JsonValue value;
    if (!JsonReading::read(line, 64, &value) || value.kind != JsonValue::Kind::object) {
      fail("a histogram line that is not one JSON object");
    }
    std::vector<std::string> want = {"images", "maxval", "basis"};
    if (cmdline.ignoreCount > 0) want.push_back("ignore");
    want.insert(want.end(), {"pixels", "bins"});
    if (value.names != want) fail("a histogram line whose members are other or out of order");
    const JsonValue* basis = value.member("basis");
    const std::uint64_t total = integerOf(value.member("pixels"), "a histogram's pixels");
    const JsonValue& bins = *value.member("bins");
    if (basis->kind == JsonValue::Kind::string && basis->text == "perchannel") {
      if (bins.kind != JsonValue::Kind::array || bins.items.size() != 3) {
        fail("a histogram per channel of other than three channels");
      }
      for (const JsonValue& channel : bins.items) {
        if (checkBins(channel) != total) fail("a channel's counts that do not add up to pixels");
      }
    } else if (checkBins(bins) != total) {
      fail("a histogram's counts that do not add up to its pixels");
    }
    pixels.push_back(total);
  }
  return pixels;
}

// The histogram of a run that succeeded has a line for each image of its report (one for the
// stream with -joint), and plain -all counts in each the pixels of its report line.
void checkHistogramOfRun(const Outcome& run, const CommandLine& cmdline,
                         const std::vector<ImageFacts>& images, bool plain) {
  if (cmdline.histogramFile == nullptr) return;
  const std::vector<std::uint64_t> pixels = checkHistogram(run.histogram, cmdline);
  if (run.failed) return;
  if (cmdline.joint) {
    if (pixels.size() != (images.empty() ? 0u : 1u)) fail("a joint run's histogram lines");
    return;
  }
  if (pixels.size() != images.size()) fail("a histogram of other images than the report's");
  for (std::size_t k = 0; plain && k < pixels.size(); ++k) {
    if (pixels[k] != images[k].pixels) fail("a histogram of other pixels than the report counts");
  }
}

// The report of a run that succeeded, read back with -levels by readBack (plain -all with the
// options that change the output, not the levels), gives its bytes.
void checkReadBack(const CommandLine& readBack, std::string_view bytes, const Outcome& run) {
  if (run.failed || run.report.empty()) return;
  const Outcome again = runOnce(readBack, bytes, Source::memory, false, &run.report);
  if (again.failed) fail("the report of a run could not be read back");
  if (again.out != run.out) fail("the report read back gave other bytes");
}

// What holds between plain -all and a run across frames in mode, both with the same other
// options; mixedRules when one end of the levels is a percentile and the other a statistic, so
// that either run may find levels that overlap where the other does not.
void checkAcross(const Outcome& plain, const Outcome& across, Mode mode, bool mixedRules) {
  if (mixedRules && (endsWith(plain, kOverlapMessage) || endsWith(across, kOverlapMessage))) {
    return;
  }
  if (plain.failed && !across.failed) fail("a run across frames succeeded where -all fails");
  if (!plain.failed && across.failed && !endsWith(across, kAlikeMessage)) {
    fail("a run across frames failed where -all succeeds");
  }
  if (mode == Mode::smoothZero || (mode == Mode::maxstepAll && !endsWith(across, kAlikeMessage))) {
    if (across.out != plain.out) fail("-smooth 0 or -maxstep 65535 wrote other bytes");
    if (across.failed != plain.failed) fail("-smooth 0 or -maxstep 65535 ended otherwise");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  prepareFuzzHarness();
  if (size < 4) return 0;
  const Choice choice = pickChoice(data);
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 4, size - 4);
  const bool windowed = choice.mode != Mode::joint;

  const Outcome plain = runOnce(choice.base, bytes, Source::memory, true);
  const Outcome across = runOnce(choice.across, bytes, Source::memory, true);
  const StreamFacts facts = streamFactsOf(checkReport(plain.report, choice.base, false, true));
  checkReport(across.report, choice.across, windowed, false);
  checkAcross(plain, across, choice.mode, false);

  if (choice.across.cutSpec && choice.across.cut == 65535) {
    CommandLine uncut = choice.across;
    uncut.cutSpec = 0;
    uncut.cut = 0;
    const Outcome without = runOnce(uncut, bytes, Source::memory, false);
    if (without.out != across.out || without.failed != across.failed) {
      fail("-cut 65535 changed the run");
    }
  }

  // The other options, made for the images that plain -all found.
  static std::vector<std::string> arguments;
  std::string mask;
  bool neutral = false;
  const CommandLine extras = parseExtras(choice.extras, facts, &arguments, &mask, &neutral);
  replaceContents(maskFd(), mask);
  const CommandLine baseOptions = withExtras(choice.base, extras, false);
  const CommandLine acrossOptions = withExtras(choice.across, extras, false);
  const bool some = arguments.size() > 1;
  const Outcome plainWith = some ? runOnce(baseOptions, bytes, Source::memory, true) : plain;
  const Outcome acrossWith = some ? runOnce(acrossOptions, bytes, Source::memory, true) : across;
  if (some) {
    const std::vector<ImageFacts> images = checkReport(plainWith.report, baseOptions, false, true);
    const std::vector<ImageFacts> acrossImages =
        checkReport(acrossWith.report, acrossOptions, windowed, false);
    checkHistogramOfRun(plainWith, baseOptions, images, true);
    checkHistogramOfRun(acrossWith, acrossOptions, acrossImages, false);
    const bool mixedRules =
        choice.extras.statistics == Statistics::mad && (extras.bmad == 0.0) != (extras.wmad == 0.0);
    checkAcross(plainWith, acrossWith, choice.mode, mixedRules);
    if (neutral) {
      if (plainWith.out != plain.out || plainWith.failed != plain.failed) {
        fail("an option that changes nothing changed plain -all");
      }
      if (acrossWith.out != across.out || acrossWith.failed != across.failed) {
        fail("an option that changes nothing changed a run across frames");
      }
    }
  }

  for (Source source : {Source::file, Source::pipe}) {
    if (source == Source::pipe && bytes.size() > kMaxPipedBytes) continue;
    // From the file without -histogram, which changes nothing of the image.
    CommandLine cmdline = acrossOptions;
    if (source == Source::file) cmdline.histogramFile = nullptr;
    const Outcome other = runOnce(cmdline, bytes, source, true);
    if (other.out != acrossWith.out) fail("a file or a pipe gave other bytes than memory");
    if (other.failed != acrossWith.failed) fail("a file or a pipe ended otherwise than memory");
    if (other.report != acrossWith.report) fail("a file or a pipe gave another report");
    if (other.histogram != acrossWith.histogram && cmdline.histogramFile != nullptr) {
      fail("a pipe gave another histogram than memory");
    }
  }

  const CommandLine readBack = withExtras(choice.base, extras, true);
  checkReadBack(readBack, bytes, plainWith);
  checkReadBack(readBack, bytes, acrossWith);
  return 0;
}
