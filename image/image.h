// The image types shared by the whole program, and the operations of the image library
// (libtessera, in tessera/) that the program calls.
//
// Contract of the library, for every operation below:
// - Nothing is returned on failure. Every fault (bad option, unreadable input, malformed or
//   truncated image, failed write, exhausted memory) is reported once through tessError (or
//   tessOutOfMemory, which ends the same way), which prints "tonestretch: <message>" on the
//   error stream and ends the process with status 1.
// - Every sample that tessReadRow hands out lies in 0..maxval; a larger one in the input is an
//   error naming its row and column.
// - Memory stays bounded by the width of the image: a stream holds one fixed-size buffer, and a
//   header is accepted only when the rest of the input could hold its first row, so that a row
//   buffer is never larger than the data behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

// A sample value, 0..maxval.
using Sample = std::uint32_t;

// One pixel. Single-channel images (PBM, PGM) carry their value in blue; red and green are 0.
struct Pixel {
  Sample red;
  Sample green;
  Sample blue;
};
static_assert(sizeof(Pixel) == 12, "a pixel is three 32-bit samples");

// A run of pixels seen as its samples, red, green and blue of each pixel in turn. A Pixel is
// three Samples without padding, so n pixels are laid out exactly as 3n Samples; the row
// kernels use this to work on samples in flat loops that the compiler can vectorise.
inline Sample* pixelSamples(Pixel* pixels) {
  return &pixels->red;
}
inline const Sample* pixelSamples(const Pixel* pixels) {
  return &pixels->red;
}

// A row of pixels from tessAllocRow, released with tessFreeRow.
using PixelRow = Pixel*;

// The two magic characters of a PNM file, the first one in the high byte ("P3" is 0x5033).
using FormatCode = std::uint16_t;

constexpr FormatCode kPlainPbm = 0x5031;  // P1
constexpr FormatCode kPlainPgm = 0x5032;  // P2
constexpr FormatCode kPlainPpm = 0x5033;  // P3
constexpr FormatCode kRawPbm = 0x5034;    // P4
constexpr FormatCode kRawPgm = 0x5035;    // P5
constexpr FormatCode kRawPpm = 0x5036;    // P6
constexpr FormatCode kPam = 0x5037;       // P7: PAM, which has tuple types and alpha

constexpr Sample kMaxMaxval = 65535;

inline bool isColorFormat(FormatCode format) {
  return format == kPlainPpm || format == kRawPpm;
}

// ---------------------------------------------------------------------------------------------
// Start-up and messages

// Tells the library the program's version and its usage text (both kept by address, not
// copied), for -version and -help. Called before tessInit.
void tessDescribeProgram(const char* version, const char* usage);

// First call of a program: removes the library's own options from the argument vector,
// shortening *argc to match. They are written -name or --name, in full, anywhere before "--":
// -help prints the usage text and -version "tonestretch VERSION" on standard output and end
// the process with status 0; -quiet silences tessMessage from then on (never tessError).
// It also makes the scarce resources ordinary faults: a failed operator new (a std::string, a
// std::vector) ends the run as tessOutOfMemory does, and SIGXFSZ is ignored, so that a write past
// the file size limit fails with EFBIG and is reported by the write that failed.
void tessInit(int* argc, char** argv);

// Writes "tonestretch: " + the printf-style message + a newline to the error stream, unless
// -quiet was given.
void tessMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes "tonestretch: " + the message context (when one is set) + the printf-style message + a
// newline to the error stream, then flushes what standard output holds and ends the process with
// status 1.
[[noreturn]] void tessError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Sets a prefix that tessError puts before every message, followed by ": ", such as "image 3"
// while a program works on the third image of a stream. nullptr or "" clears it. The text is
// copied.
void tessSetMessageContext(const char* context);

// Ends the run after an allocation failed, as tessError does, with "out of memory: cannot
// allocate " + what, or "out of memory" alone when what is null. It needs no memory of its own:
// the message is put together in fixed room and written with one system call.
[[noreturn]] void tessOutOfMemory(const char* what);

// Replaces the end of tessError: the handler receives the formatted message (without the program
// name) instead of it being printed, and must not return (it may throw). A handler that returns
// falls back to printing and exiting. Meant for test harnesses; nullptr restores the default.
using TessErrorHandler = void (*)(const char* message);
void tessSetErrorHandler(TessErrorHandler handler);

// Replaces the printing of tessMessage: the handler receives the formatted message instead.
// Meant for harnesses that run thousands of images in one process; nullptr restores printing.
using TessMessageHandler = void (*)(const char* message);
void tessSetMessageHandler(TessMessageHandler handler);

// ---------------------------------------------------------------------------------------------
// Memory

// Room for size bytes, aligned for any type, for one of the program's own tables and buffers.
// When there is none, the run ends with "out of memory: cannot allocate " + what; nothing is
// returned then. Released with tessFree.
void* tessAllocate(std::size_t size, const char* what);
void tessFree(void* memory);

// Names what operator new allocates from here on (the text of a std::string, the elements of a
// std::vector), for the message should it fail; returns the name it replaces. nullptr names
// nothing: a failure then ends the run with "out of memory" alone.
const char* tessNameAllocations(const char* what);

// A name for what operator new allocates, from its construction to its destruction.
struct AllocationName {
  explicit AllocationName(const char* what) : previous(tessNameAllocations(what)) {}
  ~AllocationName() { tessNameAllocations(previous); }
  AllocationName(const AllocationName&) = delete;
  AllocationName& operator=(const AllocationName&) = delete;
  const char* previous;
};

// A table from tessAllocateTable or tessAllocateTables, destroyed and released through tessFree
// when its holder goes out of scope.
template <typename T>
struct TableRelease {
  void operator()(T* table) const {
    table->~T();
    tessFree(table);
  }
};
template <typename T>
struct TableRelease<T[]> {
  void operator()(T* tables) const { tessFree(tables); }
};
template <typename T>
using OwnedTable = std::unique_ptr<T, TableRelease<T>>;

// Room for one table of type T, default-initialised: plain data is left unset, as
// std::make_unique_for_overwrite leaves it.
template <typename T>
OwnedTable<T> tessAllocateTable(const char* what) {
  static_assert(std::is_nothrow_default_constructible_v<T>, "nothing to undo when it is made");
  static_assert(alignof(T) <= alignof(std::max_align_t), "tessAllocate aligns for any type");
  return OwnedTable<T>(new (tessAllocate(sizeof(T), what)) T);
}

// Room for count tables of type T, left unset.
template <typename T>
OwnedTable<T[]> tessAllocateTables(std::size_t count, const char* what) {
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>,
                "a table is plain data");
  static_assert(alignof(T) <= alignof(std::max_align_t), "tessAllocate aligns for any type");
  // A count whose bytes do not fit in a size_t can no more be had than too large a one.
  if (count > SIZE_MAX / sizeof(T)) tessOutOfMemory(what);
  return OwnedTable<T[]>(static_cast<T*>(tessAllocate(count * sizeof(T), what)));
}

// For tests and fuzzing, which prove that every allocation may fail: hook is asked before each
// allocation of tessAllocate and tessAllocRow, and an answer of true makes that allocation fail
// as if no memory were left. nullptr, the start, removes it; the program never sets one.
using TessAllocationHook = bool (*)(std::size_t size);
void tessSetAllocationHook(TessAllocationHook hook);

// ---------------------------------------------------------------------------------------------
// Options

// Kinds of option values.
constexpr int kOptEnd = 0;       // ends the table
constexpr int kOptFlag = 1;      // no value; only the given-flag is set
constexpr int kOptUnsigned = 4;  // unsigned 32-bit integer, decimal digits only
constexpr int kOptFloat = 7;     // single-precision float, the whole text a finite number

struct OptionEntry {
  char shortName;        // one-letter name, 0 for none
  const char* longName;  // the name without dashes
  int kind;              // one of the kinds above
  void* value;           // where the converted value goes (unsigned* or float*), or nullptr
  unsigned* given;       // set to 0 when the option is absent, 1 when present; or nullptr
  int flags;             // reserved, 0
};

struct OptionSet {
  unsigned char shortAllowed;       // reserved, 0: options are long, with one or two dashes
  unsigned char negativeArguments;  // reserved, 0: "-5" is an option, not an argument
  const OptionEntry* table;         // ends with an entry of kind kOptEnd
};

// Removes every option and its value from argv, keeping the program name and the other
// arguments in order, and sets *argc to match. An option is written -name or --name, with its
// value in the next argument or after "=" (-name=value); an unambiguous prefix of a name is
// accepted; "--" ends the options; a lone "-" is an argument. A faulty option ends the run
// with its message and, on a second line, a hint to try -help.
// optionSetSize must be sizeof(OptionSet).
void tessParseOptions(int* argc, char** argv, OptionSet options, unsigned optionSetSize,
                      unsigned reserved);

// ---------------------------------------------------------------------------------------------
// Input

struct TessStream;  // defined in tessera/stream.h

// Opens the named file, or standard input for "-", as a stream on which tessTell and tessSeek
// work. A regular file is read in place; a pipe, socket, terminal or other unseekable input is
// copied, as it is read, into an unlinked temporary file in $TMPDIR (default /tmp), which
// disappears with the process.
TessStream* tessOpenSeekable(const char* name);

// A stream over bytes in memory (not copied; they must outlive the stream). For tests and
// fuzzing.
TessStream* tessOpenMemory(const void* data, std::size_t size);

std::uint64_t tessTell(TessStream* stream);
void tessSeek(TessStream* stream, std::uint64_t position);
void tessClose(TessStream* stream);

// Reads a PBM, PGM or PPM header and leaves the stream at the first raster byte. cols and rows
// are at least 1 and at most 2147483647; maxval is 1..65535 (1 for PBM).
void tessReadHeader(TessStream* stream, int* cols, int* rows, Sample* maxval, FormatCode* format);

// What the samples of a PAM pixel are: its tuple type. Each fixes the depth, the samples a
// pixel; the _ALPHA types add one last sample for opacity (0 transparent, maxval opaque).
enum class TupleType : std::uint8_t {
  none,  // not a PAM
  blackAndWhite,
  grayscale,
  rgb,
  blackAndWhiteAlpha,
  grayscaleAlpha,
  rgbAlpha,
};

// What a header says of its image, as one record: the shape that every row of it has.
struct ImageHeader {
  int cols = 0;
  int rows = 0;
  Sample maxval = 0;
  FormatCode format = 0;
  TupleType tupleType = TupleType::none;  // a PAM's; none for the other formats
  bool tupleTypeNamed = false;            // a PAM header named it in a TUPLTYPE line
};

// tessReadHeader into one record; it also reads PAM (P7) headers, which tessReadHeader hands
// out with the format code kPam and nothing of their tuple type.
ImageHeader tessReadImageHeader(TessStream* stream);

// A colour image: PPM, or PAM RGB and RGB_ALPHA.
inline bool isColorImage(const ImageHeader& image) {
  if (image.format != kPam) return isColorFormat(image.format);
  return image.tupleType == TupleType::rgb || image.tupleType == TupleType::rgbAlpha;
}

// A PAM whose pixels carry opacity as their last sample.
inline bool hasAlpha(const ImageHeader& image) {
  return image.tupleType == TupleType::blackAndWhiteAlpha ||
         image.tupleType == TupleType::grayscaleAlpha || image.tupleType == TupleType::rgbAlpha;
}

// The channels that carry the picture: 3 for colour, 1 otherwise. Alpha is not one of them.
inline int colorChannels(const ImageHeader& image) {
  return isColorImage(image) ? 3 : 1;
}

// The samples of one pixel, alpha included.
inline int pixelDepth(const ImageHeader& image) {
  return colorChannels(image) + (hasAlpha(image) ? 1 : 0);
}

// The samples in one row, in the order of the file: cols * pixelDepth.
inline std::size_t rowSampleCount(const ImageHeader& image) {
  return static_cast<std::size_t>(image.cols) * static_cast<std::size_t>(pixelDepth(image));
}

// The bytes a pixel of image takes in a row buffer for tessAllocRow: a Pixel, or four samples
// for a PAM RGB_ALPHA pixel.
inline int rowPixelBytes(const ImageHeader& image) {
  return pixelDepth(image) > 3 ? 4 * static_cast<int>(sizeof(Sample))
                               : static_cast<int>(sizeof(Pixel));
}

// The name of a tuple type as a PAM header writes it.
const char* tupleTypeName(TupleType type);

// Reads the next row of the image whose header was read last: cols pixels into row.
void tessReadRow(TessStream* stream, PixelRow row, int cols, Sample maxval, FormatCode format);

// Reads the next row of image as its bare samples, rowSampleCount of them (red, green and blue
// of each pixel in turn for PPM, the layout of a PixelRow). A row of single-channel samples is
// a third of the size of its pixels, which makes every pass over it cheaper.
void tessReadSamples(TessStream* stream, Sample* samples, const ImageHeader& image);

// Raw PGM, PPM and PAM with a maxval below 256 store a sample as one byte. For them a row can
// be had as those bytes, checked against maxval and not copied at all when the input's buffer
// holds the row whole: the fastest way through an 8-bit image.
inline bool hasByteSamples(const ImageHeader& image) {
  return (image.format == kRawPgm || image.format == kRawPpm || image.format == kPam) &&
         image.maxval < 256;
}

// Reads the next row of an image with hasByteSamples as its rowSampleCount sample bytes, in the
// order of tessReadSamples. Returns where they are: in the stream's buffer, valid until the
// stream is next read, sought or closed, or, for a row that the buffer does not hold whole, in
// scratch, which must have room for the row.
const std::uint8_t* tessReadSampleBytes(TessStream* stream, std::uint8_t* scratch,
                                        const ImageHeader& image);

// Raw PGM, PPM and PAM with a maxval of 256 or more store a sample as two bytes, the more
// significant first. For them a row can be had as those bytes too, checked against maxval.
inline bool hasWordSamples(const ImageHeader& image) {
  return (image.format == kRawPgm || image.format == kRawPpm || image.format == kPam) &&
         image.maxval > 255;
}

// Reads the next row of an image with hasWordSamples as its 2 * rowSampleCount bytes, in the
// order of tessReadSamples: where the stream's buffer holds them, or gathered in scratch.
const std::uint8_t* tessReadSampleWords(TessStream* stream, std::uint8_t* scratch,
                                        const ImageHeader& image);

// The sample of two bytes at p, the more significant first.
inline Sample loadSampleWord(const std::uint8_t* p) {
  return static_cast<Sample>(p[0] << 8 | p[1]);
}

// Raw PBM stores eight pixels a byte, the first in the high bit, 1 for black (sample 0); a row
// takes (cols + 7) / 8 bytes, and the bits past its last column only pad it to a byte. For it a
// row can be had as those bytes, which need no check at all.
inline bool hasPackedBits(const ImageHeader& image) {
  return image.format == kRawPbm;
}
inline std::size_t rowByteCount(const ImageHeader& image) {
  return (static_cast<std::size_t>(image.cols) + 7) / 8;
}

// Reads the next row of a raw PBM image as its rowByteCount bytes, as stored (padding bits
// included): where the stream's buffer holds them, valid until it is next read, sought or
// closed, or gathered in scratch, which must have room for the row.
const std::uint8_t* tessReadBitRow(TessStream* stream, std::uint8_t* scratch,
                                   const ImageHeader& image);

// Plain PBM stores a pixel as the digit '1' (black, sample 0) or '0', with or without
// whitespace between them. For it a row can be had as those digits alone, in scratch, which
// must have room for cols bytes.
inline bool hasPlainBits(const ImageHeader& image) {
  return image.format == kPlainPbm;
}
const std::uint8_t* tessReadDigitRow(TessStream* stream, std::uint8_t* scratch,
                                     const ImageHeader& image);

// Moves to the next image of a stream of concatenated images, from the position just after the
// raster of the last one: skips PNM whitespace and returns true when another byte follows (the
// start of the next header, which tessReadHeader then reads and checks), false at the end of
// the input. Every byte before the new position is let go: the stream must not be sought back
// before it (a spooled input frees that part of its temporary copy).
bool tessNextImage(TessStream* stream);

// ---------------------------------------------------------------------------------------------
// Rows

// Room for n pixels of pixelSize bytes (12, the size of a Pixel).
PixelRow tessAllocRow(int n, int pixelSize);
void tessFreeRow(PixelRow row);

// A row that goes back through tessFreeRow when its holder goes out of scope. In the program a
// fault ends the process and nothing unwinds; a harness whose error handler throws (tests,
// fuzzers) runs thousands of faulty images in one process, and the rows of each must not pile up.
struct RowRelease {
  void operator()(Pixel* row) const { tessFreeRow(row); }
};
using OwnedRow = std::unique_ptr<Pixel, RowRelease>;

// ---------------------------------------------------------------------------------------------
// Output

struct TessOutput;  // defined in tessera/output.h

// The process's standard output, buffered.
TessOutput* tessStandardOutput();

// Writes the header and the rows of an image in the format the code names (the plain variant
// of it when forcePlain is non-zero). Raw output is fully determined by the values; plain
// output keeps its lines to at most 70 characters. Samples must lie in 0..maxval.
void tessWriteHeader(TessOutput* out, int cols, int rows, Sample maxval, FormatCode format,
                     int forcePlain);
void tessWriteRow(TessOutput* out, const Pixel* row, int cols, Sample maxval, FormatCode format,
                  int forcePlain);

// Writes the header of image: a PNM header as tessWriteHeader does, or for a PAM a header in
// one canonical form: P7, WIDTH, HEIGHT, DEPTH, MAXVAL, TUPLTYPE (when the image's header named
// one) and ENDHDR, a line each.
void tessWriteImageHeader(TessOutput* out, const ImageHeader& image);

// Writes a row of bare samples of image, laid out as tessReadSamples gives them.
void tessWriteSamples(TessOutput* out, const Sample* samples, const ImageHeader& image,
                      int forcePlain);

// The maps of the channels of an image on their way out: sample s of colour channel c (red,
// green, blue; a grey image has only channel 0) becomes channel[c][s]. Alpha is written as it
// is. For one map for all, every entry is the same map.
struct ChannelMaps {
  const Sample* channel[3];
};
inline ChannelMaps mapEveryChannel(const Sample* map) {
  return ChannelMaps{{map, map, map}};
}

// Writes a row of bare samples with each sample replaced through its channel's map on the way
// out, in one pass: a remapped row need not be stored before it is written. The samples must
// lie in 0..maxval (as tessReadSamples gives them) and each map must have maxval + 1 entries.
void tessWriteMappedSamples(TessOutput* out, const Sample* samples, const ImageHeader& image,
                            const ChannelMaps& maps);

// A map of byte samples, 256 entries, made ready once for the rows of an image: where the
// processor allows, the map is looked up 32 bytes at a time in slices of 16 entries, leaving
// out the slices of zeros and the run of equal entries at its top (in a stretch, the values
// above white), which are found here rather than for every row.
struct TessByteMap {
  std::uint8_t entries[256];
  std::uint8_t largest;         // the largest entry
  std::uint8_t top;             // entries top..255 all equal entries[255]
  std::uint8_t sliceCount;      // slices with a non-zero entry below top
  std::uint8_t sliceStart[16];  // the first entry of each such slice, a multiple of 16
};
void tessPrepareByteMap(const std::uint8_t* entries, TessByteMap* byteMap);

// The byte maps of the colour channels of an image, as ChannelMaps has them.
struct ByteChannelMaps {
  const TessByteMap* channel[3];
};
inline ByteChannelMaps mapEveryChannel(const TessByteMap* map) {
  return ByteChannelMaps{{map, map, map}};
}

// Writes a row of sample bytes of an image with hasByteSamples, each colour sample v replaced by
// the entry v of its channel's map when maps is not null, alpha as it is. Every entry of the
// maps must be at most maxval, and so must the bytes that no map replaces. Both are checked.
void tessWriteMappedBytes(TessOutput* out, const std::uint8_t* bytes, const ImageHeader& image,
                          const ByteChannelMaps* maps);

// Writes a row of sample words of an image with hasWordSamples, as tessReadSampleWords gives
// them, each colour sample through its channel's map (the maps have maxval + 1 entries), alpha
// as it is; every sample written is checked against maxval.
void tessWriteMappedWords(TessOutput* out, const std::uint8_t* words, const ImageHeader& image,
                          const ChannelMaps& maps);

// Writes a row of raw PBM bits, as tessReadBitRow gives them, with each pixel's sample v
// replaced by map[v]: map has the two entries of samples 0 and 1, each 0 or 1, so the row is
// copied, inverted or made all of one colour a byte at a time. The bits past the last column
// are written as 0.
void tessWriteMappedBits(TessOutput* out, const std::uint8_t* bits, const ImageHeader& image,
                         const Sample* map);

// Writes a row of plain PBM digits, as tessReadDigitRow gives them, with each pixel's sample v
// replaced by map[v] (map as for tessWriteMappedBits), in lines of at most 70 digits.
void tessWriteMappedDigits(TessOutput* out, const std::uint8_t* digits, const ImageHeader& image,
                           const Sample* map);

// An output whose bytes are appended to *sink, for tests, benchmarks and fuzzing. Close it with
// tessCloseMemoryOutput, which writes out what it holds first.
TessOutput* tessOpenMemoryOutput(std::string* sink);
void tessCloseMemoryOutput(TessOutput* out);

// Writes out everything buffered; a failed write ends the run.
void tessFlush(TessOutput* out);

// Flushes standard output and closes it, so that a failure the system reports late (at close)
// still ends the run with status 1.
void tessFinishOutput();
