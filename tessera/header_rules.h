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

// Tuple types longer than this are none that the format knows; messages show them cut.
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

// Checks fields against every rule that what has been parsed allows, in the order of the rules,
// and ends the run with the first that is broken ("bad PNM header: ..." or "bad PAM header:
// ..."). Once the header is complete it also settles the PAM tuple type and checks that the input
// could hold the first row; it returns the header as the image's record.
ImageHeader checkImageHeader(TessStream* s, const HeaderFields& fields,
                             const ImageLimits& limits = kImageLimits);

}  // namespace tessera
