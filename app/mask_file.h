// The -mask file: one PBM or PGM mask for every image, or mask N for image N, read row by row
// alongside the image's first pass.
#pragma once

#include <cstdint>

#include "image/image.h"
#include "stretch/counted.h"

// An open -mask file.
struct MaskFile {
  const char* name = nullptr;  // as given on the command line
  TessStream* stream = nullptr;
  std::uint64_t start = 0;  // where the first mask's header starts
  bool single = true;       // the file holds one mask, which serves every image
  int current = 0;          // the mask whose header was read last, 0 before the first
  OwnedTable<std::uint8_t[]> scratch;
  std::size_t room = 0;  // the size of scratch in bytes
  MaskRows rows;
  MaskFile() = default;
  MaskFile(const MaskFile&) = delete;
  MaskFile& operator=(const MaskFile&) = delete;
  ~MaskFile();  // closes the stream
};

// Opens the named file and checks the header of its first mask. With -all, it also reads the
// first mask whole to find whether another one follows. Ends the run with a message that names
// -mask when the file cannot be read or its first image is not a PBM or PGM image.
void openMaskFile(const char* name, bool all, MaskFile* file);

// Returns the rows of the mask for image number N (counting from 1), whose header is given: the
// file's one mask, or else mask N. Ends the run when the file has no such mask, when the mask is
// not a PBM or PGM image, or when its size differs from the image's.
const MaskRows* maskOfImage(MaskFile* file, int number, const ImageHeader& image);
