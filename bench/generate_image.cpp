// Writes a low-contrast test image: smooth shading and a little noise, all within a band of the
// middle of the sample range, as raw or plain PGM or PPM, 8 or 16 bit.
//
//   generate_image pgm|ppm raw|plain 8|16 [WIDTH HEIGHT] > image

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Request {
  bool color = false;
  bool plain = false;
  bool wide = false;
  long cols = 8000;
  long rows = 6000;
};

[[noreturn]] void usage() {
  std::fprintf(stderr, "usage: generate_image pgm|ppm raw|plain 8|16 [WIDTH HEIGHT] > image\n");
  std::exit(2);
}

Request parseRequest(int argc, char** argv) {
  if (argc != 4 && argc != 6) usage();
  Request r;
  std::string kind = argv[1], variant = argv[2], bits = argv[3];
  if ((kind != "pgm" && kind != "ppm") || (variant != "raw" && variant != "plain") ||
      (bits != "8" && bits != "16")) {
    usage();
  }
  r.color = kind == "ppm";
  r.plain = variant == "plain";
  r.wide = bits == "16";
  if (argc == 6) {
    r.cols = std::strtol(argv[4], nullptr, 10);
    r.rows = std::strtol(argv[5], nullptr, 10);
    if (r.cols < 1 || r.rows < 1 || r.cols > 1000000 || r.rows > 1000000) usage();
  }
  return r;
}

std::uint32_t nextNoise(std::uint32_t* state) {
  std::uint32_t x = *state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  *state = x;
  return x;
}

void writeAll(const std::string& bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
    std::perror("generate_image: write");
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Request r = parseRequest(argc, argv);
  const std::uint32_t maxval = r.wide ? 65535 : 255;
  const int channels = r.color ? 3 : 1;
  // Shading between 30 % and 55 % of the range, plus noise of about 2 %.
  const double low = 0.30 * maxval, span = 0.25 * maxval;
  const std::uint32_t noiseSpan = maxval / 50 + 1;

  std::string header =
      std::string("P") + (r.color ? (r.plain ? "3" : "6") : (r.plain ? "2" : "5")) + "\n" +
      std::to_string(r.cols) + " " + std::to_string(r.rows) + "\n" + std::to_string(maxval) + "\n";
  writeAll(header);

  std::vector<double> across(static_cast<std::size_t>(r.cols));
  for (long x = 0; x < r.cols; ++x) across[x] = 0.5 + 0.5 * std::sin(static_cast<double>(x) / 157.0);
  std::uint32_t noise = 2463534242u;
  std::string row;
  for (long y = 0; y < r.rows; ++y) {
    double down = 0.5 + 0.5 * std::cos(static_cast<double>(y) / 211.0);
    row.clear();
    int lineLength = 0;
    for (long x = 0; x < r.cols; ++x) {
      double shade = low + span * (0.6 * across[x] + 0.4 * down);
      for (int c = 0; c < channels; ++c) {
        double tint = r.color ? (c == 0 ? 1.05 : c == 1 ? 1.0 : 0.9) : 1.0;
        auto v = static_cast<std::uint32_t>(shade * tint) + nextNoise(&noise) % noiseSpan;
        if (v > maxval) v = maxval;
        if (r.plain) {
          std::string digits = std::to_string(v);
          if (lineLength + 1 + static_cast<int>(digits.size()) > 70) {
            row += '\n';
            lineLength = 0;
          } else if (lineLength > 0) {
            row += ' ';
            ++lineLength;
          }
          row += digits;
          lineLength += static_cast<int>(digits.size());
        } else if (r.wide) {
          row += static_cast<char>(v >> 8);
          row += static_cast<char>(v & 0xff);
        } else {
          row += static_cast<char>(v);
        }
      }
    }
    if (r.plain) row += '\n';
    writeAll(row);
  }
  if (std::fflush(stdout) != 0) {
    std::perror("generate_image: write");
    return 1;
  }
  return 0;
}
