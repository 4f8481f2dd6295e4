// What the readers of headers, raw rows and plain rows share: the row readers of each variant
// and the reports of faults in the input, which name the input, the row and the column.
#pragma once

#include <cstddef>
#include <string>

#include "image/image.h"
#include "tessera/stream.h"

// A byte as a message shows it: itself when printable, an escape otherwise, or "the end of the
// input" for -1.
std::string describeByte(int c);

// The end of the input inside the row being read.
[[noreturn]] void reportTruncatedRow(TessStream* s);

// A sample above maxval: sampleIndex counts the samples of the row, value is its text.
[[noreturn]] void reportSampleAboveMaxval(TessStream* s, FormatCode format, std::size_t sampleIndex,
                                          const std::string& value, Sample maxval);

// A byte c where the plain raster needs the sample sampleIndex of the row.
[[noreturn]] void reportBadPlainCharacter(TessStream* s, FormatCode format, std::size_t sampleIndex,
                                          int c);

// The next row of a raw (P4, P5, P6) or a plain (P1, P2, P3) image, as tessReadSamples hands it
// out; each checks every sample against maxval.
void readRawSamples(TessStream* s, Sample* samples, const ImageHeader& image);
void readPlainSamples(TessStream* s, Sample* samples, const ImageHeader& image);
