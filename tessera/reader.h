// What the readers of headers, raw rows and plain rows share: the row readers of each variant
// and the reports of faults in the input, which name the input, the row and the column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/image.h"
#include "tessera/stream.h"

namespace tessera {

// Ends the run with "bad <kind> header: " + what + detail, kind being PNM or PAM.
[[noreturn]] void reportBadHeader(const TessStream* s, const char* kind, const char* what,
                                  const std::string& detail);

// A byte as a message shows it: itself when printable, an escape otherwise, or "the end of the
// input" for -1.
std::string describeByte(int c);

// Ends the run naming the format and how to decode it to PNM when the first count bytes of an
// input that is no PBM, PGM, PPM or PAM image are those of another image format or of a video
// container; returns otherwise.
void reportOtherFormat(TessStream* s, const unsigned char* bytes, std::size_t count);

// The end of the input inside the row being read.
[[noreturn]] void reportTruncatedRow(TessStream* s);

// A sample above maxval in the row being read of the stream's image: sampleIndex counts the
// samples of the row, value is its text.
[[noreturn]] void reportSampleAboveMaxval(TessStream* s, std::size_t sampleIndex,
                                          const std::string& value);

// A byte c where the plain raster needs the sample sampleIndex of the row.
[[noreturn]] void reportBadPlainCharacter(TessStream* s, std::size_t sampleIndex, int c);

// The next row of a raw (P4, P5, P6, P7) or a plain (P1, P2, P3) image, as tessReadSamples
// hands it out; each checks every sample against maxval.
void readRawSamples(TessStream* s, Sample* samples, const ImageHeader& image);
void readPlainSamples(TessStream* s, Sample* samples, const ImageHeader& image);

// The next row of an image in the form that layout names: bits, digits, bytes or words.
const std::uint8_t* readBitRow(TessStream* s, std::uint8_t* scratch, const RowLayout& layout);
const std::uint8_t* readDigitRow(TessStream* s, std::uint8_t* scratch, const RowLayout& layout);
const std::uint8_t* readSampleBytes(TessStream* s, std::uint8_t* scratch, const RowLayout& layout);
const std::uint8_t* readSampleWords(TessStream* s, std::uint8_t* scratch, const RowLayout& layout);
// The samples of a plain PGM or PPM row of maxval below 256 as bytes, into scratch.
const std::uint8_t* readPlainBytes(TessStream* s, std::uint8_t* scratch, const RowLayout& layout);

// Reads a PAM header after its magic number, up to and with the line feed after ENDHDR.
ImageHeader readPamHeader(TessStream* s);

}  // namespace tessera
