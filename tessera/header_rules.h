// The rules a PNM or PAM header must keep, in one list: each header reader fills the fields it
// has parsed and has them checked, field by field as it goes and once more when the header is
// complete, before anything is allocated for the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/image.h"
#include "tessera/stream.h"

namespace tessera {

// What a header may announce.
struct ImageLimits {
  std::uint32_t width = 2147483647;  // cols and rows are signed 32-bit
  std::uint32_t height = 2147483647;
  std::uint32_t depth = 4;  // the samples of a pixel: RGB with alpha at most
  std::uint32_t maxval = kMaxMaxval;
};
constexpr ImageLimits kImageLimits{};

// The longest tuple type kept. The format knows no longer one, and messages show a longer one
// cut to this length.
constexpr std::size_t kMaxTupleType = 64;

// The fields of a header as far as it has been parsed. A number field is seen once its digits
// have been read; complete is set once the whole header has been.
struct HeaderFields {
  FormatCode format = 0;
  bool complete = false;
  bool widthSeen = false, heightSeen = false, depthSeen = false, maxvalSeen = false;
  std::uint32_t width = 0, height = 0, depth = 0, maxval = 0;
  std::string tupleType;  // PAM: the TUPLTYPE lines joined, "" when there was none
};

// Reads the decimal number of the named header field at the stream's position, digit by digit,
// and stops at the first digit that takes it past the cap. A missing number, or one past the
// cap, ends the run with a message about a bad header of the given kind ("PNM" or "PAM"). The
// caller checks what follows the number.
std::uint32_t readHeaderDigits(TessStream* s, const char* kind, const char* field,
                               std::uint32_t cap);

// Checks fields against every rule that what has been parsed allows, in the order of the rules,
// and ends the run with the first that is broken ("bad PNM header: ..." or "bad PAM header:
// ..."). Once the header is complete, it also settles the PAM tuple type and returns the header
// as the image's record. It only reads the stream's name, for the messages.
ImageHeader checkImageHeader(const TessStream* s, const HeaderFields& fields,
                             const ImageLimits& limits = kImageLimits);

// Prepares the stream for the raster of image, whose header has just been read and checked: it
// records where the raster ends, and ends the run when the input cannot hold the first row.
void startRaster(TessStream* s, const ImageHeader& image);

}  // namespace tessera
