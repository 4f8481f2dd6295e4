// Fuzz target: a whole run of the program on an image in memory, written to memory. The first
// byte picks one of a few option mixes (its remainder by their count) and an allocation of the
// run to fail (its quotient: 0 for none, 1 for the first); the rest is the image. A mix with
// -mask reads a mask made for the image's header, and one with -histogram writes its line, each
// in a file held in memory (a memfd), kept from one input to the next.
//
// Under the sanitizers every new allocation of a large table is new memory, each of its pages a
// fault, which costs far more than the run on a small image itself: the run's tables and the
// output are therefore allocated once and kept from one input to the next, except when an
// allocation is to fail, where the run makes its own. The tables' contract (only the entries up
// to an image's maxval are cleared, written and read) makes each run independent of those
// before, which tests/stretch_test.cpp checks.

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/run.h"
#include "fuzz_harness.h"
#include "image/image.h"
#include "tests/failing_allocations.h"

namespace {

// Images beyond this many pixels are skipped: they only cost time per input, and the reader's
// own fuzz target covers their headers.
constexpr std::uint64_t kMaxPixels = 1u << 20;

CommandLine pickOptionMix(std::uint8_t choice) {
  CommandLine cmdline;
  switch (choice % kOptionMixes) {
    case 1:
      cmdline.keephues = 1;
      break;
    case 2:
      cmdline.brightmax = 1;
      break;
    case 3:
      cmdline.keephues = cmdline.brightmax = 1;
      cmdline.bpercent = 0;
      break;
    case 4:
      cmdline.bvalueSpec = cmdline.wvalueSpec = 1;
      cmdline.bvalue = 1;
      cmdline.wvalue = 200;
      cmdline.keephues = 1;
      break;
    case 5:
      cmdline.bvalueSpec = cmdline.wvalueSpec = 1;
      cmdline.bvalue = 70000;
      cmdline.wvalue = 4294967295u;
      break;
    case 6:
      cmdline.bpercent = 100;
      cmdline.wpercent = 0;
      break;
    case 7:
      cmdline.bpercent = 33.3f;
      cmdline.wpercent = 12.5f;
      cmdline.keephues = 1;
      break;
    case 8:
      cmdline.perchannel = 1;
      break;
    case 9:
      cmdline.perchannel = 1;
      cmdline.bpercent = 40;
      cmdline.wpercent = 40;
      cmdline.verbose = 1;
      break;
    case 10:
      // -autostretch -keephues -verbose, as the command line sets it.
      cmdline.bmadSpec = cmdline.wmaxval = cmdline.targetmedianSpec = 1;
      cmdline.bmad = 2.8;
      cmdline.targetmedian = 0.25;
      cmdline.keephues = cmdline.verbose = 1;
      break;
    case 11:
      cmdline.perchannel = cmdline.verbose = 1;
      cmdline.bsigmaSpec = cmdline.wmadSpec = cmdline.midtonesSpec = 1;
      cmdline.bsigma = 1.5;
      cmdline.wmad = 4;
      cmdline.midtones = 0.2;
      break;
    case 12:
      // Which pixels count, and an output range that may lie above the image's maxval.
      cmdline.ignoreSpecs[0] = "0";
      cmdline.ignoreCount = 1;
      cmdline.regionSpec = "10%,0,50%,100%";
      cmdline.region[0] = RegionNumber{10, true};
      cmdline.region[2] = RegionNumber{50, true};
      cmdline.region[3] = RegionNumber{100, true};
      cmdline.outrangeSpec = "3,200";
      cmdline.outrangeLow = 3;
      cmdline.outrangeHigh = 200;
      break;
    case 13:
      // A range and a colour of -ignore (an error on grey images), in an output of another depth.
      cmdline.ignoreSpecs[0] = "1-9";
      cmdline.ignoreSpecs[1] = "10,20,30";
      cmdline.ignoreCount = 2;
      cmdline.ignore[0] = IgnoreSpec{IgnoreKind::range, 1, 9, {}};
      cmdline.ignore[1] = IgnoreSpec{IgnoreKind::colour, 0, 0, {10, 20, 30}};
      cmdline.outmaxvalSpec = 1;
      cmdline.outmaxval = 1000;
      cmdline.keephues = 1;
      break;
    case 14:
      // A mask of the image's size (made with the image's header), each channel on its own,
      // the midtones taking the median to 0.3.
      cmdline.maskFile = "mask";
      cmdline.perchannel = cmdline.verbose = 1;
      cmdline.targetmedianSpec = 1;
      cmdline.targetmedian = 0.3;
      break;
    case 15:
      // A 1 x 1 mask (an error on a larger image), and the histogram of what it counts.
      cmdline.maskFile = "mask";
      cmdline.histogramFile = "histogram";
      cmdline.brightmax = 1;
      break;
    case 16:
      // The histogram with its -ignore spec, and levels at the mean itself.
      cmdline.histogramFile = "histogram";
      cmdline.ignoreSpecs[0] = "0";
      cmdline.ignoreCount = 1;
      cmdline.bsigmaSpec = cmdline.wsigmaSpec = 1;
      cmdline.bsigma = cmdline.wsigma = 0;
      cmdline.keephues = 1;
      break;
    case 17:
      // A column of the image, into 16 bits, the midtones darkened.
      cmdline.regionSpec = "50%,0,1,100%";
      cmdline.region[0] = RegionNumber{50, true};
      cmdline.region[2] = RegionNumber{1, false};
      cmdline.region[3] = RegionNumber{100, true};
      cmdline.outmaxvalSpec = 1;
      cmdline.outmaxval = 65535;
      cmdline.midtonesSpec = cmdline.keephues = 1;
      cmdline.midtones = 0.7;
      break;
    case 18:
      // Every sample ignored, so that they count again, in one pixel, to an output of bits.
      cmdline.ignoreSpecs[0] = "0-65535";
      cmdline.ignoreCount = 1;
      cmdline.ignore[0] = IgnoreSpec{IgnoreKind::range, 0, 65535, {}};
      cmdline.regionSpec = "0,0,1,1";
      cmdline.region[2] = cmdline.region[3] = RegionNumber{1, false};
      cmdline.outrangeSpec = "0,1";
      cmdline.outrangeLow = 0;
      cmdline.outrangeHigh = 1;
      cmdline.outmaxvalSpec = 1;
      cmdline.outmaxval = 1;
      cmdline.verbose = 1;
      break;
    case 19:
      // -autostretch -perchannel with its histogram.
      cmdline.bmadSpec = cmdline.wmaxval = cmdline.targetmedianSpec = 1;
      cmdline.bmad = 2.8;
      cmdline.targetmedian = 0.25;
      cmdline.perchannel = cmdline.verbose = 1;
      cmdline.histogramFile = "histogram";
      break;
    default:
      break;
  }
  return cmdline;
}

// A descriptor of the process's own that a file is kept in from one input to the next, and the
// name that opens it again.
std::string keptFile(const char* name) {
  const int fd = ::memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) std::abort();
  return "/proc/self/fd/" + std::to_string(fd);
}

// Makes the file name hold text, and nothing else.
void replaceContents(const std::string& name, const std::string& text) {
  std::FILE* file = std::fopen(name.c_str(), "wb");
  if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() ||
      std::fclose(file) != 0) {
    std::abort();
  }
}

// A raw PGM mask of the image's size, every third pixel left out; 1 x 1 with choice 15.
std::string maskFor(const ImageHeader& image, std::uint8_t choice) {
  const bool tiny = choice % kOptionMixes == 15;
  const std::uint64_t cols = tiny ? 1 : static_cast<std::uint64_t>(image.cols);
  const std::uint64_t rows = tiny ? 1 : static_cast<std::uint64_t>(image.rows);
  std::string text = "P5\n" + std::to_string(cols) + " " + std::to_string(rows) + "\n255\n";
  for (std::uint64_t i = 0; i < cols * rows; ++i) text += i % 3 == 2 ? '\0' : '\x80';
  return text;
}

// True when the run is worth making: the header is sound and the image within the pixel cap. A
// faulty header would end the run at once, in the reader that has just read it here. The header
// goes to image.
bool isRunWorthMaking(const std::uint8_t* data, std::size_t size, ImageHeader* image) {
  TessStream* stream = tessOpenMemory(data, size);
  bool worth = false;
  try {
    *image = tessReadImageHeader(stream);
    worth = static_cast<std::uint64_t>(image->cols) * static_cast<std::uint64_t>(image->rows) <=
            kMaxPixels;
  } catch (const RunEnded&) {
  }
  tessClose(stream);
  return worth;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  prepareFuzzHarness();
  static const auto tables = std::make_unique_for_overwrite<StretchTables>();
  static std::string written;
  static TessOutput* const out = tessOpenMemoryOutput(&written);
  if (size < 1) return 0;
  static const std::string maskName = keptFile("mask.pgm");
  static const std::string histogramName = keptFile("histogram.jsonl");
  CommandLine cmdline = pickOptionMix(data[0]);
  ImageHeader image;
  if (!isRunWorthMaking(data + 1, size - 1, &image)) return 0;
  if (cmdline.maskFile != nullptr) {
    replaceContents(maskName, maskFor(image, data[0]));
    cmdline.maskFile = maskName.c_str();
  }
  if (cmdline.histogramFile != nullptr) {
    replaceContents(histogramName, "");
    cmdline.histogramFile = histogramName.c_str();
  }
  TessStream* stream = tessOpenMemory(data + 1, size - 1);
  written.clear();
  const unsigned failing = data[0] / kOptionMixes;
  bool ended = false;
  armAllocationFailure(failing);
  try {
    // The files of -mask and -histogram are opened as the program opens them, before the input
    // is read, with the allocations of the run.
    MaskFile mask;
    HistogramFile histogram;
    LevelFiles files;
    if (cmdline.maskFile != nullptr) {
      openMaskFile(cmdline.maskFile, false, &mask);
      files.mask = &mask;
    }
    if (cmdline.histogramFile != nullptr) {
      openHistogramFile(cmdline.histogramFile, cmdline, &histogram);
      files.histogram = &histogram;
    }
    stretchImage(stream, out, cmdline, failing == 0 ? tables.get() : nullptr, files);
    if (files.histogram != nullptr) closeHistogramFile(&histogram);
  } catch (const RunEnded&) {
    ended = true;
  }
  // An allocation that failed must have ended the run, never let it pass as a success.
  if (disarmAllocationFailure().reached && !ended) std::abort();
  // What the run left in the buffer goes to written, so that the next run starts with none.
  tessFlush(out);
  tessClose(stream);
  return 0;
}
