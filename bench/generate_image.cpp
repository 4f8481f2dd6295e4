// Writes a deterministic test image for the whole-run benchmark:
//
//   generate_image pgm|ppm raw|plain 8|16|16noise [WIDTH HEIGHT] > image
//   generate_image pbm raw|plain 1 [WIDTH HEIGHT] > image
//   generate_image pam raw 8 [WIDTH HEIGHT] > image
//
// PGM and PPM images are low contrast: smooth shading and a little noise, all within a band of
// the middle of the sample range. A PBM image is the same kind of shading over a wider range,
// ordered-dithered to black and white, so that both values are common. A PAM image is an 8-bit
// RGB_ALPHA one: the colour of the PPM image, and an alpha channel that is opaque in most places,
// fully transparent in some squares and ramps from transparent to opaque in others.
//
// 16noise is 16-bit content as a sensor records it: the 8-bit image's samples times 257, plus
// Gaussian noise of standard deviation 400, which gives tens of thousands of
// distinct values where the 16 variant's narrow band of uniform noise gives fewer. Every image
// is the same on every machine: the noise comes from the generator's own integer arithmetic, and
// the shading from its own sine, of IEEE double operations alone.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

enum class Kind { kPbm, kPgm, kPpm, kPam };

struct Request {
  Kind kind = Kind::kPgm;
  bool plain = false;
  bool wide = false;
  bool noisy = false;  // 16noise: the 8-bit shading times 257 with Gaussian noise
  long cols = 8000;
  long rows = 6000;
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: generate_image pgm|ppm raw|plain 8|16|16noise [WIDTH HEIGHT] > image\n"
               "       generate_image pbm raw|plain 1 [WIDTH HEIGHT] > image\n"
               "       generate_image pam raw 8 [WIDTH HEIGHT] > image\n");
  std::exit(2);
}

Request parseRequest(int argc, char** argv) {
  if (argc != 4 && argc != 6) usage();
  Request r;
  std::string kind = argv[1], variant = argv[2], bits = argv[3];
  if (variant != "raw" && variant != "plain") usage();
  r.plain = variant == "plain";
  if (kind == "pbm" && bits == "1") {
    r.kind = Kind::kPbm;
  } else if ((kind == "pgm" || kind == "ppm") &&
             (bits == "8" || bits == "16" || bits == "16noise")) {
    r.kind = kind == "pgm" ? Kind::kPgm : Kind::kPpm;
    r.wide = bits != "8";
    r.noisy = bits == "16noise";
  } else if (kind == "pam" && !r.plain && bits == "8") {
    r.kind = Kind::kPam;
  } else {
    usage();
  }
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

// A standard normal deviate, near enough for noise: the sum of twelve uniform deviates, less six
// (their mean), in integers, in units of 2^-16.
std::int32_t nextGaussian(std::uint32_t* state) {
  std::int32_t sum = 0;
  for (int i = 0; i < 12; ++i) sum += static_cast<std::int32_t>(nextNoise(state) >> 16);
  return sum - 6 * 65536;
}

// The sine of x, from IEEE double operations alone, so that the shading is the same to the bit
// wherever the generator runs (the C library's sine may differ in its last bit between machines):
// x reduced to -pi..pi, then the Taylor series to the 25th power, within 1e-14 there.
double portableSine(double x) {
  constexpr double kPi = 3.141592653589793;
  const double turns = std::floor(x / (2 * kPi) + 0.5);
  const double r = x - turns * (2 * kPi);
  const double r2 = r * r;
  // sin r = r (1 - r^2 / (2 3) (1 - r^2 / (4 5) (1 - ...))), nested from the innermost term.
  double nested = 1;
  for (int n = 24; n >= 2; n -= 2) nested = 1 - r2 / (n * (n + 1)) * nested;
  return r * nested;
}

// The shading across the columns and down the rows, each in 0..1.
double shadeAcross(long x) {
  return 0.5 + 0.5 * portableSine(static_cast<double>(x) / 157.0);
}
double shadeDown(long y) {
  constexpr double kHalfPi = 1.5707963267948966;
  return 0.5 + 0.5 * portableSine(static_cast<double>(y) / 211.0 + kHalfPi);
}

// Appends a plain sample, with a blank before it or, where the line would pass 70 characters,
// a line feed.
void appendPlain(std::string* row, int* lineLength, std::uint32_t v) {
  std::string digits = std::to_string(v);
  if (*lineLength + 1 + static_cast<int>(digits.size()) > 70) {
    *row += '\n';
    *lineLength = 0;
  } else if (*lineLength > 0) {
    *row += ' ';
    ++*lineLength;
  }
  *row += digits;
  *lineLength += static_cast<int>(digits.size());
}

// PBM: shading between 20 % and 80 % white, ordered-dithered with an 8 x 8 Bayer matrix. A
// pixel is white (bit 0) where its shade, in 64ths, passes the matrix entry. Rows of the plain
// variant are a digit a pixel, in lines of at most 70.
void writePbm(const Request& r) {
  static const int kBayer[8][8] = {
      {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
      {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
      {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
      {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
  writeAll(std::string(r.plain ? "P1\n" : "P4\n") + std::to_string(r.cols) + " " +
           std::to_string(r.rows) + "\n");
  const auto cols = static_cast<std::size_t>(r.cols);
  // Shades in 1/1024ths of 64: the column's part and the row's part add up to the whole.
  std::vector<int> across(cols);
  for (std::size_t x = 0; x < cols; ++x) {
    across[x] = static_cast<int>(1024.0 * 64.0 * (0.2 + 0.36 * shadeAcross(static_cast<long>(x))));
  }
  std::string row;
  for (long y = 0; y < r.rows; ++y) {
    const int down = static_cast<int>(1024.0 * 64.0 * 0.24 * shadeDown(y));
    const int* bayer = kBayer[y & 7];
    row.clear();
    if (r.plain) {
      for (std::size_t x = 0; x < cols; ++x) {
        if (x > 0 && x % 70 == 0) row += '\n';
        bool white = (across[x] + down) >> 10 > bayer[x & 7];
        row += white ? '0' : '1';
      }
      row += '\n';
    } else {
      for (std::size_t x = 0; x < cols; x += 8) {
        unsigned byte = 0;
        for (std::size_t bit = 0; bit < 8 && x + bit < cols; ++bit) {
          bool white = (across[x + bit] + down) >> 10 > bayer[bit];
          if (!white) byte |= 0x80u >> bit;
        }
        row += static_cast<char>(byte);
      }
    }
    writeAll(row);
  }
}

// PAM alpha: squares of 64 x 64 pixels, one in five fully transparent, one in five ramping
// from transparent to opaque across the square, the rest opaque.
std::uint32_t alphaAt(long x, long y) {
  long square = (x / 64 + 3 * (y / 64)) % 5;
  if (square == 0) return 0;
  if (square == 1) return static_cast<std::uint32_t>((x % 64) * 255 / 63);
  return 255;
}

// PGM, PPM and PAM: shading between 30 % and 55 % of the range, plus noise of about 2 %.
void writeShaded(const Request& r) {
  const std::uint32_t maxval = r.wide ? 65535 : 255;
  const bool color = r.kind != Kind::kPgm;
  const int channels = color ? 3 : 1;
  // 16noise shades as the 8-bit image does, and scales the shade by 257.
  const double shaded = r.noisy ? 255 : maxval;
  const double low = 0.30 * shaded, span = 0.25 * shaded;
  const std::uint32_t noiseSpan = maxval / 50 + 1;

  if (r.kind == Kind::kPam) {
    writeAll("P7\nWIDTH " + std::to_string(r.cols) + "\nHEIGHT " + std::to_string(r.rows) +
             "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n");
  } else {
    writeAll(std::string("P") + (color ? (r.plain ? "3" : "6") : (r.plain ? "2" : "5")) + "\n" +
             std::to_string(r.cols) + " " + std::to_string(r.rows) + "\n" + std::to_string(maxval) +
             "\n");
  }

  std::vector<double> across(static_cast<std::size_t>(r.cols));
  for (std::size_t x = 0; x < across.size(); ++x) across[x] = shadeAcross(static_cast<long>(x));
  std::uint32_t noise = 2463534242u;
  std::string row;
  for (long y = 0; y < r.rows; ++y) {
    double down = shadeDown(y);
    row.clear();
    int lineLength = 0;
    for (std::size_t x = 0; x < across.size(); ++x) {
      double shade = low + span * (0.6 * across[x] + 0.4 * down);
      for (int c = 0; c < channels; ++c) {
        double tint = color ? (c == 0 ? 1.05 : c == 1 ? 1.0 : 0.9) : 1.0;
        std::uint32_t v;
        if (r.noisy) {
          // The 8-bit image's sample times 257, and the noise, in units of 2^-16 times 400,
          // rounded to the nearest whole sample (C++20 shifts a negative number arithmetically).
          const auto eightBit =
              static_cast<std::int64_t>(shade * tint) + nextNoise(&noise) % (255 / 50 + 1);
          const std::int64_t noisy =
              257 * eightBit + ((std::int64_t{400} * nextGaussian(&noise) + 32768) >> 16);
          v = static_cast<std::uint32_t>(std::clamp<std::int64_t>(noisy, 0, maxval));
        } else {
          v = static_cast<std::uint32_t>(shade * tint) + nextNoise(&noise) % noiseSpan;
          if (v > maxval) v = maxval;
        }
        if (r.plain) {
          appendPlain(&row, &lineLength, v);
        } else if (r.wide) {
          row += static_cast<char>(v >> 8);
          row += static_cast<char>(v & 0xff);
        } else {
          row += static_cast<char>(v);
        }
      }
      if (r.kind == Kind::kPam) row += static_cast<char>(alphaAt(static_cast<long>(x), y));
    }
    if (r.plain) row += '\n';
    writeAll(row);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Request r = parseRequest(argc, argv);
  if (r.kind == Kind::kPbm) {
    writePbm(r);
  } else {
    writeShaded(r);
  }
  if (std::fflush(stdout) != 0) {
    std::perror("generate_image: write");
    return 1;
  }
  return 0;
}
