// The formats the program does not read, known by their first bytes, so that an input in one of
// them is named with the way to decode it to PNM.

#include <cstddef>
#include <cstring>
#include <string>

#include "image/image.h"
#include "tessera/reader.h"

namespace {

// The first bytes of one format: the bytes of the mark at the given offset, where '?' in the
// mark matches any byte.
struct Signature {
  std::size_t offset;
  const char* mark;
  std::size_t size;
  const char* name;       // the format as the message names it, with its article
  const char* extension;  // the file name extension, for the example command
  bool video;
};

// Later entries are tried only when no earlier one matched: the brands of ISO media files come
// before the general mark of such a file.
constexpr Signature kSignatures[] = {
    {0, "\x89PNG\r\n\x1a\n", 8, "a PNG image", "png", false},
    {0, "\xff\xd8\xff", 3, "a JPEG image", "jpg", false},
    {0, "GIF87a", 6, "a GIF image", "gif", false},
    {0, "GIF89a", 6, "a GIF image", "gif", false},
    {0, "II*\0", 4, "a TIFF image", "tif", false},
    {0, "MM\0*", 4, "a TIFF image", "tif", false},
    {0, "II+\0", 4, "a TIFF image", "tif", false},
    {0, "MM\0+", 4, "a TIFF image", "tif", false},
    {0, "RIFF????WEBP", 12, "a WebP image", "webp", false},
    {0, "RIFF????AVI ", 12, "an AVI video", "avi", true},
    {0, "BM", 2, "a BMP image", "bmp", false},
    {0, "qoif", 4, "a QOI image", "qoi", false},
    {0, "SIMPLE  =", 9, "a FITS image", "fits", false},
    {0, "PF\n", 3, "a PFM image", "pfm", false},
    {0, "Pf\n", 3, "a PFM image", "pfm", false},
    {0, "PF\r", 3, "a PFM image", "pfm", false},
    {0, "Pf\r", 3, "a PFM image", "pfm", false},
    {0, "PF ", 3, "a PFM image", "pfm", false},
    {0, "Pf ", 3, "a PFM image", "pfm", false},
    {4, "ftypqt  ", 8, "a MOV video", "mov", true},
    {4, "ftyp", 4, "an MP4 video", "mp4", true},
    {4, "moov", 4, "a MOV video", "mov", true},
    {4, "mdat", 4, "a MOV video", "mov", true},
    {4, "wide", 4, "a MOV video", "mov", true},
    {0, "\x1a\x45\xdf\xa3", 4, "a Matroska or WebM video", "mkv", true},
};

bool matches(const Signature& signature, const unsigned char* bytes, std::size_t count) {
  if (count < signature.offset + signature.size) return false;
  for (std::size_t i = 0; i < signature.size; ++i) {
    const char mark = signature.mark[i];
    if (mark != '?' && static_cast<unsigned char>(mark) != bytes[signature.offset + i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

void tessera::reportOtherFormat(TessStream* s, const unsigned char* bytes, std::size_t count) {
  for (const Signature& signature : kSignatures) {
    if (!matches(signature, bytes, count)) continue;
    if (signature.video) {
      tessError(
          "%s: it is %s, not PBM, PGM, PPM or PAM: decode its frames to PNM first, for example "
          "with ffmpeg (ffmpeg -i in.%s -f image2pipe -c:v ppm - | tonestretch -all)",
          s->name.c_str(), signature.name, signature.extension);
    }
    tessError(
        "%s: it is %s, not PBM, PGM, PPM or PAM: decode it to PNM first, for example with "
        "ImageMagick (convert in.%s ppm:- | tonestretch)",
        s->name.c_str(), signature.name, signature.extension);
  }
}
