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
    const bool levels = cmdline.levelsFile != nullptr;
    if (cmdline.bpercent < 0 || cmdline.bpercent > 100 || cmdline.wpercent < 0 ||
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
        (cmdline.measure && cmdline.outputFile != nullptr)) {
      throw std::logic_error("parseCommandLine accepted a command line outside its contract");
    }
  } catch (const RunEnded&) {
  }
  return 0;
}
