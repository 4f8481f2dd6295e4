// Fuzz target: a whole run of the program on an image in memory, written to memory. The first
// byte picks one of a few option mixes (its remainder by their count) and an allocation of the
// run to fail (its quotient: 0 for none, 1 for the first); the rest is the image.

#include <cstdlib>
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
    default:
      break;
  }
  return cmdline;
}

bool isWithinPixelCap(const std::uint8_t* data, std::size_t size) {
  TessStream* stream = tessOpenMemory(data, size);
  bool within = true;
  try {
    ImageHeader image = tessReadImageHeader(stream);
    within = static_cast<std::uint64_t>(image.cols) * static_cast<std::uint64_t>(image.rows) <=
             kMaxPixels;
  } catch (const RunEnded&) {
    // The run ends at the same header fault, cheaply.
  }
  tessClose(stream);
  return within;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  prepareFuzzHarness();
  if (size < 1) return 0;
  CommandLine cmdline = pickOptionMix(data[0]);
  if (!isWithinPixelCap(data + 1, size - 1)) return 0;
  TessStream* stream = tessOpenMemory(data + 1, size - 1);
  std::string written;
  TessOutput* out = tessOpenMemoryOutput(&written);
  bool ended = false;
  armAllocationFailure(data[0] / kOptionMixes);
  try {
    stretchImage(stream, out, cmdline);
  } catch (const RunEnded&) {
    ended = true;
  }
  // An allocation that failed must have ended the run, never let it pass as a success.
  if (disarmAllocationFailure().reached && !ended) std::abort();
  tessCloseMemoryOutput(out);
  tessClose(stream);
  return 0;
}
