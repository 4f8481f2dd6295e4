// Writes the seed corpora of the fuzz targets into DIR/read, DIR/run and DIR/options: small
// valid images of every format and maxval class, PAM of every tuple type, the header variants
// of the published format, and command lines of every option spelling. Generated, so that no
// binary file is kept.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "fuzz_harness.h"
#include "tests/mutations.h"
#include "tests/pnm_fixture.h"

namespace {

std::vector<std::string> makeSeedImages() {
  std::vector<std::string> images = makeSweepImages();
  std::uint32_t seed = 1;
  for (FormatCode format : {kPlainPbm, kPlainPgm, kPlainPpm, kRawPbm, kRawPgm, kRawPpm}) {
    for (Sample maxval : {1u, 100u, 255u, 256u, 65535u}) {
      if (isBitmapCode(format) && maxval != 1) continue;
      for (int cols : {1, 9, 17}) {
        ++seed;
        images.push_back(encodePnm(randomImage(format, cols, 3, maxval, seed, seed % 2 == 0)));
      }
    }
  }
  for (const TupleTypeFacts& facts : tupleTypeFacts()) {
    for (Sample maxval : {1u, 255u, 65535u}) {
      ++seed;
      images.push_back(encodePnm(randomPam(facts.type, 9, 3, maxval, seed, seed % 2 == 0)));
    }
  }
  for (const char* text : {"P2 1 1 255#c\n7", "P2#c\r3 1 4 0 2 4", "P5\n2 1\n255\n#\n",
                           "P5\r\n2 1\r\n255\r\n\x01", "P1\n4 1\n0101", "P4 3 2\n\xbf\x5f",
                           "P5 1 1 65535\n\x01\x02", "P2 1 1 255 0000000000001"}) {
    images.push_back(text);
  }
  return images;
}

std::vector<std::vector<std::string>> makeSeedCommandLines() {
  return {
      {},
      {"-bpercent", "10", "-wpercent=5", "in.pgm"},
      {"--keephues", "-brightmax", "-"},
      {"-perchannel", "-keephues"},
      {"-perch", "-verbose", "-all", "in.pam"},
      {"-bvalue", "1", "-wvalue", "4294967295"},
      {"-bpercent", "100", "-wpercent", "0", "--", "-file"},
      {"-keep", "-bper=3.5e0", "a", "b"},
      {"-wpercent", "-0.5"},
      {"-bpercent", "1e39"},
      {"-bvalue", "4294967296"},
      {"-nosuch"},
      {"-b", "1"},
      {"-keephues=1"},
  };
}

void writeSeed(const std::filesystem::path& dir, std::size_t index, const std::string& bytes) {
  std::ofstream(dir / ("seed-" + std::to_string(index)), std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_seeds DIR\n";
    return 2;
  }
  std::filesystem::path root = argv[1];
  for (const char* target : {"read", "run", "options"}) {
    std::filesystem::remove_all(root / target);
    std::filesystem::create_directories(root / target);
  }
  std::vector<std::string> images = makeSeedImages();
  for (std::size_t i = 0; i < images.size(); ++i) {
    writeSeed(root / "read", i, images[i]);
    // The run target's first byte picks an option mix; each image gets one in turn.
    writeSeed(root / "run", i, std::string(1, static_cast<char>(i % kOptionMixes)) + images[i]);
  }
  std::vector<std::vector<std::string>> lines = makeSeedCommandLines();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string bytes;
    for (const std::string& arg : lines[i]) bytes += arg + '\0';
    writeSeed(root / "options", i, bytes);
  }
  std::cout << "wrote " << images.size() << " image seeds and " << lines.size()
            << " command lines under " << root << "\n";
  return 0;
}
