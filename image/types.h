// The image types shared by the program and the image library: samples and pixels, format
// codes, and what a header says of its image.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// What the samples of a PAM pixel are: its tuple type. Each type fixes the depth, the number of
// samples of a pixel; the _ALPHA types add one last sample for opacity (0 transparent, maxval
// opaque).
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

// Returns whether the image is in colour: PPM, or PAM of type RGB or RGB_ALPHA.
inline bool isColorImage(const ImageHeader& image) {
  if (image.format != kPam) return isColorFormat(image.format);
  return image.tupleType == TupleType::rgb || image.tupleType == TupleType::rgbAlpha;
}

// Returns whether the image is a PAM whose pixels carry opacity as their last sample.
inline bool hasAlpha(const ImageHeader& image) {
  return image.tupleType == TupleType::blackAndWhiteAlpha ||
         image.tupleType == TupleType::grayscaleAlpha || image.tupleType == TupleType::rgbAlpha;
}

// Returns the number of channels that carry the picture: 3 for colour, 1 otherwise. Alpha is
// not one of them.
inline int colorChannels(const ImageHeader& image) {
  return isColorImage(image) ? 3 : 1;
}

// Returns the number of samples in one pixel, alpha included.
inline int pixelDepth(const ImageHeader& image) {
  return colorChannels(image) + (hasAlpha(image) ? 1 : 0);
}

// Returns the number of samples in one row: cols * pixelDepth.
inline std::size_t rowSampleCount(const ImageHeader& image) {
  return static_cast<std::size_t>(image.cols) * static_cast<std::size_t>(pixelDepth(image));
}

// Returns the bytes that a pixel of the image takes in a row buffer from tessAllocRow: a Pixel,
// or four samples for a PAM RGB_ALPHA pixel.
inline int rowPixelBytes(const ImageHeader& image) {
  return pixelDepth(image) > 3 ? 4 * static_cast<int>(sizeof(Sample))
                               : static_cast<int>(sizeof(Pixel));
}

// The forms a row can be read in, each the cheapest that the image's format allows.
enum class RowForm : std::uint8_t {
  bits,     // raw PBM: eight pixels to a byte, the first in the high bit, 1 for black (sample 0);
            // (cols + 7) / 8 bytes, the bits past the last column only padding
  digits,   // plain PBM: one byte for each pixel, '1' for black (sample 0) or '0'
  bytes,    // raw PGM, PPM and PAM with a maxval below 256: one byte for each sample
  words,    // raw PGM, PPM and PAM with a maxval above 255: two bytes for each sample, the
            // more significant first
  samples,  // plain PGM and PPM: one Sample for each sample, decoded from the text
};

// A raw PBM row holds eight pixels to a byte, the first in the high bit; its last byte is padded
// with bits that are no pixels. Returns the bytes of a row of cols pixels.
template <typename Count>
constexpr Count bitRowBytes(Count cols) {
  return (cols + 7) / 8;
}

// The bits of the last byte of such a row that hold pixels: all of them when cols is a multiple
// of 8, otherwise the cols % 8 high bits.
constexpr std::uint8_t lastBitRowMask(std::uint64_t cols) {
  const auto used = static_cast<unsigned>(cols % 8);
  return static_cast<std::uint8_t>(used == 0 ? 0xffU : 0xffU << (8 - used));
}

// A raw sample of two bytes is stored with its more significant byte first, on every host.
// Both are one 16-bit access, with the bytes swapped on a little-endian host.
inline Sample loadSampleWord(const std::uint8_t* p) {
  std::uint16_t word;
  std::memcpy(&word, p, sizeof word);
  return std::endian::native == std::endian::little ? __builtin_bswap16(word) : word;
}
inline void storeSampleWord(std::uint8_t* p, Sample value) {
  auto word = static_cast<std::uint16_t>(value);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap16(word);
  std::memcpy(p, &word, sizeof word);
}

// Returns the largest of the given bytes, in a loop that vectorises.
inline std::uint8_t largestOf(const std::uint8_t* bytes, std::size_t count) {
  std::uint8_t largest = 0;
  for (std::size_t i = 0; i < count; ++i) largest = bytes[i] > largest ? bytes[i] : largest;
  return largest;
}

// How the rows of an image are laid out, chosen once from its header: the form they are read
// in, and what a pixel holds. The samples of a row are in the order of the file: red, green and
// blue of each pixel in turn for colour, alpha after them where the image has it.
struct RowLayout {
  ImageHeader image;  // the header it was chosen for
  RowForm form = RowForm::samples;
  int depth = 1;            // the samples of a pixel, alpha included: 1 to 4
  int colours = 1;          // the samples that carry the picture: 3 for colour, 1 for grey
  bool alpha = false;       // the last sample of a pixel is its opacity
  std::size_t samples = 0;  // the samples of a row, cols * depth
  // The bytes of a row in its form, or SIZE_MAX when they are more than a size_t holds (no
  // memory could hold such a row).
  std::size_t bytes = 0;
};

// Returns the layout of the rows of image, in the cheapest form that its format allows. A layout
// of another form (rows of samples, which every format has) can be made from it by setting form
// and bytes.
RowLayout chooseRowLayout(const ImageHeader& image);

// Returns the layout of the rows of image read as samples, which every image can be.
RowLayout chooseSampleLayout(const ImageHeader& image);

// Returns the layout of the first count pixels of a row of layout, as a row of its own, for the
// passes that work on a row one block of pixels at a time.
RowLayout partOfRow(const RowLayout& layout, int count);

// Returns the bytes of a row of layout in form, or SIZE_MAX when they are more than a size_t
// holds.
std::size_t rowBytesInForm(const RowLayout& layout, RowForm form);

// Returns the name of a tuple type as a PAM header writes it.
const char* tupleTypeName(TupleType type);
