// The library's reading and writing of PNM and PAM images: round trips of every format and
// maxval, the bare-sample rows against rows of pixels, the plain reader's blocks of text, and the
// table of malformed inputs with the message each ends in.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <string>

#include "image/image.h"
#include "kernel_paths.h"
#include "library_harness.h"
#include "pnm_fixture.h"
#include "temp_files.h"

namespace {

using namespace std::string_literals;

struct FormatCase {
  FormatCode format;
  Sample maxval;
};

std::vector<FormatCase> allFormatCases() {
  std::vector<FormatCase> cases = {{kPlainPbm, 1}, {kRawPbm, 1}};
  for (FormatCode f : {kPlainPgm, kPlainPpm, kRawPgm, kRawPpm}) {
    for (Sample m : {1u, 255u, 256u, 65535u}) cases.push_back({f, m});
  }
  return cases;
}

std::string caseName(const FormatCase& c) {
  return "P" + std::string(1, static_cast<char>(c.format & 0xff)) + " maxval " +
         std::to_string(c.maxval);
}

// Widths around a byte and a buffer boundary exercise PBM padding and split pixels.
TEST(PnmRoundTrip, EveryFormatAndMaxvalReadsBackWhatTheLibraryAndTheFixtureWrote) {
  for (const FormatCase& c : allFormatCases()) {
    for (int cols : {1, 7, 9, 50}) {
      TestImage image = randomImage(c.format, cols, 3, c.maxval, cols * 31 + c.maxval);
      SCOPED_TRACE(caseName(c) + " cols " + std::to_string(cols));
      std::string written = writeWithLibrary(image);
      EXPECT_TRUE(samePixels(readWithLibrary(written), image));
      EXPECT_TRUE(samePixels(readWithLibrary(encodePnm(image)), image));
      TestImage decoded;
      ASSERT_TRUE(decodePnm(written, &decoded));
      EXPECT_TRUE(samePixels(decoded, image));
      if (c.format >= kRawPbm) {
        EXPECT_EQ(written, encodePnm(image));
      }
    }
  }
}

TEST(PnmRoundTrip, RowsLargerThanTheInputBufferReadBack) {
  // Rows of 300000 pixels span several windows of the stream, splitting pixels between them.
  for (FormatCode f : {kRawPpm, kPlainPgm}) {
    TestImage image = randomImage(f, 300000, 2, 65535, 7);
    EXPECT_TRUE(samePixels(readWithLibrary(writeWithLibrary(image)), image));
  }
}

// The bare-samples calls: one sample a pixel for PBM and PGM, three for PPM.
TEST(PnmSamples, ReadAndWriteTheSameBytesAsRowsOfPixels) {
  for (const FormatCase& c : allFormatCases()) {
    SCOPED_TRACE(caseName(c));
    TestImage image = randomImage(c.format, 21, 3, c.maxval, c.maxval + 5);
    std::string bytes = encodePnm(image);
    int channels = isColorCode(c.format) ? 3 : 1;
    std::string written;
    TessOutput* out = tessOpenMemoryOutput(&written);
    TessStream* in = tessOpenMemory(bytes.data(), bytes.size());
    const ImageHeader header = tessReadImageHeader(in);
    const int cols = header.cols;
    tessWriteHeader(out, cols, header.rows, header.maxval, header.format, 0);
    std::vector<Sample> samples(rowSampleCount(header));
    for (int r = 0; r < header.rows; ++r) {
      tessReadSamples(in, samples.data(), header);
      for (int i = 0; i < cols; ++i) {
        const Pixel& p = image.pixels[static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) +
                                      static_cast<std::size_t>(i)];
        if (channels == 3) {
          EXPECT_EQ(samples[3 * i], p.red);
          EXPECT_EQ(samples[3 * i + 1], p.green);
          EXPECT_EQ(samples[3 * i + 2], p.blue);
        } else {
          EXPECT_EQ(samples[i], p.blue);
        }
      }
      tessWriteSamples(out, samples.data(), header, 0);
    }
    tessClose(in);
    tessCloseMemoryOutput(out);
    EXPECT_EQ(written, writeWithLibrary(image));
  }
}

TEST(PnmWrite, SamplesAboveMaxvalAreRefused) {
  ErrorsThrow errorsThrow;
  for (FormatCode format : {kRawPgm, kRawPpm, kPlainPgm, kPlainPpm, kRawPbm, kPlainPbm}) {
    std::vector<Sample> samples(3 * 300, 1);
    samples[152] = 300;  // above maxval 200 (and above PBM's 1)
    std::string bytes;
    TessOutput* out = tessOpenMemoryOutput(&bytes);
    const ImageHeader header{300, 1, 200, format};
    EXPECT_THROW(tessWriteSamples(out, samples.data(), header, 0), RunEnded) << format;
    tessCloseMemoryOutput(out);
  }
}

TEST(PnmWrite, PlainLinesStayWithinSeventyCharacters) {
  for (const FormatCase& c : allFormatCases()) {
    if (c.format >= kRawPbm) continue;
    std::string written = writeWithLibrary(randomImage(c.format, 100, 2, c.maxval, 3));
    std::istringstream lines(written);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_LE(line.size(), 70u) << caseName(c);
    }
  }
}

TEST(PnmWrite, ForcePlainWritesThePlainVariant) {
  TestImage image = randomImage(kRawPpm, 5, 2, 300, 9);
  std::string written = writeWithLibrary(image, 1);
  EXPECT_EQ(written.substr(0, 3), "P3\n");
  TestImage decoded = readWithLibrary(written);
  decoded.format = kRawPpm;
  EXPECT_TRUE(samePixels(decoded, image));
}

TEST(PnmWrite, ExactBytes) {
  TestImage gray{kRawPgm, 3, 1, 300, {{0, 0, 1}, {0, 0, 258}, {0, 0, 300}}};
  EXPECT_EQ(writeWithLibrary(gray), "P5\n3 1\n300\n\x00\x01\x01\x02\x01\x2c"s);
  TestImage bits{kRawPbm, 10, 1, 1, {}};
  for (int i = 0; i < 10; ++i) bits.pixels.push_back(Pixel{0, 0, i % 3 == 0 ? 0u : 1u});
  EXPECT_EQ(writeWithLibrary(bits), "P4\n10 1\n\x92\x40"s);
  TestImage plain{kPlainPbm, 3, 1, 1, {{0, 0, 0}, {0, 0, 1}, {0, 0, 0}}};
  EXPECT_EQ(writeWithLibrary(plain), "P1\n3 1\n101\n");
}

TEST(PnmRead, HeaderVariantsOfThePublishedFormat) {
  struct Case {
    std::string bytes;
    int cols, rows;
    Sample maxval;
    std::vector<Sample> samples;  // single-channel values
  } cases[] = {
      {"P2 1 1 255#c\n7", 1, 1, 255, {7}},                 // a comment ends a token
      {"P2#c\r3 1 4 0 2 4", 3, 1, 4, {0, 2, 4}},           // CR ends a comment; no final newline
      {"P5\n2 1\n255\n#\n", 2, 1, 255, {'#', '\n'}},       // the raster may start with # or LF
      {"P5\r\n2 1\r\n255\r\n\x01", 2, 1, 255, {'\n', 1}},  // CRLF: only the CR ends the header
      {"P1\n4 1\n0101", 4, 1, 1, {1, 0, 1, 0}},            // plain PBM digits without separators
      {"P4 3 2\n\xbf\x5f", 3, 2, 1, {0, 1, 0, 1, 0, 1}},   // PBM rows padded to a byte
      {"P5 1 1 65535\n\x01\x02", 1, 1, 65535, {258}},      // 16 bit, most significant byte first
      {"P2 1 1 255 0000000000001", 1, 1, 255, {1}},        // leading zeros
      {"P5 2 1 255\n\x01\x02P5 9 9 255\n", 2, 1, 255, {1, 2}},  // a second image is ignored
      {"P1 2 1 01x", 2, 1, 1, {1, 0}},                          // so is garbage after the image
      {"P2 3 1 4 0 2 4", 3, 1, 4, {0, 2, 4}},                   // no final newline
      {"P1 2 1 0 1", 2, 1, 1, {1, 0}},                          // plain PBM with separators
      {"P2 1 1 255\n# after the maxval\n5", 1, 1, 255, {5}},    // a plain header's last comment
      {"P2 0000000000000000000000000000002 1 255 1 2", 2, 1, 255, {1, 2}},
      {"P2 1 1 255 " + std::string(100000, '0') + "7", 1, 1, 255, {7}},
      {"P2 #" + std::string(1 << 20, 'c') + "\n1 1 255 9", 1, 1, 255, {9}},  // a long comment
      {"P5 1 1 255\t\xff", 1, 1, 255, {255}},  // any one whitespace byte ends a raw header
      {"P5 1 1 300\n\x01\x2c", 1, 1, 300, {300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 80));
    TestImage image = readWithLibrary(c.bytes);
    EXPECT_EQ(image.cols, c.cols);
    EXPECT_EQ(image.rows, c.rows);
    EXPECT_EQ(image.maxval, c.maxval);
    ASSERT_EQ(image.pixels.size(), c.samples.size());
    for (std::size_t i = 0; i < c.samples.size(); ++i)
      EXPECT_EQ(image.pixels[i].blue, c.samples[i]);
  }
}

TEST(PnmRead, BadInputEndsWithAMessage) {
  struct Case {
    std::string bytes;
    std::string message;
  } cases[] = {
      {"", "empty input"},
      {"\x89PNG\r\n", "not a PBM, PGM, PPM or PAM image: it starts with byte 0x89 'P'"},
      {"P8 1 1 255\n",
       "unsupported format: magic number 'P' '8'; PBM, PGM and PPM are P1 to P6, PAM is P7"},
      {"p5 1 1 255\n", "not a PBM, PGM, PPM or PAM image"},
      {"P52 1 255\n", "magic number P5 is followed by '2'"},
      {"P5 4294967297 1 255\n", "width 4294967297 is too large (at most 2147483647)"},
      {"P2 1 0 255\n", "height 0 is out of range"},
      {"P2 0 1 255\n", "width 0 is out of range"},
      // A zero field is named even when the input ends right after the header.
      {"P2 1 0 255", "height 0 is out of range 1..2147483647"},
      {"P2 0 1 255", "width 0 is out of range 1..2147483647"},
      {"P5 1 1 0", "maxval 0 is out of range 1..65535"},
      {"P4 1 00000", "height 0 is out of range 1..2147483647"},
      {"P2 2 1 0 1 1", "maxval 0 is out of range"},
      {"P5 1 1 65536\n\x01", "maxval 65536 is too large (at most 65535)"},
      {"P2 +2 1 255 1 1", "width must be a decimal number, but it starts with '+'"},
      {"P2 1 1 255 -1", "row 1, column 1: '-' where a sample was expected"},
      {"P2 1.5 1 255", "width 1 is followed by '.'"},
      {"P5 2 1 4\n\x05\x01", "row 1, column 1: sample 5 is above maxval 4"},
      {"P2 2 1 4 1 5", "row 1, column 2: sample 5 is above maxval 4"},
      {"P3 1 1 4 1 9 1", "row 1, column 1: green sample 9 is above maxval 4"},
      {"P1 2 1 0 2", "row 1, column 2: '2' where a sample was expected"},
      {"P5 4 2 255\n\x01\x02\x03\x04\x05", "row 2 of 2: premature end of input"},
      {"P2 2 2 255 1 2 3", "row 2 of 2: premature end of input"},
      {"P6 65536 65536 255\n\0"s, "the input ends within the first row"},
      {"P6 1431655766 1 255\n", "the input ends within the first row"},
      // Rows of 2^32 samples, whose count wraps to a few in 32 bits, with those few in the
      // input; and images of more than 2^32 pixels, with a few.
      {"P6 1431655766 1 255\n\x01\x02\x03\x04\x05\x06", "the input ends within the first row"},
      {"P3 1431655766 1 255\n1 2 3 4 5 6\n", "the input ends within the first row"},
      {"P2 100000 100000 65535\n1 2 3\n", "announces 100000 x 100000 pixels, but the input ends"},
      {"P1 100000 100000\n1 0 1\n", "announces 100000 x 100000 pixels, but the input ends"},
      {"P5 1 1 255", "the input ends after the maxval"},
      {"P5 1 1 255#c\n\x01", "one whitespace byte before the raster, not '#'"},
      {"P2 1 1 # a comment that never ends", "ends inside a comment, before the maxval"},
      {"P2\n#" + std::string(1 << 20, 'c'), "ends inside a comment, before the width"},
      // Not PNM at all, and the ends of the input within the header.
      {"P", "it ends after its first byte 'P'"},
      {"Pf 1 1 255\n", "it is a PFM image, not PBM, PGM, PPM or PAM: decode it to PNM first"},
      {"P0 1 1 1\n", "unsupported format: magic number 'P' '0'"},
      {"GIF89a", "it is a GIF image, not PBM, PGM, PPM or PAM: decode it to PNM first"},
      // Other formats are named by their first bytes, with the tool that decodes them.
      {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s,
       "it is a PNG image, not PBM, PGM, PPM or PAM: decode it to PNM first, for example with "
       "ImageMagick (convert in.png ppm:- | tonestretch)"},
      {"\xff\xd8\xff\xe0\0\x10JFIF"s, "it is a JPEG image"},
      {"GIF87a\x01\0", "it is a GIF image"},
      {"II*\0\x08\0\0\0"s, "it is a TIFF image"},
      {"MM\0*\0\0\0\x08"s, "it is a TIFF image"},
      {"RIFF\x24\0\0\0WEBPVP8 "s, "it is a WebP image"},
      {"BM\x3a\0\0\0"s, "it is a BMP image"},
      {"qoif\0\0\0\x01", "it is a QOI image"},
      {"SIMPLE  =                    T", "it is a FITS image"},
      {"PF\n1 1\n-1.0\n", "it is a PFM image"},
      {"\0\0\0\x20"
       "ftypisom\0\0\x02\0"s,
       "it is an MP4 video, not PBM, PGM, PPM or PAM: decode its frames to PNM first, for "
       "example with ffmpeg (ffmpeg -i in.mp4 -f image2pipe -c:v ppm - | tonestretch -all)"},
      {"\0\0\0\x14"
       "ftypqt  \0\0\x02\0"s,
       "it is a MOV video"},
      {"\x1a\x45\xdf\xa3\x01\0\0\0"s, "it is a Matroska or WebM video"},
      {"RIFF\x24\0\0\0AVI LIST"s, "it is an AVI video"},
      // Cut short, or not quite one of them, it is no known format.
      {"\x89PN", "not a PBM, PGM, PPM or PAM image: it starts with byte 0x89 'P'"},
      {"RIFF\x24\0\0\0WAVE"s, "not a PBM, PGM, PPM or PAM image: it starts with 'R' 'I'"},
      {" P5 1 1 255\n\x01", "it starts with byte 0x20 'P'"},
      {"P5", "magic number P5 is followed by the end of the input"},
      {"P5 ", "the input ends before the width"},
      {"P5 1", "the input ends after the width"},
      {"P5 1 1 ", "the input ends before the maxval"},
      {"P4 1 ", "the input ends before the height"},
      // Numbers: overflow stops at the digit that passes the cap; signs and other characters.
      {"P5 99999999999999999999999999 1 255\n", "width 9999999999... is too large"},
      {"P4 2147483648 1\n\x00", "width 2147483648 is too large (at most 2147483647)"},
      {"P4 1 2147483648\n\x00", "height 2147483648 is too large (at most 2147483647)"},
      {"P2 1 1 2555555555555555 7", "maxval 255555... is too large (at most 65535)"},
      {"P5 0x2 1 255\n", "width 0 is followed by 'x', which is neither whitespace nor a comment"},
      {"P2 1 1 +255 1", "maxval must be a decimal number, but it starts with '+'"},
      {"P2 -1 1 255 1", "width must be a decimal number, but it starts with '-'"},
      {"P5 1 1 255\x00\x01"s, "maxval 255 is followed by byte 0x00"},
      {"P2 1 1 255 0x2", "row 1, column 1: 'x' where a sample was expected"},
      {"P2 1 1 255 1.5", "row 1, column 1: '.' where a sample was expected"},
      {"P2 1 1 255 7#c", "row 1, column 1: '#' where a sample was expected"},
      {"P3 1 1 255 1 2 +3", "row 1, column 1: '+' where a blue sample was expected"},
      {"P1 2 1 0#\n1", "row 1, column 2: '#' where a sample was expected"},
      // Samples above maxval, wide and in colour.
      {"P5 1 1 300\n\x01\x2d", "row 1, column 1: sample 301 is above maxval 300"},
      {"P6 2 1 4\n\x01\x02\x03\x01\x02\x05", "row 1, column 2: blue sample 5 is above maxval 4"},
      {"P2 1 1 65535 65536", "row 1, column 1: sample 65536 is above maxval 65535"},
      {"P2 1 2 9 1 " + std::string(1000, '9'), "row 2, column 1: sample 99... is above maxval 9"},
      // Truncated rasters of every kind.
      {"P6 1 2 65535\n\x00\x01\x00\x02\x00\x03\x00\x01\x00"s, "row 2 of 2: premature end"},
      {"P4 9 2\n\x00\x00\x00"s, "row 2 of 2: premature end of input"},
      {"P1 2 2 0 1 0", "row 2 of 2: premature end of input"},
      {"P3 1 1 255 1 2", "the input ends within the first row"},
      {"P4 9 1\n\x00"s, "the input ends within the first row"},
      {"P4 2147483647 1\n\x00"s, "the header announces 2147483647 x 1 pixels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 80));
    std::string message = readError(c.bytes);
    EXPECT_NE(message.find(c.message), std::string::npos) << "have: " << message;
    // Every message names the input it is about.
    EXPECT_EQ(message.rfind("the input: ", 0), 0u) << "have: " << message;
  }
}

// ---------------------------------------------------------------------------------------------
// PAM headers

TEST(PamRead, HeaderVariantsOfThePublishedFormat) {
  const std::string raster = "\x01\x00\x01"s;
  struct Case {
    std::string header;
    TupleType type;
    bool named;
  } cases[] = {
      {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", TupleType::rgb, true},
      // The fields in any order, blanks around them, comments, empty lines and CR LF.
      {"P7\n# made by hand\n\n  MAXVAL\t255 \nDEPTH 3\r\nHEIGHT 1\nWIDTH 1\nENDHDR \n",
       TupleType::rgb, false},
      // Without a TUPLTYPE, three samples are RGB and one is grey.
      {"P7\nWIDTH 3\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n", TupleType::grayscale, false},
      // Several TUPLTYPE lines join with one blank; an empty one names nothing.
      {"P7\nWIDTH 3\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE\nTUPLTYPE BLACKANDWHITE  \nENDHDR\n",
       TupleType::blackAndWhite, true},
      {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE  RGB\nENDHDR\n", TupleType::rgb, true},
      {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 000255\nTUPLTYPE RGB\nENDHDR\n", TupleType::rgb,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(showBytes(c.header));
    TestImage image = readWithLibrary(c.header + raster);
    EXPECT_EQ(image.format, kPam);
    EXPECT_EQ(image.tupleType, c.type);
    EXPECT_EQ(image.tupleTypeNamed, c.named);
    EXPECT_EQ(image.maxval * image.cols * image.rows > 0, true);
  }
  // Every tuple type, 8 and 16 bit, reads back what the library and the fixture wrote, and the
  // library writes the header in its one canonical form.
  for (const TupleTypeFacts& facts : tupleTypeFacts()) {
    for (Sample maxval : {1u, 200u, 65535u}) {
      for (bool named : {true, false}) {
        // Only grey and RGB are what a header without a tuple type means.
        if (!named && facts.type != TupleType::grayscale && facts.type != TupleType::rgb) continue;
        TestImage image = randomPam(facts.type, 9, 3, maxval, maxval + 3);
        image.tupleTypeNamed = named;
        SCOPED_TRACE(std::string(facts.name) + " " + std::to_string(image.maxval));
        std::string written = writeWithLibrary(image);
        EXPECT_EQ(written, encodePnm(image));
        EXPECT_TRUE(samePixels(readWithLibrary(written), image));
      }
    }
  }
}

TEST(PamRead, BadHeadersAndRastersEndWithAMessage) {
  const std::string rgb = "WIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\n";
  const std::string pixels = "\x01\x02\x03\x04\x05\x06";
  struct Case {
    std::string bytes;
    std::string message;
  } cases[] = {
      {"P7 WIDTH 1", "bad PAM header: the magic number P7 is followed by 'W' on its line"},
      {"P7", "bad PAM header: the input ends after the magic number P7, before ENDHDR"},
      {"P7\n" + rgb, "bad PAM header: the input ends before ENDHDR"},
      {"P7\n" + rgb + "TUPLTYPE RGB", "the input ends in a TUPLTYPE line, before ENDHDR"},
      {"P7\n" + rgb + "# a comment", "the input ends inside a comment, before ENDHDR"},
      {"P7\n" + rgb + "ENDHDR", "the input ends after ENDHDR, before ENDHDR"},
      {"P7\n" + rgb + "ENDHDR x\n", "ENDHDR is followed by 'x' on its line"},
      {"P7\n" + rgb + "COLOURS 3\nENDHDR\n", "unknown keyword 'COLOURS'"},
      {"P7\n" + rgb + std::string(40, 'K') + "\n", "unknown keyword 'KKKKKKKKKKKKKKKK...'"},
      // Bytes of the header that a terminal would act on are shown escaped.
      {"P7\nWI\x1b[2JDTH 2\n", "unknown keyword 'WI\\x1b[2JDTH'"},
      {"P7\n" + rgb +
           "TUPLTYPE RG\x1b]0;x\x07"
           "B\nENDHDR\n",
       "TUPLTYPE RG\\x1b]0;x\\x07B with DEPTH 3 is not one"},
      {"P7\nWIDTH 2\nWIDTH 2\n", "a second WIDTH line"},
      {"P7\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n", "no WIDTH line before ENDHDR"},
      {"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nENDHDR\n", "no MAXVAL line before ENDHDR"},
      {"P7\nWIDTH 0\n", "WIDTH 0 is out of range 1..2147483647"},
      {"P7\nWIDTH 2147483648\n", "WIDTH 2147483648 is too large (at most 2147483647)"},
      {"P7\nHEIGHT 99999999999999\n", "HEIGHT 9999999999... is too large (at most 2147483647)"},
      {"P7\nDEPTH 5\n", "DEPTH 5 is too large (at most 4)"},
      {"P7\nMAXVAL 65536\n", "MAXVAL 65536 is too large (at most 65535)"},
      {"P7\nMAXVAL 0\n", "MAXVAL 0 is out of range 1..65535"},
      {"P7\nWIDTH -2\n", "WIDTH must be a decimal number, but it starts with '-'"},
      {"P7\nWIDTH\n", "WIDTH must be a decimal number, but it starts with byte 0x0a"},
      {"P7\nWIDTH 2 3\n", "WIDTH 2 is followed by '3' on its line"},
      {"P7\nWIDTH 2x\n", "WIDTH 2 is followed by 'x' on its line"},
      {"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nENDHDR\n",
       "DEPTH 4 without a TUPLTYPE: a depth of 2 or 4 needs one"},
      {"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n",
       "TUPLTYPE CMYK with DEPTH 4 is not one that tonestretch stretches"},
      {"P7\n" + rgb + "TUPLTYPE RGB_ALPHA\nENDHDR\n",
       "TUPLTYPE RGB_ALPHA with DEPTH 3: RGB_ALPHA has depth 4"},
      {"P7\n" + rgb + "TUPLTYPE RGB\nTUPLTYPE _ALPHA\nENDHDR\n",
       "TUPLTYPE RGB _ALPHA with DEPTH 3"},
      {"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE BLACKANDWHITE\nENDHDR\n",
       "TUPLTYPE BLACKANDWHITE with MAXVAL 255: its samples are 0 and 1, so its MAXVAL is 1"},
      {"P7\n" + rgb + "TUPLTYPE " + std::string(100, 'T') + "\nENDHDR\n",
       "TUPLTYPE " + std::string(64, 'T') + "... with DEPTH 3"},
      // The raster: the size bomb, an early end by row, samples above maxval by channel.
      {"P7\nWIDTH 100000\nHEIGHT 100000\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n" +
           pixels,
       "the header announces 100000 x 100000 pixels, but the input ends within the first row"},
      {"P7\nWIDTH 1073741824\nHEIGHT 1\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n" +
           pixels,
       "the header announces 1073741824 x 1 pixels, but the input ends within the first row"},
      {"P7\nWIDTH 2\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nENDHDR\n" + pixels + "\x01",
       "row 2 of 2: premature end of input"},
      {"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 5\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
       "\x01\x02\x03\x04\x01\x02\x03\x06",
       "row 1, column 2: alpha sample 6 is above maxval 5"},
      {"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 300\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n"
       "\x00\x01\x00\x02\x01\x2d\x00\x00"s,
       "row 1, column 2: sample 301 is above maxval 300"},
      {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 9\nENDHDR\n\x01\x0a\x01",
       "row 1, column 1: green sample 10 is above maxval 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(showBytes(c.bytes.substr(0, 100)));
    std::string message = readError(c.bytes);
    EXPECT_NE(message.find(c.message), std::string::npos) << "have: " << message;
    EXPECT_EQ(message.rfind("the input: ", 0), 0u) << "have: " << message;
  }
}

// ---------------------------------------------------------------------------------------------
// Plain rasters against a reader of the test's own, which takes one byte at a time: the library
// takes whole blocks of text at once and leaves everything unusual to its byte-by-byte reader,
// so both must agree on every input, whatever the block boundaries cut.

struct PlainOutcome {
  std::vector<Sample> samples;
  std::string message;  // "" when the raster reads
};

std::string describeRasterByte(unsigned char c) {
  char text[16];
  if (c >= 0x21 && c <= 0x7e) {
    std::snprintf(text, sizeof text, "'%c'", c);
  } else {
    std::snprintf(text, sizeof text, "byte 0x%02x", c);
  }
  return text;
}

// Reads the plain raster that starts at bytes[pos] as the published format and the library's
// messages describe it.
PlainOutcome modelPlainRaster(const std::string& bytes, std::size_t pos, const TestImage& header,
                              const std::string& name) {
  auto isSpace = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  auto isDigitByte = [](unsigned char c) { return c >= '0' && c <= '9'; };
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const int channels = isColorCode(header.format) ? 3 : 1;
  const char* const channelNames[3] = {"red ", "green ", "blue "};
  PlainOutcome outcome;
  // The header ends with its whitespace and comments, then the input must hold a first row.
  while (pos < bytes.size() && (isSpace(at(pos)) || at(pos) == '#')) {
    if (at(pos) == '#') {
      while (pos < bytes.size() && at(pos) != '\n' && at(pos) != '\r') ++pos;
    }
    if (pos < bytes.size()) ++pos;
  }
  if (bytes.size() - pos < 2 * static_cast<std::size_t>(header.cols * channels) - 1) {
    outcome.message = name + ": the header announces " + std::to_string(header.cols) + " x " +
                      std::to_string(header.rows) +
                      " pixels, but the input ends within the first row";
    return outcome;
  }
  for (int r = 0; r < header.rows; ++r) {
    for (int i = 0; i < header.cols * channels; ++i) {
      std::string where = name + ": row " + std::to_string(r + 1) + ", column " +
                          std::to_string(i / channels + 1) + ": ";
      std::string channel = channels == 3 ? channelNames[i % 3] : "";
      while (pos < bytes.size() && isSpace(at(pos))) ++pos;
      if (pos == bytes.size()) {
        outcome.message = name + ": row " + std::to_string(r + 1) + " of " +
                          std::to_string(header.rows) + ": premature end of input";
        return outcome;
      }
      if (!isDigitByte(at(pos))) {
        outcome.message =
            where + describeRasterByte(at(pos)) + " where a " + channel + "sample was expected";
        return outcome;
      }
      std::uint64_t value = 0;
      while (pos < bytes.size() && isDigitByte(at(pos))) {
        value = value * 10 + (at(pos++) - '0');
        if (value > header.maxval) {
          bool more = pos < bytes.size() && isDigitByte(at(pos));
          outcome.message = where + channel + "sample " + std::to_string(value) +
                            (more ? "..." : "") + " is above maxval " +
                            std::to_string(header.maxval);
          return outcome;
        }
      }
      if (pos < bytes.size() && !isSpace(at(pos))) {
        outcome.message =
            where + describeRasterByte(at(pos)) + " where a " + channel + "sample was expected";
        return outcome;
      }
      outcome.samples.push_back(static_cast<Sample>(value));
    }
  }
  return outcome;
}

std::vector<Sample> samplesOf(const TestImage& image) {
  std::vector<Sample> samples;
  for (const Pixel& p : image.pixels) {
    if (isColorCode(image.format)) {
      samples.insert(samples.end(), {p.red, p.green, p.blue});
    } else {
      samples.push_back(p.blue);
    }
  }
  return samples;
}

std::string plainHeader(const TestImage& image) {
  return std::string(isColorCode(image.format) ? "P3" : "P2") + "\n" + std::to_string(image.cols) +
         " " + std::to_string(image.rows) + "\n" + std::to_string(image.maxval) + "\n";
}

// Reads bytes (a plain header, then a raster) from memory and expects what the model reads.
void expectReadAsModel(const std::string& bytes, const TestImage& header) {
  PlainOutcome expected = modelPlainRaster(bytes, plainHeader(header).size(), header, "the input");
  std::string message = readError(bytes);
  ASSERT_EQ(message, expected.message) << showBytes(bytes);
  if (message.empty()) {
    ASSERT_EQ(samplesOf(readWithLibrary(bytes)), expected.samples) << showBytes(bytes);
  }
}

// Text that stops the block parsing, each placed at every offset of the raster: numbers of
// every length, with leading zeros past the longest sample, just above maxval, every
// whitespace byte, and bytes that are neither.
TEST(PnmPlainRead, TextAtEveryOffsetReadsAsOneByteAtATime) {
  const std::vector<std::string> tails = {
      "7",
      "42",
      "255",
      "256",
      "1000",
      "9999",
      "10000",
      "65535",
      "65536",
      "0255",
      "00255",
      "000000255",
      "0000000007",
      "99999999",
      "100000000",
      "4294967296",
      "12\t34",
      "12\r\n34",
      "12\v34",
      "12\f34",
      "12  \n 34",
      "12x",
      "12#",
      "12-3",
      "1/2",
      "1:2",
      std::string("12\0", 3),
      "12\x80",
      "12\xb5",
      "\xb5",
      "#",
      " ",
      std::string(70, ' '),
      "1 2 3 4 5 6 7 8 9",
  };
  for (const KernelPath& path : kernelPaths()) {
    KernelsForced forced(path);
    SCOPED_TRACE(path.name);
    for (Sample maxval : {255u, 9999u, 10000u, 65535u}) {
      for (FormatCode format : {kPlainPgm, kPlainPpm}) {
        TestImage header{format, 30, 2, maxval, {}};
        int samples = header.cols * header.rows * (format == kPlainPpm ? 3 : 1);
        for (const std::string& tail : tails) {
          for (std::size_t offset = 0; offset < 100; ++offset) {
            // Numbers of one and two digits fill exactly offset bytes before the tail.
            std::string raster = offset % 2 == 0 ? "" : "11 ";
            while (raster.size() < offset) raster += "5 ";
            raster = raster.substr(0, offset);
            std::string bytes = plainHeader(header) + raster + tail;
            SCOPED_TRACE("maxval " + std::to_string(maxval) + " offset " + std::to_string(offset));
            // The input ends right after the tail, or goes on with enough samples.
            expectReadAsModel(bytes, header);
            for (int k = 0; k < samples; ++k) bytes += k % 3 == 0 ? " 3" : " 10";
            expectReadAsModel(bytes, header);
            if (HasFailure()) return;
          }
        }
      }
    }
  }
}

// The digits of a plain PBM image, read as digit rows in blocks or one by one, or the message
// the reading ends with.
std::string readDigitRows(const std::string& bytes) {
  ErrorsThrow errorsThrow;
  TessStream* stream = tessOpenMemory(bytes.data(), bytes.size());
  std::string digits;
  try {
    const RowLayout layout = chooseRowLayout(tessReadImageHeader(stream));
    std::vector<std::uint8_t> scratch(layout.bytes);
    for (int r = 0; r < layout.image.rows; ++r) {
      const std::uint8_t* row = tessReadLayoutRow(stream, scratch.data(), layout);
      digits.append(reinterpret_cast<const char*>(row), scratch.size());
    }
  } catch (const RunEnded& e) {
    digits = e.what();
  }
  tessClose(stream);
  return digits;
}

// What the reader of samples makes of the same image, in the same form.
std::string readBitSamples(const std::string& bytes) {
  std::string message = readError(bytes);
  if (!message.empty()) return message;
  std::string digits;
  for (const Pixel& p : readWithLibrary(bytes).pixels) digits += p.blue == 0 ? '1' : '0';
  return digits;
}

// Plain PBM rows are taken 64 bytes at a time where the block holds only digits and whitespace;
// every byte of the raster changed to bytes of every class must read as the reader of samples
// reads it, with the same message.
TEST(PnmPlainRead, DigitRowsReadAsTheSamplesWhateverTheBytes) {
  std::mt19937 rng(9);
  const TestImage image = randomImage(kPlainPbm, 150, 3, 1, 4);
  std::string original = "P1\n150 3\n";
  for (const Pixel& p : image.pixels) {
    original += p.blue == 0 ? '1' : '0';
    if (rng() % 23 == 0) original += rng() % 2 ? "\n" : " \t";
  }
  ASSERT_EQ(readDigitRows(original), readBitSamples(original));
  const std::string replacements = std::string("01 \n\r2#x\x80\xb0\0", 11);
  for (std::size_t pos = 9; pos < original.size(); ++pos) {
    for (char replacement : replacements) {
      std::string mutant = original;
      mutant[pos] = replacement;
      ASSERT_EQ(readDigitRows(mutant), readBitSamples(mutant)) << showBytes(mutant);
    }
    ASSERT_EQ(readDigitRows(original.substr(0, pos)), readBitSamples(original.substr(0, pos)));
  }
}

// Every byte of the raster of larger images replaced by bytes of every class: the block parser
// must hand over to the byte-by-byte reader wherever the replacement lands.
TEST(PnmPlainRead, EveryChangedRasterByteReadsAsOneByteAtATime) {
  for (const KernelPath& path : kernelPaths()) {
    KernelsForced forced(path);
    SCOPED_TRACE(path.name);
    const std::string replacements = std::string("09 \t\n\v\f\r#x/:\x80\xb0\xff\0", 17);
    for (Sample maxval : {255u, 10000u, 65535u}) {
      for (FormatCode format : {kPlainPgm, kPlainPpm}) {
        TestImage image = randomImage(format, format == kPlainPpm ? 12 : 40, 3, maxval, maxval);
        std::string header = plainHeader(image);
        std::string original = header;
        std::mt19937 rng(maxval);
        for (Sample v : samplesOf(image)) {
          original += std::to_string(v) + (rng() % 8 == 0 ? "\r\n" : rng() % 9 == 0 ? "\t" : " ");
        }
        ASSERT_EQ(samplesOf(readWithLibrary(original)), samplesOf(image));
        for (std::size_t pos = header.size(); pos < original.size(); ++pos) {
          for (char replacement : replacements) {
            std::string mutant = original;
            mutant[pos] = replacement;
            expectReadAsModel(mutant, image);
            if (HasFailure()) return;
          }
        }
      }
    }
  }
}

// A file read through the stream's window, with the image shifted byte by byte against the
// window's boundaries, in both passes of a run.
TEST(PnmPlainRead, NumbersAcrossTheWindowOfAFileReadBack) {
  std::string dir = makeTempDir();
  TestImage image = randomImage(kPlainPgm, 20000, 8, 65535, 17);
  std::mt19937 rng(3);
  std::string raster;
  const char* const separators[] = {" ", " ", " ", "\n", "\t", "\r\n", "  ", "\v", "\f"};
  for (Sample v : samplesOf(image)) {
    raster += (rng() % 16 == 0 ? "00" : "") + std::to_string(v) + separators[rng() % 9];
  }
  for (int shift = 0; shift < 12; ++shift) {
    SCOPED_TRACE("shift " + std::to_string(shift));
    std::string path = dir + "/shifted.pgm";
    writeFile(path, "P2\n#" + std::string(static_cast<std::size_t>(shift), 'c') + "\n" +
                        plainHeader(image).substr(3) + raster);
    ErrorsThrow errorsThrow;
    TessStream* stream = tessOpenSeekable(path.c_str());
    const ImageHeader header = tessReadImageHeader(stream);
    const auto cols = static_cast<std::size_t>(header.cols);
    std::uint64_t rasterStart = tessTell(stream);
    for (int pass = 0; pass < 2; ++pass) {
      tessSeek(stream, rasterStart);
      std::vector<Sample> samples(cols * static_cast<std::size_t>(header.rows)), row(cols);
      for (int r = 0; r < header.rows; ++r) {
        tessReadSamples(stream, row.data(), header);
        std::copy(
            row.begin(), row.end(),
            samples.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(r) * cols));
      }
      EXPECT_EQ(samples, samplesOf(image)) << "pass " << pass;
    }
    tessClose(stream);
    ::unlink(path.c_str());
  }
  ::rmdir(dir.c_str());
}

// The plain text as the published format's line rule makes it: each sample after a blank, or
// after a line feed where the blank would carry the line past seventy characters; a line feed
// after each row.
std::string referencePlainRow(const std::vector<Sample>& samples) {
  std::string text;
  std::size_t lineLength = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::string digits = std::to_string(samples[i]);
    if (i > 0) {
      bool wrap = lineLength + 1 + digits.size() > 70;
      text += wrap ? '\n' : ' ';
      lineLength = wrap ? 0 : lineLength + 1;
    }
    text += digits;
    lineLength += digits.size();
  }
  return text + "\n";
}

// Rows long enough to take several runs of the output buffer, with samples of every length,
// so that the line breaks fall on a run's first and last bytes too.
TEST(PnmWrite, PlainRowsBreakTheirLinesAsTheLineRuleSays) {
  for (Sample maxval : {1u, 9u, 255u, 65535u}) {
    for (int cols : {1, 17, 70, 300000}) {
      std::mt19937 rng(static_cast<std::uint32_t>(cols) + maxval);
      std::vector<Sample> samples(static_cast<std::size_t>(cols));
      for (Sample& v : samples) {
        // Lengths of one to five digits alike, not mostly five.
        Sample top = std::min<Sample>(maxval, static_cast<Sample>(std::pow(10, rng() % 5 + 1)) - 1);
        v = static_cast<Sample>(rng() % (top + 1));
      }
      std::string written;
      TessOutput* out = tessOpenMemoryOutput(&written);
      const ImageHeader header{cols, 1, maxval, kPlainPgm};
      tessWriteSamples(out, samples.data(), header, 0);
      tessWriteSamples(out, samples.data(), header, 0);
      tessCloseMemoryOutput(out);
      ASSERT_EQ(written, referencePlainRow(samples) + referencePlainRow(samples))
          << "maxval " << maxval << " cols " << cols;
    }
  }
}

}  // namespace
