// The rules of PNM and PAM headers, one line for each rule, the reading of their numbers, and
// the PAM tuple types that the program knows.

#include "tessera/header_rules.h"

#include <cstdint>
#include <string>

#include "image/image.h"
#include "tessera/message.h"
#include "tessera/pnm.h"
#include "tessera/reader.h"
#include "tessera/stream.h"

using namespace tessera;

namespace tessera {

namespace {

struct TupleTypeInfo {
  TupleType type;
  const char* name;
  std::uint32_t depth;
  bool bilevel;  // whether its samples are only 0 and 1
};

constexpr TupleTypeInfo kTupleTypes[] = {
    {TupleType::blackAndWhite, "BLACKANDWHITE", 1, true},
    {TupleType::grayscale, "GRAYSCALE", 1, false},
    {TupleType::rgb, "RGB", 3, false},
    {TupleType::blackAndWhiteAlpha, "BLACKANDWHITE_ALPHA", 2, true},
    {TupleType::grayscaleAlpha, "GRAYSCALE_ALPHA", 2, false},
    {TupleType::rgbAlpha, "RGB_ALPHA", 4, false},
};

// The rules, each on one line. A rule that the header breaks ends the run with its message.
struct Rules {
  const TessStream* s;
  const HeaderFields& f;
  const ImageLimits& limits;

  bool pam() const { return f.format == kPam; }

  [[noreturn]] void broken(const std::string& detail) const {
    reportBadHeader(s, pam() ? "PAM" : "PNM", "", detail);
  }

  // A number field, once seen, must lie in 1..limit. Its digits stopped being read at the limit
  // already, so the value is never much larger.
  void inRange(bool seen, std::uint32_t value, std::uint32_t limit, const char* pnmName,
               const char* pamName) const {
    if (seen && (value < 1 || value > limit)) {
      broken(std::string(pam() ? pamName : pnmName) + " " + std::to_string(value) +
             " is out of range 1.." + std::to_string(limit));
    }
  }

  // A complete PAM header has a line for each number field.
  void present(bool seen, const char* keyword) const {
    if (!seen) broken(std::string("no ") + keyword + " line before ENDHDR");
  }

  // The samples of a PAM image must match its tuple type, in number and in range.
  TupleType settleTupleType() const {
    const std::string depthText = "DEPTH " + std::to_string(f.depth);
    const std::string& type = f.tupleType;
    const std::string named = escapeForMessage(type);
    if (type.empty()) {
      // Without a tuple type, one sample is grey and three are red, green and blue.
      if (f.depth == 1) return TupleType::grayscale;
      if (f.depth == 3) return TupleType::rgb;
      broken(depthText +
             " without a TUPLTYPE: a depth of 2 or 4 needs one, such as GRAYSCALE_ALPHA or "
             "RGB_ALPHA");
    }
    for (const TupleTypeInfo& info : kTupleTypes) {
      if (type != info.name) continue;
      if (info.depth != f.depth) {
        broken("TUPLTYPE " + named + " with " + depthText + ": " + info.name + " has depth " +
               std::to_string(info.depth));
      }
      if (info.bilevel && f.maxval != 1) {
        broken("TUPLTYPE " + named + " with MAXVAL " + std::to_string(f.maxval) +
               ": its samples are 0 and 1, so its MAXVAL is 1");
      }
      return info.type;
    }
    const std::string shown = type.size() >= kMaxTupleType ? named + "..." : named;
    broken("TUPLTYPE " + shown + " with " + depthText + " is not one that " + tessProgramName() +
           " stretches: BLACKANDWHITE, GRAYSCALE or RGB, each also with _ALPHA");
  }
};

}  // namespace

std::uint32_t readHeaderDigits(TessStream* s, const char* kind, const char* field,
                               std::uint32_t cap) {
  int c = peekByte(s);
  if (!isDigit(c)) {
    reportBadHeader(s, kind, field,
                    " must be a decimal number, but it starts with " + describeByte(c));
  }
  std::uint64_t value = 0;
  while (isDigit(c = peekByte(s))) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    ++s->cur;
    if (value > cap) {
      std::string shown = std::to_string(value) + (isDigit(peekByte(s)) ? "..." : "");
      reportBadHeader(s, kind, field,
                      " " + shown + " is too large (at most " + std::to_string(cap) + ")");
    }
  }
  return static_cast<std::uint32_t>(value);
}

ImageHeader checkImageHeader(const TessStream* s, const HeaderFields& f,
                             const ImageLimits& limits) {
  const Rules rules{s, f, limits};
  rules.inRange(f.widthSeen, f.width, limits.width, "width", "WIDTH");
  rules.inRange(f.heightSeen, f.height, limits.height, "height", "HEIGHT");
  rules.inRange(f.depthSeen, f.depth, limits.depth, "depth", "DEPTH");
  rules.inRange(f.maxvalSeen, f.maxval, limits.maxval, "maxval", "MAXVAL");
  if (!f.complete) return ImageHeader{};
  ImageHeader image{static_cast<int>(f.width), static_cast<int>(f.height), f.maxval, f.format};
  if (rules.pam()) {
    rules.present(f.widthSeen, "WIDTH");
    rules.present(f.heightSeen, "HEIGHT");
    rules.present(f.depthSeen, "DEPTH");
    rules.present(f.maxvalSeen, "MAXVAL");
    image.tupleType = rules.settleTupleType();
    // A TUPLTYPE line with nothing on it names nothing.
    image.tupleTypeNamed = !f.tupleType.empty();
  }
  return image;
}

void startRaster(TessStream* s, const ImageHeader& image) {
  // Records where the raster ends when rows have a fixed size, so that the copy of a pipe reads
  // no further ahead than the image.
  const RowLayout layout = chooseRowLayout(image);
  s->rasterEnd = 0;
  const auto rows = static_cast<std::uint64_t>(image.rows);
  if (layout.form != RowForm::samples && layout.form != RowForm::digits &&
      layout.bytes <= (UINT64_MAX / 2) / rows) {
    s->rasterEnd = tessTell(s) + static_cast<std::uint64_t>(layout.bytes) * rows;
  }
  // A row buffer is only worth allocating when the input can hold the row: a header that claims
  // more than the input holds is caught here, before any large allocation.
  if (!hasBytesAhead(s, minimumRowBytes(image))) {
    tessError("%s: the header announces %d x %d pixels, but the input ends within the first row",
              s->name.c_str(), image.cols, image.rows);
  }
}

}  // namespace tessera

const char* tupleTypeName(TupleType type) {
  for (const tessera::TupleTypeInfo& info : tessera::kTupleTypes) {
    if (info.type == type) return info.name;
  }
  return "";
}
