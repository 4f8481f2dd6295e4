// The -mask file and the mask of each image.

#include "app/mask_file.h"

#include <cstdint>

#include "image/image.h"
#include "stretch/counted.h"
#include "stretch/stretch.h"

namespace {

// Ends the run unless the mask with the given header is a PBM or PGM image.
void checkMaskFormat(const MaskFile& file, const ImageHeader& image) {
  const FormatCode format = image.format;
  if (format == kPlainPbm || format == kRawPbm || format == kPlainPgm || format == kRawPgm) return;
  tessError("-mask %s is not a PBM or PGM image: it is a %s image",
            tessQuoteName(file.name).c_str(), format == kPam ? "PAM" : "PPM");
}

}  // namespace

MaskFile::~MaskFile() {
  if (stream != nullptr) tessClose(stream);
}

void openMaskFile(const char* name, bool all, MaskFile* file) {
  file->name = name;
  tessSetMessageContext("-mask");
  file->stream = tessOpenSeekable(name);
  tessSetMessageContext(nullptr);
  tessPrefixStreamName(file->stream, "-mask");
  file->start = tessTell(file->stream);
  const RowLayout layout = chooseRowLayout(tessReadImageHeader(file->stream));
  checkMaskFormat(*file, layout.image);
  file->single = true;
  if (all) {
    // Whether another mask follows the first one decides which mask serves each image.
    const RowLayout pass = choosePassLayout(layout);
    OwnedTable<std::uint8_t[]> row = allocateRowBuffer(pass, pass.bytes);
    for (int r = 0; r < pass.image.rows; ++r) tessReadLayoutRow(file->stream, row.get(), pass);
    file->single = !tessFindNextImage(file->stream);
  }
  file->current = 0;
}

const MaskRows* maskOfImage(MaskFile* file, int number, const ImageHeader& image) {
  TessStream* stream = file->stream;
  if (file->single || number == 1) {
    tessSeek(stream, file->start);
  } else {
    // The first pass of the previous image has read the previous mask whole, so the next image
    // in the stream is this image's mask.
    if (file->current != number - 1) {
      tessError("internal error: mask %d is wanted after mask %d", number, file->current);
    }
    if (!tessNextImage(stream)) {
      tessError("-mask %s holds %d masks: there is none for image %d",
                tessQuoteName(file->name).c_str(), number - 1, number);
    }
  }
  const RowLayout layout = choosePassLayout(chooseRowLayout(tessReadImageHeader(stream)));
  file->current = number;
  checkMaskFormat(*file, layout.image);
  if (layout.image.cols != image.cols || layout.image.rows != image.rows) {
    tessError("-mask %s is %d x %d, the image %d x %d", tessQuoteName(file->name).c_str(),
              layout.image.cols, layout.image.rows, image.cols, image.rows);
  }
  if (file->room < layout.bytes) {
    file->scratch.reset();
    file->scratch = allocateRowBuffer(layout, layout.bytes);
    file->room = layout.bytes;
  }
  file->rows = MaskRows{stream, layout, file->scratch.get()};
  return &file->rows;
}
