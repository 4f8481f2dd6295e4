// The file of -mask: one PBM or PGM mask for every image, or mask N for image N, read row by row
// beside the image's first pass.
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
  std::size_t room = 0;  // the bytes of scratch
  MaskRows rows;
  MaskFile() = default;
  MaskFile(const MaskFile&) = delete;
  MaskFile& operator=(const MaskFile&) = delete;
  ~MaskFile();  // closes the stream
};

// Opens the file name for file and checks its first mask's header; with all, reads the first
// mask whole to find whether another follows. Ends the run with a message naming -mask when the
// file cannot be read or its first image is not a PBM or PGM image.
void openMaskFile(const char* name, bool all, MaskFile* file);

// The rows of the mask of image number (counting from 1), whose header says image: the one mask
// of the file, or mask number. Ends the run when the file has no such mask, when it is not a PBM
// or PGM image, or when its size differs from the image's.
const MaskRows* maskOfImage(MaskFile* file, int number, const ImageHeader& image);
