// What the readers of headers, raw rows and plain rows share: the row readers of each format and
// form, and the reports of faults in the input (faults.cpp), which name the input, the row and
// the column.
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

// Returns a byte as a message shows it: the character in quotes when it is printable, its value
// otherwise, or "the end of the input" for -1.
std::string describeByte(int c);

// Ends the run, naming the format and how to decode it to PNM, when the first count bytes of an
// input that is no PBM, PGM, PPM or PAM image are those of another image format or of a video
// container; returns otherwise. (other_formats.cpp)
void reportOtherFormat(TessStream* s, const unsigned char* bytes, std::size_t count);

// Ends the run for the end of the input inside the row being read.
[[noreturn]] void reportTruncatedRow(TessStream* s);

// Ends the run for a sample above maxval in the row being read, given the sample's index among
// the samples of the row and its text.
[[noreturn]] void reportSampleAboveMaxval(TessStream* s, std::size_t sampleIndex,
                                          const std::string& value);

// Ends the run for the byte c, found where the plain raster needs the sample sampleIndex of the
// row.
[[noreturn]] void reportBadPlainCharacter(TessStream* s, std::size_t sampleIndex, int c);

// Read the next row of a raw (P4, P5, P6, P7) or a plain (P1, P2, P3) image as tessReadSamples
// returns it; each checks every sample against maxval.
void readRawSamples(TessStream* s, Sample* samples, const ImageHeader& image);
void readPlainSamples(TessStream* s, Sample* samples, const ImageHeader& image);

// Read the next row of an image in the form that layout names: bits, digits, bytes or words.
const std::uint8_t* readBitRow(TessStream* s, std::uint8_t* scratch, const RowLayout& layout);
const std::uint8_t* readDigitRow(TessStream* s, std::uint8_t* scratch, const RowLayout& layout);
const std::uint8_t* readSampleBytes(TessStream* s, std::uint8_t* scratch, const RowLayout& layout);
const std::uint8_t* readSampleWords(TessStream* s, std::uint8_t* scratch, const RowLayout& layout);
// Reads the samples of a plain PGM or PPM row of a maxval below 256 as bytes, into scratch.
const std::uint8_t* readPlainBytes(TessStream* s, std::uint8_t* scratch, const RowLayout& layout);

// Reads a PAM header after its magic number, up to and with the line feed after ENDHDR.
ImageHeader readPamHeader(TessStream* s);

}  // namespace tessera
