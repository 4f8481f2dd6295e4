// Images for tests: random content, and a PNM encoder and decoder of the test's own, written
// from the published format independently of the library, so that each can check the other.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "image/image.h"

// An image as the tests build and compare it, in any of the PNM formats or PAM. randomImage fills
// it, encodePnm turns it into bytes, decodePnm reads bytes back into it, and samePixels compares
// two of them.
struct TestImage {
  FormatCode format = kRawPgm;
  int cols = 0;
  int rows = 0;
  // For PBM the helpers here use 1 whatever is asked; randomImage and randomPam force it.
  Sample maxval = 255;
  std::vector<Pixel> pixels;  // rows * cols, single-channel values in blue
  // PAM only: the tuple type, whether the header names it, and each pixel's alpha when the type
  // has one.
  TupleType tupleType = TupleType::none;
  // encodePam writes a TUPLTYPE line only when this is true. decodePam sets it only when the
  // header has such a line, and samePixels does not compare it.
  bool tupleTypeNamed = true;
  std::vector<Sample> alpha = {};
};

// Only the two PPM codes count as colour here; a PAM's colour comes from its tuple type, through
// isColorTest.
inline bool isColorCode(FormatCode f) {
  return f == kPlainPpm || f == kRawPpm;
}

// The test's own view of tuple types: the name, the depth, colour and alpha of each.
struct TupleTypeFacts {
  TupleType type;
  const char* name;
  int depth;
  bool color;
  bool alpha;
};
// Built once on first use, and shared by encoding, decoding and the tests that loop over every
// tuple type.
inline const std::vector<TupleTypeFacts>& tupleTypeFacts() {
  static const std::vector<TupleTypeFacts> facts = {
      {TupleType::blackAndWhite, "BLACKANDWHITE", 1, false, false},
      {TupleType::grayscale, "GRAYSCALE", 1, false, false},
      {TupleType::rgb, "RGB", 3, true, false},
      {TupleType::blackAndWhiteAlpha, "BLACKANDWHITE_ALPHA", 2, false, true},
      {TupleType::grayscaleAlpha, "GRAYSCALE_ALPHA", 2, false, true},
      {TupleType::rgbAlpha, "RGB_ALPHA", 4, true, true},
  };
  return facts;
}
// A type that is not in the table, such as the default TupleType::none, falls back to entry 1,
// GRAYSCALE of depth 1. Such an image encodes and decodes as grey.
inline const TupleTypeFacts& factsOf(TupleType type) {
  for (const TupleTypeFacts& f : tupleTypeFacts()) {
    if (f.type == type) return f;
  }
  return tupleTypeFacts()[1];
}

// A colour image of the test's own: PPM, or PAM with a colour tuple type.
inline bool isColorTest(const TestImage& image) {
  return image.format == kPam ? factsOf(image.tupleType).color : isColorCode(image.format);
}
inline bool isBitmapCode(FormatCode f) {
  return f == kPlainPbm || f == kRawPbm;
}

// Random pixels in 0..maxval; with low contrast, in a narrow band in the middle.
inline TestImage randomImage(FormatCode format, int cols, int rows, Sample maxval,
                             std::uint32_t seed, bool lowContrast = false) {
  // A bitmap code forces maxval to 1. The tuple fields keep their defaults, so a plain PNM image
  // has tupleType none and no alpha.
  TestImage image{format, cols, rows, isBitmapCode(format) ? 1u : maxval, {}};
  std::mt19937 rng(seed);
  Sample lo = 0;
  Sample hi = image.maxval;
  // Low contrast needs maxval of at least 8. For 255 the band is 63..127; below 8 the full range
  // is kept.
  if (lowContrast && image.maxval >= 8) {
    lo = image.maxval / 4;
    hi = image.maxval / 2;
  }
  std::uniform_int_distribution<Sample> dist(lo, hi);
  image.pixels.resize(static_cast<std::size_t>(cols) * rows);
  for (Pixel& p : image.pixels) {
    if (isColorCode(format)) {
      // A braced list evaluates left to right, so the draws are always red, green, blue, and a
      // seed gives the same image each time.
      p = Pixel{dist(rng), dist(rng), dist(rng)};
    } else {
      // Grey samples live in blue, with red and green left at 0; samePixels compares all three
      // channels.
      p = Pixel{0, 0, dist(rng)};
    }
  }
  return image;
}

// A random PAM of the tuple type: with alpha, about transparentShare of the pixels fully
// transparent, the others random in 1..maxval.
inline TestImage randomPam(TupleType type, int cols, int rows, Sample maxval, std::uint32_t seed,
                           bool lowContrast = false, double transparentShare = 0.25) {
  const TupleTypeFacts& facts = factsOf(type);
  // The bilevel types force maxval 1. The pixels are drawn as a raw PPM or PGM image and then
  // relabelled as PAM.
  bool bilevel = type == TupleType::blackAndWhite || type == TupleType::blackAndWhiteAlpha;
  TestImage image = randomImage(facts.color ? kRawPpm : kRawPgm, cols, rows, bilevel ? 1 : maxval,
                                seed, lowContrast);
  image.format = kPam;
  image.tupleType = type;
  if (facts.alpha) {
    // A second generator, derived from the seed, makes the alpha draws leave the pixel sequence
    // unchanged.
    std::mt19937 rng(seed * 7 + 1);
    std::uniform_real_distribution<double> share(0.0, 1.0);
    std::uniform_int_distribution<Sample> opacity(1, image.maxval);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
      // A transparent pixel gets exactly 0 and draws no opacity. Every other pixel gets 1..maxval,
      // so 0 means transparent only.
      image.alpha.push_back(share(rng) < transparentShare ? 0 : opacity(rng));
    }
  }
  return image;
}

inline std::string encodePam(const TestImage& image) {
  const TupleTypeFacts& facts = factsOf(image.tupleType);
  // The header fields come in one fixed order, and the test compares the library's PAM output with
  // it byte for byte.
  std::string out = "P7\nWIDTH " + std::to_string(image.cols) + "\nHEIGHT " +
                    std::to_string(image.rows) + "\nDEPTH " + std::to_string(facts.depth) +
                    "\nMAXVAL " + std::to_string(image.maxval) + "\n";
  if (image.tupleTypeNamed) out += std::string("TUPLTYPE ") + facts.name + "\n";
  out += "ENDHDR\n";
  // Samples above 255 take two bytes, most significant first; alpha follows the colour or grey
  // samples in each tuple.
  bool wide = image.maxval > 255;
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    const Pixel& p = image.pixels[i];
    std::vector<Sample> tuple;
    if (facts.color) {
      tuple = {p.red, p.green, p.blue};
    } else {
      tuple = {p.blue};
    }
    if (facts.alpha) tuple.push_back(image.alpha[i]);
    for (Sample v : tuple) {
      if (wide) out += static_cast<char>(v >> 8);
      out += static_cast<char>(v & 0xff);
    }
  }
  return out;
}

inline std::string encodePnm(const TestImage& image) {
  if (image.format == kPam) return encodePam(image);
  std::string out = "P";
  // The low byte of a format code is the magic number's second character, matching how decodePnm
  // builds the code.
  out += static_cast<char>(image.format & 0xff);
  out += "\n" + std::to_string(image.cols) + " " + std::to_string(image.rows) + "\n";
  if (!isBitmapCode(image.format)) out += std::to_string(image.maxval) + "\n";
  bool wide = image.maxval > 255;
  for (int r = 0; r < image.rows; ++r) {
    const Pixel* row = &image.pixels[static_cast<std::size_t>(r) * image.cols];
    // Raw PBM packs eight pixels a byte, first pixel in the top bit, and sets the bit for a 0
    // sample. The last byte of a row is padded with zero bits; for 10 columns the second byte
    // holds two pixels. A raw PBM row ends without a line feed.
    if (image.format == kRawPbm) {
      for (int c = 0; c < image.cols; c += 8) {
        unsigned byte = 0;
        for (int k = 0; k < 8 && c + k < image.cols; ++k) {
          if (row[c + k].blue == 0) byte |= 0x80u >> k;
        }
        out += static_cast<char>(byte);
      }
      continue;
    }
    for (int c = 0; c < image.cols; ++c) {
      std::vector<Sample> samples;
      if (isColorCode(image.format)) {
        samples = {row[c].red, row[c].green, row[c].blue};
      } else {
        samples = {row[c].blue};
      }
      for (Sample s : samples) {
        if (image.format == kPlainPbm) {
          // Plain PBM digits are written without separators; 1 stands for sample 0.
          out += s == 0 ? "1" : "0";
        } else if (image.format == kPlainPgm || image.format == kPlainPpm) {
          // Each plain sample is followed by a blank, with no wrapping at seventy characters, so
          // this text differs from the library's. That is why the round-trip test compares exact
          // bytes only for raw formats.
          out += std::to_string(s) + " ";
        } else if (wide) {
          out += static_cast<char>(s >> 8);
          out += static_cast<char>(s & 0xff);
        } else {
          out += static_cast<char>(s);
        }
      }
    }
    // Plain codes sort below raw ones, so only plain rows get a line feed.
    if (image.format < kRawPbm) out += "\n";
  }
  return out;
}

// A stream of the images, one after another.
inline std::string streamOf(const std::vector<TestImage>& images) {
  std::string bytes;
  for (const TestImage& image : images) bytes += encodePnm(image);
  return bytes;
}

// Decodes a PAM whose header has a keyword and a value a line; returns false on anything
// unexpected.
inline bool decodePam(const std::string& data, TestImage* image) {
  // Reads line by line, so the header must hold one keyword and its value per line, with no
  // comments.
  std::istringstream lines(data);
  std::string line;
  if (!std::getline(lines, line) || line != "P7") return false;
  image->format = kPam;
  image->tupleTypeNamed = false;
  std::uint64_t depth = 0;
  std::string tupleType;
  for (;;) {
    if (!std::getline(lines, line)) return false;
    std::istringstream words(line);
    std::string keyword;
    words >> keyword;
    if (keyword == "ENDHDR") break;
    std::uint64_t value = 0;
    if (keyword == "TUPLTYPE") {
      // Only the first word is kept, and a later TUPLTYPE line replaces an earlier one.
      words >> tupleType;
      image->tupleTypeNamed = true;
    } else if (words >> value) {
      if (keyword == "WIDTH") image->cols = static_cast<int>(value);
      if (keyword == "HEIGHT") image->rows = static_cast<int>(value);
      if (keyword == "DEPTH") depth = value;
      if (keyword == "MAXVAL") image->maxval = static_cast<Sample>(value);
    } else {
      return false;
    }
  }
  // Without a known tuple type name, DEPTH 3 means RGB and anything else grey. A named type then
  // overrides this, so the depth check below catches DEPTH 2 without a name, since grey has depth
  // 1.
  image->tupleType = depth == 3 ? TupleType::rgb : TupleType::grayscale;
  for (const TupleTypeFacts& f : tupleTypeFacts()) {
    if (tupleType == f.name) image->tupleType = f.type;
  }
  const TupleTypeFacts& facts = factsOf(image->tupleType);
  if (static_cast<std::uint64_t>(facts.depth) != depth) return false;
  std::size_t pos = static_cast<std::size_t>(lines.tellg());
  const std::size_t width = image->maxval > 255 ? 2 : 1;
  const std::size_t pixels = static_cast<std::size_t>(image->cols) * image->rows;
  // The raster must fill the rest of the input exactly; a short input or trailing bytes both fail.
  if (data.size() - pos != pixels * facts.depth * width) return false;
  auto next = [&]() {
    Sample v = static_cast<unsigned char>(data[pos++]);
    if (width == 2) v = v << 8 | static_cast<unsigned char>(data[pos++]);
    return v;
  };
  image->pixels.clear();
  image->alpha.clear();
  for (std::size_t i = 0; i < pixels; ++i) {
    Pixel p{0, 0, 0};
    if (facts.color) {
      p.red = next();
      p.green = next();
      p.blue = next();
    } else {
      p.blue = next();
    }
    image->pixels.push_back(p);
    if (facts.alpha) image->alpha.push_back(next());
  }
  return true;
}

// Decodes a well-formed image without comments; returns false on anything unexpected.
inline bool decodePnm(const std::string& data, TestImage* image) {
  if (data.size() >= 2 && data[0] == 'P' && data[1] == '7') return decodePam(data, image);
  if (data.size() < 2 || data[0] != 'P' || data[1] < '1' || data[1] > '6') return false;
  // The code is rebuilt from the digit, which is the inverse of encodePnm's low byte.
  image->format = static_cast<FormatCode>(0x5000 | data[1]);
  std::size_t pos = 2;
  // Skips whitespace, then needs at least one digit. Comments are not recognised.
  auto number = [&](std::uint64_t* value) {
    while (pos < data.size() && std::isspace(static_cast<unsigned char>(data[pos]))) ++pos;
    if (pos >= data.size() || !std::isdigit(static_cast<unsigned char>(data[pos]))) return false;
    *value = 0;
    while (pos < data.size() && std::isdigit(static_cast<unsigned char>(data[pos]))) {
      *value = *value * 10 + static_cast<unsigned>(data[pos++] - '0');
      // Checked after each digit, so the value fails past 32 bits long before 64-bit arithmetic
      // could overflow.
      if (*value > 0xffffffffu) return false;
    }
    return true;
  };
  std::uint64_t cols = 0, rows = 0, maxval = 1;
  if (!number(&cols) || !number(&rows)) return false;
  if (!isBitmapCode(image->format) && !number(&maxval)) return false;
  image->cols = static_cast<int>(cols);
  image->rows = static_cast<int>(rows);
  image->maxval = static_cast<Sample>(maxval);
  // The product is taken in 64 bits before the size is made.
  image->pixels.assign(static_cast<std::size_t>(cols * rows), Pixel{0, 0, 0});
  bool raw = image->format >= kRawPbm;
  // Exactly one whitespace byte separates a raw header from its raster, so a raster starting with
  // a whitespace byte still reads right.
  if (raw) ++pos;  // the one whitespace byte after the header
  int channels = isColorCode(image->format) ? 3 : 1;
  for (std::uint64_t r = 0; r < rows; ++r) {
    for (std::uint64_t c = 0; c < cols; ++c) {
      Pixel& p = image->pixels[static_cast<std::size_t>(r * cols + c)];
      Sample* samples[3] = {&p.red, &p.green, &p.blue};
      for (int k = 0; k < channels; ++k) {
        Sample* target = channels == 3 ? samples[k] : &p.blue;
        std::uint64_t v = 0;
        if (image->format == kRawPbm) {
          // Each pixel's byte is computed from the row and column, with rows padded to whole
          // bytes, and pos is never advanced. For 9 columns, row 1 column 8 is byte pos + 3, top
          // bit.
          auto byte = static_cast<std::size_t>(pos + r * ((cols + 7) / 8) + c / 8);
          if (byte >= data.size()) return false;
          v = ((static_cast<unsigned char>(data[byte]) >> (7 - c % 8)) & 1) ? 0 : 1;
        } else if (image->format == kPlainPbm) {
          while (pos < data.size() && std::isspace(static_cast<unsigned char>(data[pos]))) ++pos;
          if (pos >= data.size()) return false;
          // Any byte other than '1' reads as sample 1.
          v = data[pos++] == '1' ? 0 : 1;
        } else if (!raw) {
          if (!number(&v)) return false;
        } else if (maxval > 255) {
          if (pos + 2 > data.size()) return false;
          v = static_cast<unsigned char>(data[pos]) << 8 |
              static_cast<unsigned char>(data[pos + 1]);
          pos += 2;
        } else {
          if (pos + 1 > data.size()) return false;
          v = static_cast<unsigned char>(data[pos++]);
        }
        *target = static_cast<Sample>(v);
      }
    }
  }
  return true;
}

inline bool samePixels(const TestImage& a, const TestImage& b) {
  // Alpha is compared as whole vectors and the tuple type only for PAM, while tupleTypeNamed is
  // left out.
  if (a.format != b.format || a.cols != b.cols || a.rows != b.rows || a.maxval != b.maxval ||
      a.pixels.size() != b.pixels.size() || a.alpha != b.alpha ||
      (a.format == kPam && a.tupleType != b.tupleType)) {
    return false;
  }
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    if (a.pixels[i].red != b.pixels[i].red || a.pixels[i].green != b.pixels[i].green ||
        a.pixels[i].blue != b.pixels[i].blue) {
      return false;
    }
  }
  return true;
}

// Bytes as they can be shown in a failure: printable ones as they are, the rest escaped.
inline std::string showBytes(const std::string& bytes) {
  std::string shown;
  for (unsigned char c : bytes) {
    // A backslash is escaped too, so an escape in the shown text is never ambiguous. The buffer of
    // 8 holds the five characters of an escape with their terminator.
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      shown += escape;
    }
  }
  return shown;
}
