// Input: the repositionable stream, the headers, and the rows in each form they can be read in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/types.h"

struct TessStream;  // defined in tessera/stream.h

// Opens the named file, or standard input for "-", as a stream on which tessTell and tessSeek
// work. A regular file is read in place; a pipe, socket, terminal or other unseekable input is
// copied, as it is read, into an unlinked temporary file in $TMPDIR (default /tmp), which
// disappears with the process. A regular file that is standard output too is refused ("input
// file is output file") when the output is appended or positioned past the reading position, as
// the run would read its output back; at or before it (1<>file) the run goes on, and ends with
// a message should the output overtake the reading.
TessStream* tessOpenSeekable(const char* name);

// Opens a stream as tessOpenSeekable does, for a run that reads its input once, from its start
// to its end. A regular file is read in place, and anything else is read as it comes and never
// copied, so that no temporary space is needed. tessSeek may then only go forward; a seek back
// ends the run with an internal error.
TessStream* tessOpenOnce(const char* name);

// Opens a stream over bytes in memory, for tests and fuzzing. The bytes are not copied, so they
// must outlive the stream.
TessStream* tessOpenMemory(const void* data, std::size_t size);

// Puts the prefix and a blank before the name that the stream's messages give it, such as "-mask"
// for the file that an option names: "-mask 'm.pbm': row 3 of 10: premature end of input".
void tessPrefixStreamName(TessStream* stream, const char* prefix);

std::uint64_t tessTell(TessStream* stream);
void tessSeek(TessStream* stream, std::uint64_t position);
void tessClose(TessStream* stream);

// Reads a PBM, PGM or PPM header and leaves the stream at the first raster byte. cols and rows
// are at least 1 and at most 2147483647; maxval is 1..65535 (1 for PBM).
void tessReadHeader(TessStream* stream, int* cols, int* rows, Sample* maxval, FormatCode* format);

// Reads a header as tessReadHeader does and returns it as one record. It also reads PAM (P7)
// headers, which tessReadHeader returns with the format code kPam and without their tuple type.
ImageHeader tessReadImageHeader(TessStream* stream);

// Reads the next row of the image whose header was read last: cols pixels into row.
void tessReadRow(TessStream* stream, PixelRow row, int cols, Sample maxval, FormatCode format);

// Reads the next row of image as its bare samples, rowSampleCount of them (red, green and blue
// of each pixel in turn for PPM, as a PixelRow holds them). A row of grey samples takes a third
// of the memory of a row of Pixels, which makes every pass over it cheaper.
void tessReadSamples(TessStream* stream, Sample* samples, const ImageHeader& image);

// Reads the next row of the image whose header was read last, in the form that layout names,
// and checks every sample against maxval. Every image can be read as samples; plain PGM and PPM
// of a maxval below 256 also as bytes; the other forms serve the formats that chooseRowLayout
// gives them to. Returns where the row is: in the stream's buffer when the buffer holds it whole
// (bits, bytes and words only), valid until the stream is next read, sought or closed;
// otherwise in scratch, which must hold layout.bytes and, for rows of samples, be aligned for
// Samples.
const std::uint8_t* tessReadLayoutRow(TessStream* stream, std::uint8_t* scratch,
                                      const RowLayout& layout);

// Sets the observer that is called each time a stream has used up the bytes in its buffer and
// reads more (every few hundred kilobytes of input, never for a stream in memory), until it is
// set to nullptr. It is given the position that the stream reads from, the rows of the current
// image read so far (since the header, or since its first raster byte was sought) and the
// image's rows. It serves to display the progress of a run at no cost for each row. The
// observer must not use the stream.
using TessReadObserver = void (*)(std::uint64_t position, std::uint32_t rowsRead, int rows);
void tessObserveReading(TessReadObserver observer);

// Moves to the next image of a stream of concatenated images, from the position just after the
// raster of the last one: skips PNM whitespace, and returns true when another byte follows (the
// start of the next header, which tessReadHeader then reads and checks) or false at the end of
// the input. The bytes before the new position are released: the stream must not seek back
// before it (a spooled input frees that part of its temporary copy).
bool tessNextImage(TessStream* stream);

// Returns whether another image seems to follow the one whose raster ends at the stream's
// position: at most 16 bytes of whitespace, then 'P'. It looks at no more than those bytes, and
// never waits for a pipe whose producer has sent nothing more yet (the answer is then false):
// for a run that takes the first image alone and tells of the rest. The stream is not read
// after it.
bool tessImageFollows(TessStream* stream);

// Returns the input as messages name it: "standard input", or the file's name quoted.
const char* tessStreamName(const TessStream* stream);

// tessFindNextImage does what tessNextImage does without releasing anything, for a run that comes
// back to earlier images of the stream (a window of frames, or the whole stream twice). Such a
// run releases the bytes that it no longer needs with tessReleaseBefore.
bool tessFindNextImage(TessStream* stream);
void tessReleaseBefore(TessStream* stream, std::uint64_t position);

// Makes the given image, whose raster starts at rasterPos, the stream's current image again and
// goes to its first raster byte. It serves for a second pass over an image of a stream whose
// header was not the last one read; the messages about its rows then name the right rows.
void tessResumeImage(TessStream* stream, const ImageHeader& image, std::uint64_t rasterPos);
