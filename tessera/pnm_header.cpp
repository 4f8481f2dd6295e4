// Reading PBM, PGM and PPM headers as the published PNM formats define them, and the magic
// number of PAM, whose header pam_header.cpp reads. Every byte is untrusted: the reading of a
// number stops at its limit while its digits are read, and the header is checked against the
// rest of the input before any row is allocated for it.

#include <cstdint>
#include <string>

#include "image/image.h"
#include "tessera/header_rules.h"
#include "tessera/pnm.h"
#include "tessera/reader.h"
#include "tessera/stream.h"

using namespace tessera;

namespace {

[[noreturn]] void headerError(TessStream* s, const char* what, const std::string& detail) {
  reportBadHeader(s, "PNM", what, detail);
}

// Skips whitespace and comments (from '#' to the end of the line, which a line feed or a
// carriage return ends) before the named header field.
void skipHeaderSpace(TessStream* s, const char* field) {
  for (;;) {
    int c = peekByte(s);
    if (c < 0) headerError(s, "the input ends before the ", field);
    if (isPnmSpace(c)) {
      ++s->cur;
    } else if (c == '#') {
      do {
        c = readByte(s);
      } while (c >= 0 && c != '\n' && c != '\r');
      if (c < 0) headerError(s, "the input ends inside a comment, before the ", field);
    } else {
      return;
    }
  }
}

// Reads one header number into the fields, stopping at the first digit that takes it past the
// limit, and checks the fields.
void readHeaderNumber(TessStream* s, const char* field, std::uint32_t cap, HeaderFields& fields,
                      bool& seen, std::uint32_t& value) {
  skipHeaderSpace(s, field);
  value = readHeaderDigits(s, "PNM", field, cap);
  seen = true;
  int c = peekByte(s);
  if (c >= 0 && !isPnmSpace(c) && c != '#') {
    headerError(s, field,
                " " + std::to_string(value) + " is followed by " + describeByte(c) +
                    ", which is neither whitespace nor a comment");
  }
  // Checked before the end of the input, so that "P2 1 0 255" names the height that is wrong.
  checkImageHeader(s, fields);
  if (c < 0) headerError(s, "the input ends after the ", field);
}

// The number of first bytes that tell the other formats apart.
constexpr std::size_t kSignatureBytes = 12;

// Reads on from the first two bytes of an input that is not PNM, far enough to tell the other
// formats apart, and ends the run naming the format when it knows one. It only reads forward,
// because the input may be a pipe.
void identifyOtherFormat(TessStream* s, int first, int second) {
  unsigned char bytes[kSignatureBytes];
  std::size_t count = 0;
  bytes[count++] = static_cast<unsigned char>(first);
  if (second < 0) return;
  bytes[count++] = static_cast<unsigned char>(second);
  for (int c = 0; count < kSignatureBytes && (c = readByte(s)) >= 0;) {
    bytes[count++] = static_cast<unsigned char>(c);
  }
  reportOtherFormat(s, bytes, count);
}

FormatCode readMagic(TessStream* s) {
  int first = readByte(s);
  if (first < 0) {
    tessError("%s: empty input: expected a PBM, PGM, PPM or PAM image", s->name.c_str());
  }
  int second = readByte(s);
  if (first == 'P' && second < 0) {
    tessError("%s: not a PBM, PGM, PPM or PAM image: it ends after its first byte 'P'",
              s->name.c_str());
  }
  if (first != 'P' || second < '1' || second > '7') {
    identifyOtherFormat(s, first, second);
    std::string found = describeByte(first);
    if (second >= 0) found.append(" ").append(describeByte(second));
    if (first == 'P') {
      tessError(
          "%s: unsupported format: magic number 'P' %s; PBM, PGM and PPM are P1 to P6, PAM "
          "is P7",
          s->name.c_str(), describeByte(second).c_str());
    }
    tessError("%s: not a PBM, PGM, PPM or PAM image: it starts with %s", s->name.c_str(),
              found.c_str());
  }
  if (second == '7') return kPam;  // its header has rules of its own
  int next = peekByte(s);
  if (!isPnmSpace(next) && next != '#') {
    tessError("%s: bad PNM header: the magic number P%c is followed by %s instead of whitespace",
              s->name.c_str(), second, describeByte(next).c_str());
  }
  return static_cast<FormatCode>(0x5000 | second);
}

// Reads the rest of a PNM header after its magic number: the width, the height, the maxval
// (except for PBM), and the whitespace after them.
ImageHeader readPnmHeader(TessStream* s, FormatCode code) {
  HeaderFields fields;
  fields.format = code;
  readHeaderNumber(s, "width", kImageLimits.width, fields, fields.widthSeen, fields.width);
  readHeaderNumber(s, "height", kImageLimits.height, fields, fields.heightSeen, fields.height);
  if (isBitmapFormat(code)) {
    fields.maxvalSeen = true;
    fields.maxval = 1;
  } else {
    readHeaderNumber(s, "maxval", kImageLimits.maxval, fields, fields.maxvalSeen, fields.maxval);
  }

  if (isRawFormat(code)) {
    // Exactly one whitespace byte separates the header from a raw raster, whose first byte
    // may be anything, whitespace or '#' included.
    int c = readByte(s);
    if (!isPnmSpace(c)) {
      headerError(s, "the header must end with one whitespace byte before the raster, not ",
                  describeByte(c));
    }
  } else {
    // In a plain file a comment may still follow the last header number.
    for (int c = peekByte(s); c == '#' || isPnmSpace(c); c = peekByte(s)) {
      if (c == '#') {
        while (c >= 0 && c != '\n' && c != '\r') c = readByte(s);
      } else {
        ++s->cur;
      }
    }
  }
  fields.complete = true;
  return checkImageHeader(s, fields);
}

}  // namespace

ImageHeader tessReadImageHeader(TessStream* s) {
  AllocationName allocating("the image header");
  FormatCode code = readMagic(s);
  ImageHeader image;
  if (code == kPam) {
    image = readPamHeader(s);
  } else {
    image = readPnmHeader(s, code);
  }
  startRaster(s, image);
  s->image = image;
  s->rasterStart = tessTell(s);
  s->rowsRead = 0;
  return image;
}

void tessReadHeader(TessStream* s, int* cols, int* rows, Sample* maxval, FormatCode* format) {
  ImageHeader image = tessReadImageHeader(s);
  *cols = image.cols;
  *rows = image.rows;
  *maxval = image.maxval;
  *format = image.format;
}
