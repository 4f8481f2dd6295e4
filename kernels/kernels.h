// The kernels: the loops of both passes that have faster variants for some processors. Each
// kernel has one contract, which every variant keeps to the bit. The stretch and the image
// library call the functions at the end of this header. Which variant runs is chosen once, from
// the processor and the TONESTRETCH_KERNELS environment variable; no caller knows the variants.
//
// Every variant of a kernel gives exactly the results of its plain variant, which is portable
// C++ and runs on a processor that has no faster variant. Each faster variant lives in the file
// of its family and level, is compiled with the instruction set of its level as a function
// attribute, and is called only when the processor has that level.
#pragma once

#include <cfloat>
#include <cstddef>
#include <cstdint>

#include "image/types.h"

// ---------------------------------------------------------------------------------------------
// Levels

// A family of instruction sets, and within it a level that includes the ones below it. A new
// family (ARM's NEON or SVE, say) is one more enumerator and its own levels.
enum class KernelFamily : std::uint8_t {
  plain,  // portable C++ only
  x86,    // x86-64 vector extensions
};

struct KernelLevel {
  KernelFamily family = KernelFamily::plain;
  int level = 0;  // 0: the plain kernels; higher levels are named below for each family
};

// The levels of the x86 family.
constexpr int kX86Avx2 = 1;        // 256-bit integer vectors and byte shuffles, POPCNT
constexpr int kX86Avx512Bw = 2;    // 512-bit vectors of bytes to double words, with masks
constexpr int kX86Avx512Vbmi = 3;  // and byte permutes and compression (VBMI and VBMI2)

constexpr bool operator==(const KernelLevel& a, const KernelLevel& b) {
  return a.family == b.family && a.level == b.level;
}

// Returns the highest level that the processor has; the processor is asked once per process.
KernelLevel processorKernelLevel();

// Returns the highest level that the kernels may use: the processor's, capped by
// TONESTRETCH_KERNELS (plain, avx2, avx512bw or avx512vbmi; a name that is unknown, or that names
// a level the processor does not have, leaves the processor's level). The variable is read once
// per process.
KernelLevel availableKernelLevel();

// Returns the level that the text names, in the names of TONESTRETCH_KERNELS, when that level
// is at most the given one. An unknown name, a null pointer, or a level above the given one
// returns the given level unchanged.
KernelLevel capKernelLevelByName(const char* name, KernelLevel has);

// Returns the level that the kernels run at: availableKernelLevel(), unless a test capped it
// lower.
KernelLevel kernelLevel();

// Makes the kernels run at the given level from then on, capped at availableKernelLevel(). Tests
// and benchmarks call it to run every variant on one machine; capping at availableKernelLevel()
// lifts the cap.
void capKernelLevel(KernelLevel level);

// Return the number of levels in the family of availableKernelLevel() up to that level, and the
// level at an index among them, the plain level first.
int availableKernelLevelCount();
KernelLevel availableKernelLevelAt(int index);

// Returns the name of a level as TONESTRETCH_KERNELS writes it: "plain", "avx2", "avx512bw" or
// "avx512vbmi".
const char* kernelLevelName(KernelLevel level);

// ---------------------------------------------------------------------------------------------
// Brightness weights

// Intermediates kept in a wider format (x87) round the brightness differently from IEEE double.
static_assert(FLT_EVAL_METHOD == 0,
              "the brightness needs IEEE double arithmetic without excess precision "
              "(FLT_EVAL_METHOD 0): on 32-bit x86 build with -msse2 -mfpmath=sse");

// The weights of red, green and blue in a colour pixel's brightness, in ten-thousandths, for
// the integer kernels; the doubles are the same numbers to the last bit (each quotient is
// rounded once, as the decimal constant would be).
constexpr int kRedWeight10k = 2989;
constexpr int kGreenWeight10k = 5866;
constexpr int kBlueWeight10k = 1145;
constexpr double kRedWeight = kRedWeight10k / 10000.0;
constexpr double kGreenWeight = kGreenWeight10k / 10000.0;
constexpr double kBlueWeight = kBlueWeight10k / 10000.0;

// Returns the brightness of a colour pixel whose red, green and blue samples (each at most 65535)
// start at rgb: (red * kRedWeight + green * kGreenWeight) + blue * kBlueWeight in double precision,
// in that order, truncated toward zero. Every variant that weighs samples one by one calls this
// function, so that all of them give the same bits. The samples and the sum fit an int, whose
// conversions to and from double are single instructions.
template <typename T>
inline Sample weighColour(const T* rgb) {
  const double sum = (static_cast<double>(static_cast<int>(rgb[0])) * kRedWeight +
                      static_cast<double>(static_cast<int>(rgb[1])) * kGreenWeight) +
                     static_cast<double>(static_cast<int>(rgb[2])) * kBlueWeight;
  return static_cast<Sample>(static_cast<int>(sum));
}

// Products of every sample value below this with the three weights are kept in tables: three
// loads are cheaper than three conversions and multiplications, and the tables (6 KiB) stay in
// the first-level cache. Each entry is exactly the double that its multiplication gives.
constexpr Sample kWeightTableSize = 256;

struct WeightTables {
  double red[kWeightTableSize];
  double green[kWeightTableSize];
  double blue[kWeightTableSize];
};

// Returns the tables, which are made when first asked for.
const WeightTables& weightTables();

// ---------------------------------------------------------------------------------------------
// Byte maps

// The entries of a slice of a byte map: what one byte shuffle of a vector variant looks up.
constexpr int kSliceEntries = 16;
constexpr int kSlicesOfByteMap = 256 / kSliceEntries;

// A map of samples as a straight line: sample v becomes 0 below start, and otherwise
// min(top, (offset + min(v - start, range) * slope) / range), rounded down. A stretch from black
// to white is the line of start black, range white - black, slope and top maxval, and offset
// maxval / 2. Both word maps and byte maps may be such a line.
struct WordLine {
  std::uint32_t start;
  std::uint32_t range;  // 0 when the map is not such a line
  std::uint32_t slope;
  std::uint32_t offset;
  std::uint32_t top;
};

// A map of byte samples, 256 entries, prepared once for the rows of an image. The vector variants
// look it up in slices of kSliceEntries entries. They leave out the slices of zeros and the run
// of equal entries at the top of the map (in a stretch, the values above white), which
// prepareByteMap finds once rather than for every row. Where each channel of interleaved samples
// has a map of its own and every map is a line, the vector variants may compute the samples
// along the lines instead, which costs the same for every channel and every width of stretch.
struct ByteMap {
  std::uint8_t entries[256];
  std::uint8_t largest;     // the largest entry
  std::uint8_t top;         // entries top..255 all equal entries[255]
  std::uint8_t sliceCount;  // slices with a non-zero entry below top
  // The first entry of each such slice, a multiple of kSliceEntries.
  std::uint8_t sliceStart[kSlicesOfByteMap];
  // The line of a stretch that all 256 entries follow, or a line of range 0 when they follow
  // none. Its top is entries[255], and its start is the last entry of 0 or the one after it.
  WordLine line;
};
void prepareByteMap(const std::uint8_t* entries, ByteMap* map);

// ---------------------------------------------------------------------------------------------
// Word maps

// A map of 16-bit samples, made ready once for the rows of an image: entry w is the output word
// of the input word w, each the two bytes of a sample, the more significant first, as the host
// loads them from memory in one 16-bit access, so that a sample costs a load from the map and no
// change of byte order. When the entries are those of a line, line says which, and the vector
// variants compute each sample rather than look it up.
struct WordMap {
  std::uint16_t entries[65536];
  WordLine line;
};

// Sets map->line to the given line when every entry of the map is that of the line (slope and
// top at most 65535, offset below 65536, range above 0), and to no line otherwise.
void prepareWordLine(const WordLine& line, WordMap* map);

// The largest number of samples in a pixel, alpha included.
constexpr int kMaxPixelDepth = 4;

// ---------------------------------------------------------------------------------------------
// Plain text

// The number of bytes that one classification covers: bit i of each mask stands for byte i of
// the block.
constexpr int kTextBlockBytes = 64;

struct TextBlock {
  std::uint64_t digits;  // '0'..'9', or for bits '0' and '1'
  std::uint64_t spaces;  // PNM whitespace: blank, tab, line feed, vertical tab, form feed, CR
};

// Text of the plain formats in a window of the input: the bytes [start, end), of which those
// from readable on may be read (readable <= start; the numbers' digits are loaded a word at a
// time, which may begin before start).
struct TextWindow {
  const unsigned char* readable;
  const unsigned char* start;
  const unsigned char* end;
};

// ---------------------------------------------------------------------------------------------
// The variants of a level

// The contract of each kernel as a function type, with which its variants are declared. The
// contract is described at the function of the same name in lowerCamelCase, below.
using ClassifyText = TextBlock(const unsigned char* p);
using TakePlainNumbers = std::size_t(const TextWindow& text, Sample* samples, std::size_t count,
                                     const unsigned char** stop);
using TakePlainDigits = std::size_t(const unsigned char* p, const unsigned char* end,
                                    std::uint8_t* digits, std::size_t* taken, std::size_t count);
using MapBytes = void(const ByteMap& map, const std::uint8_t* from, std::size_t n,
                      std::uint8_t* to);
using MapWords = void(const WordMap& map, const std::uint8_t* from, std::size_t n,
                      std::uint8_t* to);
using MapByteChannels = void(const ByteMap* const channelMap[kMaxPixelDepth], int depth,
                             int firstChannel, const std::uint8_t* from, std::size_t n,
                             std::uint8_t* to);
using WeighByteColours = void(const std::uint8_t* samples, int count, int depth, bool brightmax,
                              std::uint8_t* brightness, std::size_t readable);
using WeighWideColours = void(const Sample* samples, int count, int depth, Sample* brightness);
using WeighWordColours = void(const std::uint8_t* words, int count, Sample* brightness);
using CountSetBits = std::uint64_t(const std::uint8_t* bytes, std::size_t count);
struct HueScaling;
using ScaleByteColours = void(const HueScaling& scaling, const std::uint8_t* samples,
                              const std::uint8_t* brightness, int count, int depth,
                              std::uint8_t* to);

// The kernels of one level: one variant of each.
struct KernelTable {
  ClassifyText* classifyText;
  ClassifyText* classifyBitText;
  TakePlainNumbers* takePlainNumbers4;  // numbers of at most 4 digits (maxval up to 9999)
  TakePlainNumbers* takePlainNumbers8;  // and of at most 8
  TakePlainDigits* takePlainDigits;
  MapBytes* mapBytes;
  MapByteChannels* mapByteChannels;
  MapWords* mapWords;
  WeighByteColours* weighByteColours;
  WeighWideColours* weighWideColours;
  WeighWordColours* weighWordColours;
  CountSetBits* countSetBits;
  ScaleByteColours* scaleByteColours;
};

// Returns the table of the level that the kernels run at.
const KernelTable& activeKernels();

// ---------------------------------------------------------------------------------------------
// The kernels

// Classifies the kTextBlockBytes bytes at p: the digits '0' to '9', and whitespace.
inline TextBlock classifyText(const unsigned char* p) {
  return activeKernels().classifyText(p);
}
// Does the same with only the digits of plain PBM, '0' and '1'.
inline TextBlock classifyBitText(const unsigned char* p) {
  return activeKernels().classifyBitText(p);
}

// Takes up to count decimal numbers of plain text from text.start on into samples, a whole block
// of text at a time while the window holds one, and returns how many it took. *stop is then just
// after the whitespace byte that ended the last number taken (text.start when it took none). The
// text must start where a number or whitespace starts. It stops before a number of more than 4
// (or 8) digits, before any byte that is neither a digit nor whitespace, and at the end of the
// window; the caller reads what is left, and checks what was taken against maxval. The numbers
// are below 2^31. With fewer than 8 bytes readable before text.start, a variant may take none.
// The samples past those taken, up to count, may be overwritten.
inline std::size_t takePlainNumbers(int maxDigits, const TextWindow& text, Sample* samples,
                                    std::size_t count, const unsigned char** stop) {
  return maxDigits == 4 ? activeKernels().takePlainNumbers4(text, samples, count, stop)
                        : activeKernels().takePlainNumbers8(text, samples, count, stop);
}

// Takes the digits '0' and '1' of plain PBM text [p, end) into digits[*taken..count), skipping
// whitespace, one whole block of kTextBlockBytes at a time while [p, end) holds a block of
// nothing but those digits and whitespace. Returns the number of bytes of text it used, and adds
// the digits it took to *taken. It stops after digit number count, or before a block that holds
// any other byte. The digits past those taken, up to count, may be overwritten.
inline std::size_t takePlainDigits(const unsigned char* p, const unsigned char* end,
                                   std::uint8_t* digits, std::size_t* taken, std::size_t count) {
  return activeKernels().takePlainDigits(p, end, digits, taken, count);
}

// Sets to[i] = map.entries[from[i]] for the n bytes at from.
inline void mapBytes(const ByteMap& map, const std::uint8_t* from, std::size_t n,
                     std::uint8_t* to) {
  activeKernels().mapBytes(map, from, n, to);
}

// Maps the n 16-bit samples at from, two bytes each: the word of each sample becomes its entry
// in the map.
inline void mapWords(const WordMap& map, const std::uint8_t* from, std::size_t n,
                     std::uint8_t* to) {
  activeKernels().mapWords(map, from, n, to);
}

// Maps interleaved channels, with depth bytes in each pixel: byte i belongs to channel
// (firstChannel + i) % depth, and goes through channelMap[channel], or is copied where that map
// is null.
inline void mapByteChannels(const ByteMap* const channelMap[kMaxPixelDepth], int depth,
                            int firstChannel, const std::uint8_t* from, std::size_t n,
                            std::uint8_t* to) {
  activeKernels().mapByteChannels(channelMap, depth, firstChannel, from, n, to);
}

// Computes the brightness of count colour pixels of byte samples, with depth (3, or 4 with
// alpha) bytes in each pixel: (red * 0.2989 + green * 0.5866) + blue * 0.1145 in double
// precision, in that order, truncated, or the largest of the three samples with brightmax.
// readable is how many bytes may be read from samples, at least depth * count; a few more let the
// vector variants run to the last pixel.
inline void weighByteColours(const std::uint8_t* samples, int count, int depth, bool brightmax,
                             std::uint8_t* brightness, std::size_t readable) {
  activeKernels().weighByteColours(samples, count, depth, brightmax, brightness, readable);
}

// Computes the weighted brightness, as above, of count colour pixels of samples (any maxval),
// with depth samples in each pixel.
inline void weighWideColours(const Sample* samples, int count, int depth, Sample* brightness) {
  activeKernels().weighWideColours(samples, count, depth, brightness);
}

// Computes the weighted brightness, as above, of count colour pixels of 16-bit samples as raw
// PPM holds them: three samples in each pixel, each of two bytes, the more significant first.
inline void weighWordColours(const std::uint8_t* words, int count, Sample* brightness) {
  activeKernels().weighWordColours(words, count, brightness);
}

// The tables by which -keephues scales the samples of 8-bit colour pixels: for a pixel of
// brightness b from 1 to maxval, sample v becomes min(maxval, v * factor[b] + 0.5) in double
// precision, truncated, which scaled[b * 256 + v] holds; for b = 0, scaled[v].
struct HueScaling {
  const double* factor;        // maxval + 1 entries
  const std::uint8_t* scaled;  // 256 * 256 entries
  Sample maxval;               // below 256
};

// Writes the samples of count colour pixels, with kDepth (3, or 4 with alpha) samples in each,
// each looked up in the scaled table (as HueScaling has it) by its pixel's brightness, with alpha
// copied. This is the plain variant of scaleByteColours, which -keephues also uses for rows of
// samples with a maxval below 256.
template <int kDepth, typename In, typename Brightness, typename Out>
inline void scaleByTable(const std::uint8_t* scaled, const In* samples,
                         const Brightness* brightness, int count, Out* to) {
#pragma GCC unroll 4
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* byBrightness = scaled + brightness[i] * 256;
    for (int c = 0; c < 3; ++c) {
      to[kDepth * i + c] = static_cast<Out>(byBrightness[samples[kDepth * i + c]]);
    }
    if constexpr (kDepth == 4) to[kDepth * i + 3] = static_cast<Out>(samples[kDepth * i + 3]);
  }
}

// Writes the samples of count colour pixels of byte samples, with depth (3, or 4 with alpha)
// bytes in each, scaled as the scaling says by the brightness of each pixel, with alpha copied.
// The faster variants compute the scaling in doubles with the operations that made the table,
// which gives the same values as its entries.
inline void scaleByteColours(const HueScaling& scaling, const std::uint8_t* samples,
                             const std::uint8_t* brightness, int count, int depth,
                             std::uint8_t* to) {
  activeKernels().scaleByteColours(scaling, samples, brightness, count, depth, to);
}

// Returns the number of set bits in the count bytes at bytes.
inline std::uint64_t countSetBits(const std::uint8_t* bytes, std::size_t count) {
  return activeKernels().countSetBits(bytes, count);
}
