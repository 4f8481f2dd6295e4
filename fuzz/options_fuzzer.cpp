// Fuzz target: the command line. The input is split at zero bytes into arguments after the
// program name, and parsed into a CommandLine as the program does.

#include <stdexcept>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "fuzz_harness.h"

namespace {

// More arguments than any useful command line has; beyond them the input is not looked at.
constexpr std::size_t kMaxArguments = 64;

// The levels, the runs across a stream and the output: values within their ranges, and no two
// options that exclude each other.
bool breaksLevelRules(const CommandLine& cmdline) {
  const bool levels = cmdline.levelsFile != nullptr;
  return cmdline.bpercent < 0 || cmdline.bpercent > 100 || cmdline.wpercent < 0 ||
         cmdline.wpercent > 100 || cmdline.inputFilespec == nullptr || cmdline.smooth > 1000 ||
         cmdline.maxstep > 65535 ||
         (cmdline.reportFile != nullptr && std::string(cmdline.reportFile) == "-") ||
         (levels && (cmdline.measure || cmdline.bvalueSpec || cmdline.wvalueSpec ||
                     cmdline.smoothSpec || cmdline.maxstepSpec || cmdline.joint)) ||
         (cmdline.joint && (cmdline.smoothSpec || cmdline.maxstepSpec)) ||
         (cmdline.perchannel && (cmdline.keephues || cmdline.brightmax)) ||
         (!cmdline.all &&
          (cmdline.smoothSpec || cmdline.maxstepSpec || cmdline.cutSpec || cmdline.joint)) ||
         cmdline.cut > 65535 || (cmdline.cutSpec && !cmdline.maxstepSpec) ||
         (!cmdline.cutSpec && cmdline.cut != 0) ||
         (cmdline.measure && cmdline.outputFile != nullptr);
}

// Which pixels count and where they go: each value within its range, -outrange below
// -outmaxval, and standard input not taken by both the image and the mask.
bool breaksSelectionRules(const CommandLine& cmdline) {
  if (cmdline.ignoreCount < 0 || cmdline.ignoreCount > kMaxIgnoreSpecs) return true;
  for (int k = 0; k < cmdline.ignoreCount; ++k) {
    const IgnoreSpec& spec = cmdline.ignore[k];
    if (cmdline.ignoreSpecs[k] == nullptr ||
        (spec.kind == IgnoreKind::range && spec.lo > spec.hi) || spec.lo > kMaxMaxval ||
        spec.hi > kMaxMaxval) {
      return true;
    }
  }
  if (cmdline.regionSpec != nullptr) {
    for (const RegionNumber& number : cmdline.region) {
      if (number.value > (number.percent ? 100u : 2147483647u)) return true;
    }
  }
  if (cmdline.outmaxvalSpec ? cmdline.outmaxval < 1 || cmdline.outmaxval > kMaxMaxval
                            : cmdline.outmaxval != 0) {
    return true;
  }
  if (cmdline.outrangeSpec != nullptr &&
      (cmdline.outrangeLow >= cmdline.outrangeHigh || cmdline.outrangeHigh > kMaxMaxval ||
       (cmdline.outmaxvalSpec && cmdline.outrangeHigh > cmdline.outmaxval))) {
    return true;
  }
  return cmdline.maskFile != nullptr && std::string(cmdline.maskFile) == "-" &&
         std::string(cmdline.inputFilespec) == "-";
}

// The levels of the statistics and the midtones curve: values within their ranges (no NaN), at
// most one rule for each end and for the midtones, none of them with -levels, and the rules
// -autostretch fills in.
bool breaksStatisticsRules(const CommandLine& cmdline) {
  const auto outside = [](unsigned given, double value, double low, double high, bool open) {
    return given && !(open ? value > low && value < high : value >= low && value <= high);
  };
  if (outside(cmdline.bmadSpec, cmdline.bmad, 0, 1000, false) ||
      outside(cmdline.wmadSpec, cmdline.wmad, 0, 1000, false) ||
      outside(cmdline.bsigmaSpec, cmdline.bsigma, 0, 1000, false) ||
      outside(cmdline.wsigmaSpec, cmdline.wsigma, 0, 1000, false) ||
      outside(cmdline.midtonesSpec, cmdline.midtones, 0, 1, true) ||
      outside(cmdline.targetmedianSpec, cmdline.targetmedian, 0, 1, true)) {
    return true;
  }
  const unsigned black =
      (cmdline.bvalueSpec != 0) + (cmdline.bmadSpec != 0) + (cmdline.bsigmaSpec != 0);
  const unsigned white = (cmdline.wvalueSpec != 0) + (cmdline.wmadSpec != 0) +
                         (cmdline.wsigmaSpec != 0) + (cmdline.wmaxval != 0);
  if (black > 1 || white > 1 || (cmdline.midtonesSpec && cmdline.targetmedianSpec)) return true;
  if (cmdline.levelsFile != nullptr &&
      (cmdline.bmadSpec || cmdline.wmadSpec || cmdline.bsigmaSpec || cmdline.wsigmaSpec ||
       cmdline.midtonesSpec || cmdline.targetmedianSpec || cmdline.autostretch)) {
    return true;
  }
  // Only -autostretch sets the white level at maxval, and it always leaves a midtones rule.
  if (cmdline.wmaxval && !cmdline.autostretch) return true;
  return cmdline.autostretch && !cmdline.midtonesSpec && !cmdline.targetmedianSpec;
}

// The histograms: no -histogram to standard output, -fromhist with no other source of levels,
// and -merge with no other option but -output (its file, -quiet and the input).
bool breaksHistogramRules(const CommandLine& cmdline) {
  if (cmdline.histogramFile != nullptr && std::string(cmdline.histogramFile) == "-") return true;
  if (cmdline.fromhistFile != nullptr && (cmdline.levelsFile != nullptr || cmdline.joint ||
                                          cmdline.smoothSpec || cmdline.maxstepSpec)) {
    return true;
  }
  if (!cmdline.merge) return false;
  return cmdline.bpercent != 2.0f || cmdline.wpercent != 1.0f || cmdline.bvalueSpec ||
         cmdline.wvalueSpec || cmdline.keephues || cmdline.brightmax || cmdline.verbose ||
         cmdline.all || cmdline.perchannel || cmdline.reportFile != nullptr || cmdline.measure ||
         cmdline.levelsFile != nullptr || cmdline.smoothSpec || cmdline.maxstepSpec ||
         cmdline.joint || cmdline.cutSpec || cmdline.progress || cmdline.ignoreCount != 0 ||
         cmdline.regionSpec != nullptr || cmdline.maskFile != nullptr ||
         cmdline.outrangeSpec != nullptr || cmdline.outmaxvalSpec || cmdline.bmadSpec ||
         cmdline.wmadSpec || cmdline.bsigmaSpec || cmdline.wsigmaSpec || cmdline.midtonesSpec ||
         cmdline.targetmedianSpec || cmdline.autostretch || cmdline.histogramFile != nullptr ||
         cmdline.fromhistFile != nullptr;
}

bool isOutsideContract(const CommandLine& cmdline) {
  return breaksLevelRules(cmdline) || breaksSelectionRules(cmdline) ||
         breaksStatisticsRules(cmdline) || breaksHistogramRules(cmdline);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  prepareFuzzHarness();
  std::vector<std::string> args = {"tonestretch"};
  std::string current;
  for (std::size_t i = 0; i < size && args.size() <= kMaxArguments; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (!current.empty() && args.size() <= kMaxArguments) args.push_back(current);

  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  try {
    CommandLine cmdline;
    parseCommandLine(static_cast<int>(args.size()), argv.data(), &cmdline);
    if (isOutsideContract(cmdline)) {
      throw std::logic_error("parseCommandLine accepted a command line outside its contract");
    }
  } catch (const RunEnded&) {
  }
  return 0;
}
