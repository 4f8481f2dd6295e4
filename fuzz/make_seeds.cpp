// Writes the seed corpora of the fuzz targets into DIR/read, DIR/run, DIR/options, DIR/levels,
// DIR/streams and DIR/histograms: small valid images of every format and maxval class, PAM of every
// tuple type, the header variants of the published format, command lines of every option spelling,
// levels files good and bad, and streams of images of one kind under every mode of levels across
// frames, and histogram files good and bad. Generated, so that no binary file is kept.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_harness.h"
#include "tests/mutations.h"
#include "tests/pnm_fixture.h"

namespace {

using namespace std::string_literals;

std::vector<std::string> makeSeedImages() {
  std::vector<std::string> images = makeSweepImages();
  std::uint32_t seed = 1;
  for (FormatCode format : {kPlainPbm, kPlainPgm, kPlainPpm, kRawPbm, kRawPgm, kRawPpm}) {
    for (Sample maxval : {1u, 100u, 255u, 256u, 65535u}) {
      if (isBitmapCode(format) && maxval != 1) continue;
      for (int cols : {1, 9, 17}) {
        ++seed;
        images.push_back(encodePnm(randomImage(format, cols, 3, maxval, seed, seed % 2 == 0)));
      }
    }
  }
  for (const TupleTypeFacts& facts : tupleTypeFacts()) {
    for (Sample maxval : {1u, 255u, 65535u}) {
      ++seed;
      images.push_back(encodePnm(randomPam(facts.type, 9, 3, maxval, seed, seed % 2 == 0)));
    }
  }
  for (const char* text : {"P2 1 1 255#c\n7", "P2#c\r3 1 4 0 2 4", "P5\n2 1\n255\n#\n",
                           "P5\r\n2 1\r\n255\r\n\x01", "P1\n4 1\n0101", "P4 3 2\n\xbf\x5f",
                           "P5 1 1 65535\n\x01\x02", "P2 1 1 255 0000000000001"}) {
    images.push_back(text);
  }
  return images;
}

std::vector<std::vector<std::string>> makeSeedCommandLines() {
  return {
      {},
      {"-bpercent", "10", "-wpercent=5", "in.pgm"},
      {"--keephues", "-brightmax", "-"},
      {"-perchannel", "-keephues"},
      {"-perch", "-verbose", "-all", "in.pam"},
      {"-bvalue", "1", "-wvalue", "4294967295"},
      {"-bpercent", "100", "-wpercent", "0", "--", "-file"},
      {"-keep", "-bper=3.5e0", "a", "b"},
      {"-wpercent", "-0.5"},
      {"-bpercent", "1e39"},
      {"-bvalue", "4294967296"},
      {"-nosuch"},
      {"-b", "1"},
      {"-keephues=1"},
      {"-report", "r.jsonl", "-all", "-smooth=12", "-maxstep", "4"},
      {"-levels", "l.jsonl", "-perchannel", "-report=-"},
      {"-measure", "-lev", "l", "-joint"},
      {"-joint", "-smooth", "1001", "-maxstep", "65536"},
      {"-all", "-maxstep", "3", "-cut", "65535", "-output", "o.pgm", "-progress"},
      {"-all", "-cut=65536", "-maxstep", "0", "-o", "x"},
      {"-cut", "5", "-measure", "-output", "o", "-prog"},
      {"-all", "-maxstep", "4", "-cut", "40", "-progress"},
      {"-cut", "65536", "-maxstep", "1"},
      {"-autostretch", "-bm", "1e-3", "-wsigma=nan", "-midtones", "0x1p-2"},
      {"-targetmedian", "1", "-bsigma", "-0", "-wmad", "1001", "-au"},
      // Which pixels count and where they go: valid, edge and invalid values, and conflicts.
      {"-ignore", "0", "-ignore=1-9", "-ignore", "10,20,30", "-region", "10%,0,50%,100%"},
      {"-ignore", "65535-65535", "-ignore", "65536", "-ignore", "9-1", "-ignore", "1,2"},
      {"-ignore", "", "-ignore", "1,2,3,4", "-ignore", "-", "-ignore", "01-"},
      {"-region", "0,0,2147483647,2147483648", "-region", "101%,0,0,0"},
      {"-region", "1,2,3", "-region", "%,1,1,1", "-region", "1,2,3,4,", "-reg", "5"},
      {"-mask", "-", "-mask", "m.pbm", "in.pgm", "-all"},
      {"-mask", "-", "-"},
      {"-outrange", "0,65535", "-outmaxval", "65535", "-outra", "3,3", "-outrange=4,2"},
      {"-outrange", "1,256", "-outmaxval", "255", "-outm", "0", "-outmaxval", "65536"},
      {"-outrange", "0,65536", "-outrange", ",1", "-outrange", "1,2,3", "-outmaxval=1"},
      // The statistics and the midtones: each rule against the others of its end.
      {"-bmad", "1000", "-wmad", "0", "-midtones", "1e-300", "-bpercent", "1"},
      {"-bsigma", "1000.0000001", "-wsigma", "inf", "-bvalue", "3", "-wvalue", "4"},
      {"-midtones", "0.5", "-targetmedian", "0.999999", "-levels", "l", "-autos"},
      {"-autostretch", "-wpercent", "1", "-midtones", "0.3", "-bsig", "2"},
      {"-autostretch", "-wmad", "3", "-targetmedian", "0", "-levels", "l"},
      // The histograms: -merge alone, -fromhist against the levels across frames.
      {"-merge", "-output", "o", "-quiet", "h.jsonl"},
      {"-merge", "-ignore", "0", "-all", "-histogram", "-"},
      // A finding: -merge took -ignore, the one repeatable option, and dropped it.
      {"-merge", "-ignore", "0"},
      {"-fromhist", "h", "-all", "-smooth", "1", "-histogram", "h2", "-joint", "-levels", "l"},
      {"-histogram", "-", "-fromhist=h", "-maxstep", "2", "-all"},
  };
}

// Levels files: reports as -report writes them, hand-written ones, and each kind of fault, each
// after the byte that picks the images asked and the facts of the fit check.
std::vector<std::string> makeSeedLevelsFiles() {
  const std::string report =
      R"({"image":1,"format":"P7","width":3,"height":2,"maxval":65535,"tupltype":"RGB_ALPHA",)"
      R"("pixels":6,"black":[10,11,12],"white":[60000,60001,60002],"to_black":[0,1,2],)"
      R"("to_white":[5000000000,3,4]})"
      "\n"
      R"({"image":2,"format":"P5","width":3,"height":2,"maxval":255,"pixels":6,"black":12,)"
      R"("white":240,"raw_black":3,"raw_white":250})"
      "\n";
  const std::vector<std::pair<char, std::string>> files = {
      {'\x03', R"({"black":12,"white":240})"},
      {'\x31', report},
      {'\x02', report + R"({"image":3,"format":"P7","tupltype":null,"black":0,"white":1})"},
      {'\x05', "\n \t\r\n{\"white\":[1,2,3],\"black\":4294967295}\r\n\n{\"black\":0,\"white\":0}"},
      {'\x01', R"({"x":-1.5e300,"y":[null,true,"s\u00e9"],"z":{"black":[]},"black":0,"white":1})"},
      {'\x00', ""},
      {'\x00', R"({"black":1})"},
      {'\x00', R"({"black":1,"black":2,"white":3})"},
      {'\x00', R"({"black":-1,"white":1e400})"},
      {'\x00', R"({"black":[1,2],"white":[[1,2,3]]})"},
      {'\x00',
       R"({"black":1,"white":2,"d":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]})"},
      {'\x01', "[1,2,3]\n5\n\"black\""},
      {'\x0f', "{\"black\":1,\"white\":2}\n{\"black\":3,\"white\":4}\n"},
      {'\x22', "{\"black\":[1,2,3],\"white\":4294967295,\"maxval\":1}\n{\"maxval\":0}"},
      {'\x31',
       R"({"black":[1,2,3],"white":9,"median":[4,5,6],"mad":[0,1,2],"midtones":[0.25,0.5,1e-300]})"},
      {'\x00', R"({"black":1,"white":2,"midtones":[0.5,1,0.5]})"},
      {'\x00', R"({"black":1,"white":2,"midtones":0.5,"midtones":-0.0})"},
  };
  std::vector<std::string> seeds;
  for (const auto& [mix, file] : files) seeds.push_back(mix + file);
  return seeds;
}

// Streams of two to four small images of one kind, each after the two bytes that pick the options
// across frames and their N or D and the two that pick the other options, in turn through every
// mode of the target.
std::vector<std::string> makeSeedStreams() {
  std::vector<std::vector<TestImage>> kinds;
  std::uint32_t seed = 500;
  for (FormatCode format : {kRawPgm, kRawPpm, kPlainPgm, kPlainPpm, kRawPbm, kPlainPbm}) {
    for (Sample maxval : {1u, 255u, 1000u}) {
      if (isBitmapCode(format) != (maxval == 1)) continue;
      std::vector<TestImage> frames;
      for (int i = 0; i < 2 + static_cast<int>(seed % 3); ++i) {
        frames.push_back(randomImage(format, 3 + i, 2, maxval, ++seed, i % 2 == 0));
      }
      kinds.push_back(frames);
    }
  }
  kinds.push_back({randomPam(TupleType::rgbAlpha, 3, 2, 255, ++seed, false),
                   randomPam(TupleType::rgbAlpha, 2, 2, 255, ++seed, true)});
  kinds.push_back(
      {randomImage(kRawPgm, 2, 2, 65535, ++seed), randomImage(kRawPgm, 3, 1, 65535, ++seed)});
  // Findings: a grey image then a colour one under -joint -perchannel, once added into joint
  // tables that the grey image had set up for one channel; and one of a larger maxval.
  std::vector<std::string> seeds = {
      "\x31\x00\x00\x00P5\n1 1\n255\n\x10P6\n1 1\n255\n\x01\x02\x03"s,
      "\x30\x00\x00\x00P5 1 1 255\n\x10P5 1 1 65535\n\x01\x02"s,
      "\x31\x00\x00\x00P1 2 1 01\nP3 1 1 1 1 0 1\n"s,
  };
  int turn = 0;
  for (const std::vector<TestImage>& frames : kinds) {
    for (int mode = 0; mode < 6; ++mode) {
      // Bits 0 and 1 -perchannel and -keephues, 2 and 3 the percentiles, 4 to 6 the mode.
      const int options = (turn % 4) | ((turn / 4 % 4) << 2) | (mode << 4);
      const int amount = (turn * 37) % 256;
      // Bits 0 to 2 which pixels count, 3 to 5 the output, 6 and 7 the statistics; then
      // -histogram and the values of each, every group in turn, and every other stream only
      // options that change nothing (-region of the whole image, -ignore 65535, a mask of every
      // pixel; -outrange 0,MAXVAL, -outmaxval MAXVAL, -midtones 0.5).
      constexpr int kNeutral[4] = {0, 1, 3, 5};
      const int extras = turn % 2 != 0
                             ? kNeutral[turn / 2 % 4] | (kNeutral[turn / 8 % 4] << 3)
                             : (turn / 2 % 8) | ((turn / 3 % 8) << 3) | ((turn / 5 % 4) << 6);
      const int values = (turn * 53) % 256;
      ++turn;
      std::string bytes = {static_cast<char>(options), static_cast<char>(amount),
                           static_cast<char>(extras), static_cast<char>(values)};
      for (const TestImage& frame : frames) bytes += encodePnm(frame);
      seeds.push_back(bytes);
    }
  }
  return seeds;
}

// Histogram files and streams for the histograms target, each after the byte that picks the mode
// and the option mix: lines of the counts of real images (grey, and each channel of a colour
// one), merges of several, counts and sums at 2^64 - 1 and past it, each kind of malformed line,
// and streams of images whose -histogram lines the target writes itself.
std::string histogramLineOf(const TestImage& image, bool perchannel, std::uint64_t images = 1) {
  const int channels = perchannel ? 3 : 1;
  std::string bins;
  for (int c = 0; c < channels; ++c) {
    std::vector<std::uint64_t> counts(std::size_t{image.maxval} + 1);
    for (const Pixel& pixel : image.pixels) {
      ++counts[perchannel ? (c == 0 ? pixel.red : c == 1 ? pixel.green : pixel.blue) : pixel.blue];
    }
    std::string pairs;
    for (std::size_t v = 0; v < counts.size(); ++v) {
      if (counts[v] == 0) continue;
      pairs +=
          (pairs.empty() ? "[" : ",[") + std::to_string(v) + "," + std::to_string(counts[v]) + "]";
    }
    bins += (c > 0 ? ",[" : "[") + pairs + "]";
  }
  if (perchannel) bins = "[" + bins + "]";
  return "{\"images\":" + std::to_string(images) + ",\"maxval\":" + std::to_string(image.maxval) +
         ",\"basis\":\"" + (perchannel ? "perchannel" : "grey") +
         "\",\"pixels\":" + std::to_string(image.pixels.size()) + ",\"bins\":" + bins + "}\n";
}

std::vector<std::string> makeSeedHistograms() {
  constexpr char kStream = '\x80';
  const std::string grey = histogramLineOf(randomImage(kRawPgm, 5, 3, 255, 901), false);
  const std::string grey2 = histogramLineOf(randomImage(kPlainPgm, 4, 4, 255, 902), false, 3);
  const std::string deep = histogramLineOf(randomImage(kRawPgm, 6, 2, 65535, 903), false);
  const std::string colour = histogramLineOf(randomImage(kRawPpm, 3, 3, 1000, 904), true);
  const std::string colour2 = histogramLineOf(randomImage(kPlainPpm, 2, 5, 1000, 905), true);
  const std::string max = "18446744073709551615";
  const std::string head = R"({"images":1,"maxval":255,"basis":"grey",)";
  const std::vector<std::pair<char, std::string>> files = {
      {'\x00', grey},
      {'\x01', colour},
      {'\x02', grey + grey2 + "\n \t\r\n" + grey},
      {'\x05', colour + colour2 + colour},
      {'\x06', deep + deep},
      {'\x03',
       R"({"images":1,"maxval":255,"basis":"grey","pixels":12,"bins":[[3,2],[40,9],[250,1]]})"},
      {'\x04',
       " {\"images\" : 2 ,\"maxval\":1,\"basis\":\"brightmax\",\"pixels\":0,\"bins\":[ ]}\r\n"},
      {'\x07',
       R"({"images":1,"maxval":9,"basis":"brightness","ignore":["0","1-3","\u0000\"\\\u00ff"],"pixels":1,"bins":[[9,1]]})"},
      {'\x00', R"({"images":1,"maxval":1,"basis":"grey","pixels":)" + max + R"(,"bins":[[0,)" +
                   max + "]]}\n" +
                   R"({"images":1,"maxval":1,"basis":"grey","pixels":1,"bins":[[1,1]]})"},
      {'\x00', "{\"images\":" + max +
                   R"(,"maxval":1,"basis":"grey","pixels":0,"bins":[]})"
                   "\n"
                   R"({"images":1,"maxval":1,"basis":"grey","pixels":0,"bins":[]})"},
      {'\x00', head + R"("pixels":18446744073709551616,"bins":[]})"},
      {'\x00', head + R"("pixels":2,"bins":[[0,18446744073709551615],[1,3]]})"},
      {'\x00', ""},
      {'\x00', " \n\t\r\n"},
      {'\x00', grey + R"({"images":1,"maxval":256,"basis":"grey","pixels":0,"bins":[]})"},
      {'\x01', colour + R"({"images":1,"maxval":1000,"basis":"brightness","pixels":0,"bins":[]})"},
      {'\x00', R"({"images":0,"maxval":0,"basis":"grey","pixels":0,"bins":[]})"},
      {'\x00', R"({"images":1,"maxval":65536,"basis":"gray","pixels":0,"bins":[]})"},
      {'\x00', R"({"maxval":1,"images":1,"basis":"grey","pixels":0,"bins":[]})"},
      {'\x00', head + R"("pixels":3,"bins":[[5,1],[4,1],[300,1]]})"},
      {'\x00', head + R"("pixels":1,"bins":[[5,0],[6,1]],"extra":1})"},
      {'\x00', head + R"("pixels":1.0,"bins":[[-0,01]]} x)"},
      {'\x00', "\xef\xbb\xbf" + grey},
      {'\x00', head + "\"pixels\":1,\"bins\":[[1,1]]}\0\n"s},
      {'\x00', R"({"images":1,"maxval":9,"basis":"grey","ignore":[],"pixels":0,"bins":[]})"},
      {'\x00',
       "{\"images\":1,\"maxval\":9,\"basis\":\"grey\",\"ignore\":[\"\xc3\xa9\",\"\\u00e9\","
       "\"\\u0100\"],\"pixels\":0,\"bins\":[]}"},
      {'\x00',
       R"({"images":1,"maxval":9,"basis":"grey","ignore":["0","0","0","0","0","0","0","0","0","0","0","0","0","0","0","0","0"],"pixels":0,"bins":[]})"},
      {'\x00', R"({"images":1,"maxval":9,"basis":"grey","ignore":["0"],"pixels":0,"bins":[]})"
               "\n"
               R"({"images":1,"maxval":9,"basis":"grey","ignore":["1"],"pixels":0,"bins":[]})"},
      {'\x00',
       R"({"images":1,"maxval":1,"basis":"perchannel","pixels":1,"bins":[[[0,1]],[[1,1]],[[2,1]]]})"},
      // Findings: a spec written as UTF-8 was read as its bytes, so that its merge said another
      // spec; and bytes that are not UTF-8 were taken.
      {'\x00',
       "{\"images\":1,\"maxval\":9,\"basis\":\"grey\",\"ignore\":[\"\xc3\xa9\"],\"pixels\":0,"
       "\"bins\":[]}"},
      {'\x00',
       "{\"images\":1,\"maxval\":9,\"basis\":\"grey\",\"ignore\":[\"\xff\"],\"pixels\":0,"
       "\"bins\":[]}"},
      {'\x00', "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"},
      {'\x00', "{\"images\":1,\"maxval\":1,\"basis\":\"grey\",\"pixels\":1,\"bins\":[[0,1]" +
                   std::string(200, ' ') + "]}"},
  };
  std::vector<std::string> seeds;
  for (const auto& [mix, file] : files) seeds.push_back(mix + file);
  std::uint32_t seed = 950;
  const std::vector<std::vector<TestImage>> streams = {
      {randomImage(kRawPgm, 3, 2, 255, ++seed), randomImage(kPlainPgm, 2, 2, 255, ++seed)},
      {randomImage(kRawPpm, 3, 2, 255, ++seed), randomImage(kRawPpm, 1, 3, 255, ++seed),
       randomImage(kPlainPpm, 2, 2, 255, ++seed)},
      {randomImage(kRawPgm, 4, 1, 65535, ++seed)},
      {randomImage(kRawPbm, 9, 2, 1, ++seed), randomImage(kPlainPbm, 3, 1, 1, ++seed)},
      {randomPam(TupleType::rgbAlpha, 3, 2, 255, ++seed, false),
       randomPam(TupleType::rgbAlpha, 2, 2, 255, ++seed, true)},
      {randomImage(kRawPgm, 2, 2, 255, ++seed), randomImage(kRawPpm, 2, 2, 255, ++seed)},
      {randomImage(kRawPgm, 2, 2, 255, ++seed), randomImage(kRawPgm, 2, 2, 1000, ++seed)},
  };
  int mix = 0;
  for (const std::vector<TestImage>& frames : streams) {
    for (int turn = 0; turn < 4; ++turn) {
      std::string bytes(1, static_cast<char>(kStream | (mix++ % 8)));
      for (const TestImage& frame : frames) bytes += encodePnm(frame);
      seeds.push_back(bytes);
    }
  }
  return seeds;
}

void writeSeed(const std::filesystem::path& dir, std::size_t index, const std::string& bytes) {
  std::ofstream(dir / ("seed-" + std::to_string(index)), std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_seeds DIR\n";
    return 2;
  }
  std::filesystem::path root = argv[1];
  for (const char* target : {"read", "run", "options", "levels", "streams", "histograms"}) {
    std::filesystem::remove_all(root / target);
    std::filesystem::create_directories(root / target);
  }
  std::vector<std::string> images = makeSeedImages();
  for (std::size_t i = 0; i < images.size(); ++i) {
    writeSeed(root / "read", i, images[i]);
    // The run target's first byte picks an option mix; each image gets one in turn.
    writeSeed(root / "run", i, std::string(1, static_cast<char>(i % kOptionMixes)) + images[i]);
  }
  std::vector<std::vector<std::string>> lines = makeSeedCommandLines();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string bytes;
    for (const std::string& arg : lines[i]) bytes += arg + '\0';
    writeSeed(root / "options", i, bytes);
  }
  std::vector<std::string> levels = makeSeedLevelsFiles();
  for (std::size_t i = 0; i < levels.size(); ++i) writeSeed(root / "levels", i, levels[i]);
  std::vector<std::string> streams = makeSeedStreams();
  for (std::size_t i = 0; i < streams.size(); ++i) writeSeed(root / "streams", i, streams[i]);
  std::vector<std::string> histograms = makeSeedHistograms();
  for (std::size_t i = 0; i < histograms.size(); ++i) {
    writeSeed(root / "histograms", i, histograms[i]);
  }
  std::cout << "wrote " << images.size() << " image seeds, " << lines.size() << " command lines, "
            << levels.size() << " levels files, " << streams.size() << " streams and "
            << histograms.size() << " histogram files and streams under " << root << "\n";
  return 0;
}
