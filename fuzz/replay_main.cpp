// Runs a fuzz target without libFuzzer: every file named on the command line, and every file in
// each directory named, is handed to the target once. Reproduces a finding with the ordinary
// build, and keeps the targets compiling with any compiler.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "fuzz_harness.h"

namespace {

void replayFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t replayed = 0;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path path = argv[i];
    if (std::filesystem::is_directory(path)) {
      for (const auto& entry : std::filesystem::directory_iterator(path)) {
        if (!entry.is_regular_file()) continue;
        replayFile(entry.path());
        ++replayed;
      }
    } else {
      replayFile(path);
      ++replayed;
    }
  }
  std::cout << "replayed " << replayed << " inputs\n";
  // Nothing replayed is a mistake in the command line, not a pass.
  return replayed > 0 ? 0 : 1;
}
