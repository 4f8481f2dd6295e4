// Rows: the next row in whichever form the image has, the layouts of rows, and the row buffers.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "image/image.h"
#include "tessera/pnm.h"
#include "tessera/reader.h"
#include "tessera/stream.h"

using namespace tessera;

void tessReadSamples(TessStream* s, Sample* samples, const ImageHeader& image) {
  if (isRawFormat(image.format) || image.format == kPam) {
    readRawSamples(s, samples, image);
  } else if (isPnmFormat(image.format)) {
    readPlainSamples(s, samples, image);
  } else {
    tessError("internal error: cannot read format code 0x%04x", image.format);
  }
  ++s->rowsRead;
}

void tessReadRow(TessStream* s, PixelRow row, int cols, Sample maxval, FormatCode format) {
  Sample* samples = pixelSamples(row);
  if (format == kPam) {
    // A PAM pixel may have more samples than a Pixel holds: its colour or grey samples are
    // handed out, its alpha is not.
    const ImageHeader& image = s->image;
    const auto depth = static_cast<std::size_t>(pixelDepth(image));
    std::vector<Sample> tuples;
    {
      AllocationName allocating("a row of PAM samples");
      tuples.resize(rowSampleCount(image));
    }
    tessReadSamples(s, tuples.data(), image);
    for (std::size_t i = 0; i < static_cast<std::size_t>(cols); ++i) {
      const Sample* tuple = &tuples[i * depth];
      row[i] = isColorImage(image) ? Pixel{tuple[0], tuple[1], tuple[2]} : Pixel{0, 0, tuple[0]};
    }
    return;
  }
  tessReadSamples(s, samples, ImageHeader{cols, 0, maxval, format});
  if (!isColorFormat(format)) {
    // Spreads the samples at the start of the row into the blue fields, starting from the end,
    // so that no sample is overwritten before it is moved.
    for (std::size_t i = static_cast<std::size_t>(cols); i-- > 0;) row[i] = Pixel{0, 0, samples[i]};
  }
}

RowLayout chooseRowLayout(const ImageHeader& image) {
  RowLayout layout;
  layout.image = image;
  layout.colours = isColorImage(image) ? 3 : 1;
  layout.alpha = hasAlpha(image);
  layout.depth = layout.colours + (layout.alpha ? 1 : 0);
  switch (image.format) {
    case kRawPbm:
      layout.form = RowForm::bits;
      break;
    case kPlainPbm:
      layout.form = RowForm::digits;
      break;
    case kRawPgm:
    case kRawPpm:
    case kPam:
      layout.form = image.maxval < 256 ? RowForm::bytes : RowForm::words;
      break;
    default:
      layout.form = RowForm::samples;
      break;
  }
  layout.bytes = rowBytesInForm(layout, layout.form);
  // The count of samples is capped at SIZE_MAX, like the bytes: a row too large to hold is
  // refused anyway, so its exact count does not matter.
  const std::uint64_t samples =
      static_cast<std::uint64_t>(image.cols) * static_cast<std::uint64_t>(layout.depth);
  layout.samples = samples > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(samples);
  return layout;
}

RowLayout chooseSampleLayout(const ImageHeader& image) {
  RowLayout layout = chooseRowLayout(image);
  layout.form = RowForm::samples;
  layout.bytes = rowBytesInForm(layout, layout.form);
  return layout;
}

RowLayout partOfRow(const RowLayout& layout, int count) {
  RowLayout part = layout;
  part.image.cols = count;
  part.samples = static_cast<std::size_t>(count) * static_cast<std::size_t>(layout.depth);
  part.bytes = rowBytesInForm(part, part.form);
  return part;
}

std::size_t rowBytesInForm(const RowLayout& layout, RowForm form) {
  const auto cols = static_cast<std::uint64_t>(layout.image.cols);
  const std::uint64_t samples = cols * static_cast<std::uint64_t>(layout.depth);
  std::uint64_t bytes = 0;
  switch (form) {
    case RowForm::bits:
      bytes = bitRowBytes(cols);
      break;
    case RowForm::digits:
      bytes = cols;
      break;
    case RowForm::bytes:
      bytes = samples;
      break;
    case RowForm::words:
      bytes = 2 * samples;
      break;
    case RowForm::samples:
      bytes = sizeof(Sample) * samples;
      break;
  }
  return bytes > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(bytes);
}

const std::uint8_t* tessReadLayoutRow(TessStream* s, std::uint8_t* scratch,
                                      const RowLayout& layout) {
  switch (layout.form) {
    case RowForm::bits:
      if (layout.image.format == kRawPbm) return readBitRow(s, scratch, layout);
      break;
    case RowForm::digits:
      if (layout.image.format == kPlainPbm) return readDigitRow(s, scratch, layout);
      break;
    case RowForm::bytes:
      if (hasRawSamples(layout.image.format) && layout.image.maxval < 256) {
        return readSampleBytes(s, scratch, layout);
      }
      if ((layout.image.format == kPlainPgm || layout.image.format == kPlainPpm) &&
          layout.image.maxval < 256) {
        return readPlainBytes(s, scratch, layout);
      }
      break;
    case RowForm::words:
      if (hasRawSamples(layout.image.format) && layout.image.maxval > 255) {
        return readSampleWords(s, scratch, layout);
      }
      break;
    case RowForm::samples:
      tessReadSamples(s, reinterpret_cast<Sample*>(scratch), layout.image);
      return scratch;
  }
  tessError("internal error: format code 0x%04x with maxval %u has no rows of form %d",
            layout.image.format, layout.image.maxval, static_cast<int>(layout.form));
}

PixelRow tessAllocRow(int n, int pixelSize) {
  if (n < 1 || pixelSize < 1) {
    tessError("internal error: a row of %d pixels of %d bytes", n, pixelSize);
  }
  std::uint64_t bytes = static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(pixelSize);
  // Rows are handed out as Pixels, so each holds at least one Pixel.
  bytes = std::max<std::uint64_t>(bytes, sizeof(Pixel));
  char what[40];
  std::snprintf(what, sizeof what, "a row of %d pixels", n);
  if (bytes > SIZE_MAX) tessOutOfMemory(what);
  return static_cast<PixelRow>(tessAllocate(static_cast<std::size_t>(bytes), what));
}

void tessFreeRow(PixelRow row) {
  tessFree(row);
}
