// The reports of faults in the input: each names the input and, for a fault in the raster, the
// row, the column and the channel where it lies, and ends the run.

#include <cstddef>
#include <cstdio>
#include <string>

#include "image/image.h"
#include "tessera/reader.h"
#include "tessera/stream.h"

using namespace tessera;

namespace {

// Returns the name of the given channel of the image with a blank after it, as a message puts
// it before "sample". The one sample of PBM, PGM and grey PAM images has no name.
const char* channelName(const ImageHeader& image, int channel) {
  if (hasAlpha(image) && channel == pixelDepth(image) - 1) return "alpha ";
  if (!isColorImage(image)) return "";
  static const char* const kNames[3] = {"red ", "green ", "blue "};
  return kNames[channel];
}

// Returns "row R, column C" for the sample at the given index in the row being read, and sets
// the name of its channel.
std::string describeSamplePlace(TessStream* s, std::size_t sampleIndex, const char** channel) {
  auto depth = static_cast<std::size_t>(pixelDepth(s->image));
  *channel = channelName(s->image, static_cast<int>(sampleIndex % depth));
  return "row " + std::to_string(s->rowsRead + 1) + ", column " +
         std::to_string(sampleIndex / depth + 1);
}

}  // namespace

std::string tessera::describeByte(int c) {
  if (c < 0) return "the end of the input";
  char text[16];
  if (c >= 0x21 && c <= 0x7e) {
    std::snprintf(text, sizeof text, "'%c'", c);
  } else {
    std::snprintf(text, sizeof text, "byte 0x%02x", static_cast<unsigned>(c));
  }
  return text;
}

void tessera::reportTruncatedRow(TessStream* s) {
  tessError("%s: row %u of %d: premature end of input", s->name.c_str(), s->rowsRead + 1,
            s->image.rows);
}

void tessera::reportSampleAboveMaxval(TessStream* s, std::size_t sampleIndex,
                                      const std::string& value) {
  const char* channel = "";
  std::string place = describeSamplePlace(s, sampleIndex, &channel);
  tessError("%s: %s: %ssample %s is above maxval %u", s->name.c_str(), place.c_str(), channel,
            value.c_str(), s->image.maxval);
}

void tessera::reportBadPlainCharacter(TessStream* s, std::size_t sampleIndex, int c) {
  const char* channel = "";
  std::string place = describeSamplePlace(s, sampleIndex, &channel);
  tessError("%s: %s: %s where a %ssample was expected", s->name.c_str(), place.c_str(),
            describeByte(c).c_str(), channel);
}

void tessera::reportBadHeader(const TessStream* s, const char* kind, const char* what,
                              const std::string& detail) {
  tessError("%s: bad %s header: %s%s", s->name.c_str(), kind, what, detail.c_str());
}
