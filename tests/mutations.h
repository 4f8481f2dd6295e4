// Small valid images of every format, and every version of them that one cut or one changed
// byte makes: the inputs of the mutation sweeps and the seeds of the fuzzers.
#pragma once

#include <string>
#include <vector>

#include "pnm_fixture.h"

// One image of each of the six formats, the raw greyscale and colour ones also with two bytes a
// sample, a plain one whose header carries comments, and PAM images of three tuple types.
inline std::vector<std::string> makeSweepImages() {
  std::vector<std::string> images;
  for (FormatCode format : {kPlainPbm, kPlainPgm, kPlainPpm, kRawPbm, kRawPgm, kRawPpm}) {
    images.push_back(encodePnm(randomImage(format, 3, 2, 255, format)));
  }
  images.push_back(encodePnm(randomImage(kRawPgm, 3, 2, 65535, 11)));
  images.push_back(encodePnm(randomImage(kRawPpm, 2, 2, 1000, 12)));
  images.push_back("P2\n# a comment\n3 2 # another\r9\n0 1 2\n3 4 9\n");
  // PAM: with alpha, one pixel of it transparent; 16 bit, with a comment; without a TUPLTYPE.
  TestImage rgba = randomPam(TupleType::rgbAlpha, 2, 2, 255, 13, false, 0.0);
  rgba.alpha[1] = 0;
  images.push_back(encodePnm(rgba));
  images.push_back(
      "P7\n#c\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 1000\nTUPLTYPE GRAYSCALE_ALPHA\n"
      "ENDHDR\n" +
      std::string("\x03\xe8\x00\x00\x00\x07\x03\x00", 8));
  TestImage rgb = randomPam(TupleType::rgb, 2, 1, 255, 14);
  rgb.tupleTypeNamed = false;
  images.push_back(encodePnm(rgb));
  return images;
}

// Bytes that make the reader take another branch where they land: the ends of the byte range,
// digits, whitespace, a comment, and the neighbours of the byte itself.
inline std::vector<unsigned char> pickReplacements(unsigned char original) {
  std::vector<unsigned char> values = {0x00, 0xff, '0', '9', ' ', '#', '\n'};
  values.push_back(static_cast<unsigned char>(original + 1));
  values.push_back(static_cast<unsigned char>(original - 1));
  std::vector<unsigned char> distinct;
  for (unsigned char v : values) {
    bool seen = v == original;
    for (unsigned char d : distinct) seen = seen || d == v;
    if (!seen) distinct.push_back(v);
  }
  return distinct;
}

// Every proper prefix of bytes, then every single-byte change of it.
inline std::vector<std::string> makeMutants(const std::string& bytes) {
  std::vector<std::string> mutants;
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    mutants.push_back(bytes.substr(0, length));
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    for (unsigned char v : pickReplacements(static_cast<unsigned char>(bytes[i]))) {
      std::string mutant = bytes;
      mutant[i] = static_cast<char>(v);
      mutants.push_back(mutant);
    }
  }
  return mutants;
}
