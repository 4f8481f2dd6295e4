// Tests of the tonestretch binary: inputs, messages, and its output against a model of the
// stretch written here as plainly as possible.

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "library_harness.h"
#include "mutations.h"
#include "pnm_fixture.h"
#include "run_program.h"

namespace {

using namespace std::string_literals;

struct Settings {
  std::vector<std::string> args;
  bool bvalueGiven = false, wvalueGiven = false, keephues = false, brightmax = false,
       perchannel = false;
  std::uint64_t bvalue = 0, wvalue = 0;
  double bpercent = 2.0, wpercent = 1.0;
};

std::uint64_t modelBrightness(const Pixel& p, bool color, bool brightmax) {
  if (!color) return p.blue;
  if (brightmax) return std::max({p.red, p.green, p.blue});
  double sum = static_cast<double>(p.red) * 0.2989;
  sum = sum + static_cast<double>(p.green) * 0.5866;
  sum = sum + static_cast<double>(p.blue) * 0.1145;
  return static_cast<std::uint64_t>(sum);
}

std::vector<std::uint64_t> modelMap(std::uint64_t black, std::uint64_t white,
                                    std::uint64_t maxval) {
  std::vector<std::uint64_t> map(static_cast<std::size_t>(maxval) + 1);
  for (std::size_t i = 0; i <= maxval; ++i) {
    if (i < black) {
      map[i] = 0;
    } else if (i > white) {
      map[i] = maxval;
    } else if (white == black) {
      map[i] = i;
    } else {
      map[i] = std::min(maxval, (maxval / 2 + (i - black) * maxval) / (white - black));
    }
  }
  return map;
}

// The black and white value found in the histogram of the values, as the settings say.
void modelLevels(const std::vector<std::uint64_t>& values, std::uint64_t maxval, const Settings& s,
                 std::uint64_t* black, std::uint64_t* white) {
  std::vector<std::uint64_t> hist(static_cast<std::size_t>(maxval) + 1, 0);
  for (std::uint64_t v : values) ++hist[static_cast<std::size_t>(v)];
  std::uint64_t total = values.size();
  if (s.bvalueGiven) {
    *black = s.bvalue;
  } else {
    auto count = static_cast<std::uint64_t>(static_cast<double>(total) * s.bpercent / 100.0);
    std::uint64_t sum = 0;
    *black = 0;
    for (std::size_t b = 0; b <= maxval; ++b) {
      sum += hist[b];
      *black = b;
      if (sum >= count) break;
    }
  }
  if (s.wvalueGiven) {
    *white = s.wvalue;
  } else {
    auto count = static_cast<std::uint64_t>(static_cast<double>(total) * s.wpercent / 100.0);
    std::uint64_t sum = 0;
    *white = maxval;
    for (std::size_t w = static_cast<std::size_t>(maxval) + 1; w-- > 0;) {
      sum += hist[w];
      *white = w;
      if (sum >= count) break;
    }
  }
}

// The ends of a model stretch: one pair, or three (red, green, blue) for -perchannel on colour.
struct ModelLevels {
  std::vector<std::uint64_t> black, white;
};

// The range line the program reports for the ends.
std::string modelRangeLine(const ModelLevels& ends, Sample maxval) {
  std::string ranges;
  const char* const names[3] = {"red ", "green ", "blue "};
  for (std::size_t c = 0; c < ends.black.size(); ++c) {
    if (c > 0) ranges += ", ";
    if (ends.black.size() == 3) ranges += names[c];
    ranges += std::to_string(ends.black[c]) + ".." + std::to_string(ends.white[c]);
  }
  return "tonestretch: remapping " + ranges + " to 0.." + std::to_string(maxval) + "\n";
}

// The whole stretch, step by step, with the choices the program makes for equal ends, dark
// pixels under -keephues, brightmax, -perchannel and alpha (fully transparent pixels are not
// counted unless all are; alpha is copied). Returns false when the ends overlap.
bool modelStretchAll(const TestImage& in, const Settings& s, TestImage* out, ModelLevels* ends) {
  const std::uint64_t maxval = in.maxval;
  const bool color = isColorTest(in);
  std::vector<std::size_t> counted;
  for (std::size_t i = 0; i < in.pixels.size(); ++i) {
    if (in.alpha.empty() || in.alpha[i] != 0) counted.push_back(i);
  }
  if (counted.empty()) {
    for (std::size_t i = 0; i < in.pixels.size(); ++i) counted.push_back(i);
  }
  auto sampleOf = [](const Pixel& p, int c) { return c == 0 ? p.red : c == 1 ? p.green : p.blue; };
  const bool perChannel = s.perchannel && color;
  *ends = ModelLevels{};
  std::vector<std::vector<std::uint64_t>> maps;
  for (int c = 0; c < (perChannel ? 3 : 1); ++c) {
    std::vector<std::uint64_t> values;
    for (std::size_t i : counted) {
      values.push_back(perChannel ? sampleOf(in.pixels[i], c)
                                  : modelBrightness(in.pixels[i], color, s.brightmax));
    }
    std::uint64_t black = 0, white = 0;
    modelLevels(values, maxval, s, &black, &white);
    ends->black.push_back(black);
    ends->white.push_back(white);
    if (white < black) return false;
    maps.push_back(modelMap(black, white, maxval));
  }
  *out = in;
  for (Pixel& p : out->pixels) {
    std::uint64_t old = modelBrightness(p, color, s.brightmax);
    if (!color) {
      p.blue = static_cast<Sample>(maps[0][p.blue]);
    } else if (perChannel) {
      p = Pixel{static_cast<Sample>(maps[0][p.red]), static_cast<Sample>(maps[1][p.green]),
                static_cast<Sample>(maps[2][p.blue])};
    } else if (s.keephues && old != 0) {
      double factor =
          static_cast<double>(maps[0][static_cast<std::size_t>(old)]) / static_cast<double>(old);
      for (Sample* v : {&p.red, &p.green, &p.blue}) {
        double scaled = static_cast<double>(*v) * factor + 0.5;
        *v = static_cast<Sample>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(scaled), maxval));
      }
    } else {
      p = Pixel{static_cast<Sample>(maps[0][p.red]), static_cast<Sample>(maps[0][p.green]),
                static_cast<Sample>(maps[0][p.blue])};
    }
  }
  return true;
}

// modelStretchAll for one pair of ends.
bool modelStretch(const TestImage& in, const Settings& s, TestImage* out, std::uint64_t* black,
                  std::uint64_t* white) {
  ModelLevels ends;
  bool stretches = modelStretchAll(in, s, out, &ends);
  *black = ends.black[0];
  *white = ends.white[0];
  return stretches;
}

std::vector<Settings> settingsMix() {
  std::vector<Settings> mix(9);
  mix[1].args = {"-bpercent", "10", "-wpercent=5"};
  mix[1].bpercent = 10;
  mix[1].wpercent = 5;
  mix[2].args = {"-keephues"};
  mix[2].keephues = true;
  mix[3].args = {"-brightmax"};
  mix[3].brightmax = true;
  mix[4].args = {"-keephues", "-brightmax", "-bpercent", "0"};
  mix[4].keephues = mix[4].brightmax = true;
  mix[4].bpercent = 0;
  mix[5].args = {"-bvalue", "1", "-wvalue", "200", "-keephues"};
  mix[5].bvalueGiven = mix[5].wvalueGiven = mix[5].keephues = true;
  mix[5].bvalue = 1;
  mix[5].wvalue = 200;
  mix[6].args = {"-wvalue", "4294967295", "-bvalue", "0"};
  mix[6].bvalueGiven = mix[6].wvalueGiven = true;
  mix[6].wvalue = 4294967295u;
  mix[7].args = {"-bpercent", "100", "-wpercent", "0"};
  mix[7].bpercent = 100;
  mix[7].wpercent = 0;
  mix[8].args = {"-bpercent", "33.3", "-wpercent", "12.5", "-keephues"};
  mix[8].bpercent = static_cast<double>(33.3f);
  mix[8].wpercent = 12.5;
  mix[8].keephues = true;
  return mix;
}

TEST(Binary, OutputMatchesTheModelForEveryFormatMaxvalAndOptionMix) {
  const FormatCode formats[] = {kPlainPbm, kPlainPgm, kPlainPpm, kRawPbm, kRawPgm, kRawPpm};
  std::uint32_t seed = 1;
  for (FormatCode format : formats) {
    for (Sample maxval : {1u, 100u, 255u, 256u, 65535u}) {
      if (isBitmapCode(format) && maxval != 1) continue;
      for (const Settings& s : settingsMix()) {
        ++seed;
        if (isSkippedUnderWrapper(seed)) continue;
        TestImage in = randomImage(format, 23, 11, maxval, seed, seed % 2 == 0);
        std::string trace = "P" + std::string(1, static_cast<char>(format & 0xff)) + " maxval " +
                            std::to_string(maxval);
        for (const std::string& a : s.args) trace += " " + a;
        SCOPED_TRACE(trace);
        TestImage expected;
        std::uint64_t black = 0, white = 0;
        bool stretches = modelStretch(in, s, &expected, &black, &white);
        RunResult run = runProgram(s.args, encodePnm(in), InputVia::pipe);
        if (!stretches) {
          EXPECT_EQ(run.status, 1);
          EXPECT_EQ(run.out, "");
          continue;
        }
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "tonestretch: remapping " + std::to_string(black) + ".." +
                               std::to_string(white) + " to 0.." + std::to_string(in.maxval) +
                               "\n");
        if (format >= kRawPbm) {
          EXPECT_EQ(run.out, encodePnm(expected));
        } else {
          TestImage have;
          ASSERT_TRUE(decodePnm(run.out, &have));
          EXPECT_TRUE(samePixels(have, expected));
        }
      }
    }
  }
}

// Runs the program on in with the settings and expects what the model makes of it: the image,
// exactly, and the range line; or status 1 and nothing written when the ends overlap.
void expectModelRun(const TestImage& in, const Settings& s, InputVia via) {
  TestImage expected;
  ModelLevels ends;
  bool stretches = modelStretchAll(in, s, &expected, &ends);
  RunResult run = runProgram(s.args, encodePnm(in), via);
  if (!stretches) {
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "tonestretch: The colors which become black would overlap the colors which become "
              "white.\n");
    return;
  }
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, modelRangeLine(ends, in.maxval));
  if (in.format >= kRawPbm) {
    EXPECT_TRUE(run.out == encodePnm(expected)) << "the image differs";
  } else {
    TestImage have;
    ASSERT_TRUE(decodePnm(run.out, &have));
    EXPECT_TRUE(samePixels(have, expected));
  }
}

// An image with a colour cast: each channel in a band of its own, as in an old scan.
TestImage castImage(FormatCode format, Sample maxval, std::uint32_t seed) {
  TestImage image = randomImage(format, 29, 13, maxval, seed);
  std::mt19937 rng(seed);
  for (Pixel& p : image.pixels) {
    auto band = [&](double lo, double hi) {
      std::uniform_int_distribution<Sample> dist(static_cast<Sample>(lo * image.maxval),
                                                 static_cast<Sample>(hi * image.maxval));
      return dist(rng);
    };
    if (isColorCode(format) || format == kPam) {
      p = Pixel{band(0.4, 0.8), band(0.2, 0.6), band(0.0, 0.4)};
    } else {
      p.blue = band(0.2, 0.6);
    }
  }
  return image;
}

std::vector<Settings> perChannelMix() {
  std::vector<Settings> mix(5);
  for (Settings& s : mix) {
    s.args = {"-perchannel"};
    s.perchannel = true;
  }
  mix[1].args.insert(mix[1].args.end(), {"-bpercent", "10", "-wpercent=5"});
  mix[1].bpercent = 10;
  mix[1].wpercent = 5;
  mix[2].args.insert(mix[2].args.end(), {"-bvalue", "20", "-wvalue", "200"});
  mix[2].bvalueGiven = mix[2].wvalueGiven = true;
  mix[2].bvalue = 20;
  mix[2].wvalue = 200;
  mix[3].args = {"-perch", "-bpercent", "100", "-wpercent", "0"};  // a prefix of the option
  mix[3].bpercent = 100;
  mix[3].wpercent = 0;
  mix[4].args.insert(mix[4].args.end(), {"-bpercent", "40", "-wpercent", "40"});
  mix[4].bpercent = 40;
  mix[4].wpercent = 40;
  return mix;
}

// Each channel on its own histogram and map; single-channel images as without the option.
TEST(Binary, PerChannelStretchesEachChannelOnItsOwnAsTheModelDoes) {
  std::uint32_t seed = 300;
  for (FormatCode format : {kPlainPbm, kPlainPgm, kPlainPpm, kRawPbm, kRawPgm, kRawPpm, kPam}) {
    for (Sample maxval : {1u, 100u, 255u, 256u, 65535u}) {
      if (isBitmapCode(format) && maxval != 1) continue;
      for (const Settings& s : perChannelMix()) {
        ++seed;
        if (isSkippedUnderWrapper(seed)) continue;
        TestImage in = castImage(format == kPam ? kRawPpm : format, maxval, seed);
        if (format == kPam) {
          TestImage pam = randomPam(seed % 2 ? TupleType::rgbAlpha : TupleType::rgb, in.cols,
                                    in.rows, maxval, seed);
          pam.pixels = in.pixels;
          in = pam;
        }
        SCOPED_TRACE("P" + std::string(1, static_cast<char>(format & 0xff)) + " maxval " +
                     std::to_string(maxval) + " " + s.args.back());
        expectModelRun(in, s, seed % 3 == 0 ? InputVia::file : InputVia::pipe);
      }
    }
  }
  // Images of a quarter of a million pixels and more count red and green in pairs.
  for (TupleType type : {TupleType::none, TupleType::rgb}) {
    ++seed;
    TestImage big = type == TupleType::none ? randomImage(kRawPpm, 521, 512, 255, seed, true)
                                            : randomPam(type, 521, 512, 255, seed, true);
    for (const Settings& s : perChannelMix()) {
      if (isSkippedUnderWrapper(++seed)) continue;
      SCOPED_TRACE("521 x 512, " + std::string(tupleTypeName(type)) + " " + s.args.back());
      expectModelRun(big, s, seed % 2 ? InputVia::file : InputVia::pipe);
    }
  }
  // The cast of the example image is gone: every channel spans the whole range.
  TestImage cast = castImage(kRawPpm, 255, 7);
  RunResult run = runProgram({"-perchannel"}, encodePnm(cast), InputVia::pipe);
  TestImage out;
  ASSERT_TRUE(decodePnm(run.out, &out));
  for (int c = 0; c < 3; ++c) {
    Sample lo = 255, hi = 0;
    for (const Pixel& p : out.pixels) {
      Sample v = c == 0 ? p.red : c == 1 ? p.green : p.blue;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    EXPECT_EQ(lo, 0u) << "channel " << c;
    EXPECT_EQ(hi, 255u) << "channel " << c;
  }
}

// PAM of every tuple type, 8 and 16 bit, with and without a TUPLTYPE line where that may be
// left out, with transparent pixels, none, or only transparent ones, under the option mix.
TEST(Binary, PamOfEveryTupleTypeStretchesAsTheModelDoes) {
  std::uint32_t seed = 500;
  const std::vector<Settings> mix = settingsMix();
  for (const TupleTypeFacts& facts : tupleTypeFacts()) {
    for (Sample maxval : {255u, 65535u, 100u}) {
      for (double transparent : {0.0, 0.3, 1.0}) {
        if (!facts.alpha && transparent > 0) continue;
        for (std::size_t k = 0; k < mix.size(); ++k) {
          ++seed;
          if (isSkippedUnderWrapper(seed)) continue;
          TestImage in = randomPam(facts.type, 23, 11, maxval, seed, seed % 2 == 0, transparent);
          in.tupleTypeNamed =
              !(facts.type == TupleType::grayscale || facts.type == TupleType::rgb) ||
              seed % 3 != 0;
          SCOPED_TRACE(std::string(facts.name) + " maxval " + std::to_string(in.maxval) +
                       " transparent " + std::to_string(transparent) + " mix " + std::to_string(k));
          expectModelRun(in, mix[k], seed % 4 == 0 ? InputVia::file : InputVia::pipe);
        }
      }
    }
  }
}

TEST(Binary, EveryWayOfGivingTheInputGivesTheSameImage) {
  TestImage in = randomImage(kRawPpm, 300, 200, 255, 5, true);
  std::string bytes = encodePnm(in);
  RunResult viaPipe = runProgram({}, bytes, InputVia::pipe);
  ASSERT_EQ(viaPipe.status, 0) << viaPipe.err;
  EXPECT_NE(viaPipe.out, bytes);  // the low-contrast image is stretched

  std::string path = makeTempDir() + "/in.ppm";
  writeFile(path, bytes);
  const struct {
    std::vector<std::string> args;
    InputVia via;
  } ways[] = {
      {{path}, InputVia::none}, {{"-"}, InputVia::pipe},        {{"-"}, InputVia::file},
      {{}, InputVia::file},     {{"--", path}, InputVia::none},
  };
  for (std::size_t i = 0; i < std::size(ways); ++i) {
    RunResult run = runProgram(ways[i].args, bytes, ways[i].via);
    EXPECT_EQ(run.status, 0) << "way " << i << ": " << run.err;
    EXPECT_EQ(run.out, viaPipe.out) << "way " << i;
  }
  // Options may follow the file argument.
  RunResult late = runProgram({path, "-keephues"}, bytes, InputVia::none);
  EXPECT_EQ(late.status, 0);
  EXPECT_EQ(late.out, runProgram({"-keephues"}, bytes, InputVia::pipe).out);
}

TEST(Binary, CommandLineChecksComeInOrderBeforeTheInputIsOpened) {
  const std::string missing = "/nonexistent/input.pgm";
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-wpercent", "3", "-wvalue", "200", "-bpercent", "3", "-bvalue", "5", missing},
       "You may specify only one of -wpercent and -wvalue"},
      {{"-bvalue", "5", "-bpercent", "3", missing},
       "You may specify only one of -bpercent and -bvalue"},
      {{"-wpercent", "-0.5", missing}, "You specified a negative value for wpercent: -0.500000"},
      {{"-bpercent", "-1", "-wpercent", "150", missing},
       "You specified a negative value for bpercent: -1.000000"},
      {{"-wpercent", "150", "-bpercent", "100.5", missing},
       "You specified a per centage > 100 for wpercent: 150.000000"},
      {{"-bpercent", "100.5", missing},
       "You specified a per centage > 100 for bpercent: 100.500000"},
      {{"-perchannel", "-keephues", "-bpercent", "-1", missing},
       "You may specify only one of -perchannel and -keephues"},
      {{"-brightmax", "-perc", "a", "b"}, "You may specify only one of -perchannel and -brightmax"},
      {{"-perchannel", "-bvalue", "5", "-bpercent", "3", missing},
       "You may specify only one of -bpercent and -bvalue"},
      {{"a", "b"},
       "Program takes at most one argument: the input file specification.  You specified 2 "
       "arguments.\ntonestretch: the image goes to standard output (> out.ppm) or to -output "
       "FILE"},
      {{"-nosuch", missing},
       "unknown option '-nosuch'\ntonestretch: try 'tonestretch -help' for usage"},
      {{missing}, "cannot open '/nonexistent/input.pgm': No such file or directory"},
  };
  for (const auto& c : cases) {
    RunResult run = runProgram(c.args, "", InputVia::none);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tonestretch: " + c.message + "\n");
  }
  // The limits themselves are accepted, and -bvalue alone is not a conflict.
  std::string image = encodePnm(randomImage(kRawPgm, 4, 4, 255, 1));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-bpercent", "100", "-wpercent", "0"},
        std::vector<std::string>{"-bpercent", "0"}, std::vector<std::string>{"-bvalue", "5"}}) {
    EXPECT_EQ(runProgram(args, image, InputVia::pipe).status, 0) << args[0];
  }
}

TEST(Binary, OverlappingEndsReadTheImageAndWriteNothing) {
  RunResult run = runProgram({"-bvalue", "200", "-wvalue", "100"},
                             encodePnm(randomImage(kRawPgm, 8, 8, 255, 2)), InputVia::pipe);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "tonestretch: The colors which become black would overlap the colors which become "
            "white.\ntonestretch: black 200 (-bvalue) is above white 100 (-wvalue)\n");
  // A bad raster is found by the first pass, before the ends are compared.
  run =
      runProgram({"-bvalue", "200", "-wvalue", "100"}, "P5 2 2 255\n\x01\x02\x03", InputVia::pipe);
  EXPECT_NE(run.err.find("row 2 of 2: premature end of input"), std::string::npos) << run.err;
}

// The line after the overlap names both levels and where each came from: one line a channel
// that overlaps, numbered by image with -all, but for the one set of levels of -joint.
TEST(Binary, OverlappingEndsSayWhereEachLevelCameFrom) {
  const std::string levels = makeTempDir() + "/l.jsonl";
  writeFile(levels, "\n{\"black\":9,\"white\":3}\n");
  const std::string pair = "P2 2 1 255 10 20\n";
  const std::string frames = "P2 1 1 255 200\nP2 1 1 255 50\n";
  const std::string colour = "P3 2 1 255 10 200 30 20 100 40\n";
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string details;
  } cases[] = {
      {{"-bvalue", "250", "-wpercent", "60"},
       pair,
       "black 250 (-bvalue) is above white 20 (percentile 60%)\n"},
      {{"-levels", levels}, pair, "black 9 (-levels line 2) is above white 3 (-levels line 2)\n"},
      {{"-perchannel", "-bpercent", "100", "-wvalue", "15"},
       colour,
       "red: black 20 (percentile 100%) is above white 15 (-wvalue)\n"
       "tonestretch: green: black 200 (percentile 100%) is above white 15 (-wvalue)\n"
       "tonestretch: blue: black 40 (percentile 100%) is above white 15 (-wvalue)\n"},
      {{"-all", "-smooth", "1", "-bvalue", "100", "-wpercent", "100"},
       frames,
       "image 1: black 100 (-bvalue) is above white 50 (smoothed)\n"},
      {{"-all", "-joint", "-bvalue", "250", "-wpercent", "100"},
       frames,
       "black 250 (-bvalue) is above white 50 (percentile 100%)\n"},
  };
  for (const auto& c : cases) {
    const RunResult run = runProgram(c.args, c.input, InputVia::pipe);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    const std::string image = c.details.rfind("image 1: ", 0) == 0 ? "image 1: " : "";
    EXPECT_EQ(run.err, "tonestretch: " + image +
                           "The colors which become black would overlap the colors which become "
                           "white.\ntonestretch: " +
                           c.details);
  }
}

TEST(Binary, IdentityAndFlatImagesComeOutUnchanged) {
  for (FormatCode format : {kRawPgm, kRawPpm, kPlainPpm}) {
    std::string bytes = encodePnm(randomImage(format, 16, 9, 255, 3));
    RunResult run = runProgram({"-bvalue", "0", "-wvalue", "255"}, bytes, InputVia::pipe);
    EXPECT_EQ(run.err, "tonestretch: remapping 0..255 to 0..255\n");
    TestImage have, want;
    ASSERT_TRUE(decodePnm(run.out, &have));
    ASSERT_TRUE(decodePnm(bytes, &want));
    EXPECT_TRUE(samePixels(have, want));
  }
  for (Sample value : {0u, 128u, 255u}) {
    TestImage flat{kRawPgm, 10, 10, 255, std::vector<Pixel>(100, Pixel{0, 0, value})};
    RunResult run = runProgram({}, encodePnm(flat), InputVia::pipe);
    EXPECT_EQ(run.out, encodePnm(flat)) << "value " << value;
    EXPECT_EQ(run.err, "tonestretch: remapping " + std::to_string(value) + ".." +
                           std::to_string(value) + " to 0..255\n");
  }
}

TEST(Binary, FaultsEndWithStatusOneAndAMessage) {
  std::string image = encodePnm(randomImage(kRawPgm, 64, 64, 255, 4));
  // A full disk on standard output.
  RunResult full = runProgram({}, image, InputVia::pipe, "/dev/full");
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err.substr(full.err.find('\n') + 1),
            "tonestretch: cannot write the output: No space left on device\n");
  // A directory, garbage, and a temporary directory that does not exist for piped input.
  RunResult dir = runProgram({"/"}, "", InputVia::none);
  EXPECT_EQ(dir.err, "tonestretch: cannot read '/': it is a directory\n");
  RunResult garbage = runProgram({}, "hello", InputVia::pipe);
  EXPECT_EQ(garbage.status, 1);
  EXPECT_EQ(garbage.out, "");
  // (Without the wrapper: valgrind needs $TMPDIR for files of its own.)
  RunResult noTmp = runProgram({}, image, InputVia::pipe, "", {"TMPDIR=/nonexistent-dir"}, false);
  EXPECT_EQ(noTmp.status, 1);
  EXPECT_NE(noTmp.err.find("cannot create a temporary file in '/nonexistent-dir'"),
            std::string::npos)
      << noTmp.err;
  // A file argument reads in place, without the temporary directory.
  std::string path = makeTempDir() + "/in.pgm";
  writeFile(path, image);
  EXPECT_EQ(runProgram({path}, "", InputVia::none, "", {"TMPDIR=/nonexistent-dir"}, false).status,
            0);
}

// A sample of the in-process mutation sweep through the real program, from a pipe (spooled)
// and from a file (read in place): it must end as the library does in-process, byte for byte.
TEST(Binary, MutatedImagesEndAsInProcessWithStatusZeroOrOne) {
  constexpr std::size_t kStride = 23;  // keeps the sample near 150 runs
  std::size_t n = 0;
  for (const std::string& original : makeSweepImages()) {
    for (const std::string& mutant : makeMutants(original)) {
      if (n++ % kStride != 0 || isSkippedUnderWrapper(n / kStride)) continue;
      SCOPED_TRACE(showBytes(mutant));
      std::string expectedOut;
      std::string message = runWithLibrary(mutant, CommandLine{}, &expectedOut);
      RunResult run = runProgram({}, mutant, n % 2 == 0 ? InputVia::pipe : InputVia::file);
      ASSERT_EQ(run.signal, 0);
      if (message.empty()) {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, expectedOut);
      } else {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        // In-process the input is "the input"; the program names standard input.
        const std::string memoryName = "the input: ";
        if (message.rfind(memoryName, 0) == 0) {
          message.replace(0, memoryName.size(), "standard input: ");
        }
        EXPECT_EQ(run.err, "tonestretch: " + message + "\n");
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Help, version, quiet and the hint after a faulty option

// The option names that -help lists, one per line that starts with "  -".
std::vector<std::string> optionsInHelp(const std::string& help) {
  std::vector<std::string> names;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  -", 0) != 0) continue;
    names.push_back(line.substr(3, line.find(' ', 3) - 3));
  }
  return names;
}

TEST(Binary, HelpAndVersionGoToStandardOutputWhateverElseTheCommandLineHolds) {
  RunResult help = runProgram({"-help"}, "", InputVia::none);
  ASSERT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("Usage: tonestretch [options] [FILE]\n", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("Example:\n  tonestretch "), std::string::npos);
  // Every option of the program and of the library, each with its default or what it does.
  EXPECT_EQ(optionsInHelp(help.out),
            (std::vector<std::string>{
                "bpercent", "wpercent", "bvalue", "wvalue", "keephues", "brightmax", "perchannel",
                "verbose", "all", "report", "measure", "levels", "smooth", "maxstep", "joint",
                "output", "cut", "progress",
                // Which pixels count, and the range and depth of the output.
                "ignore", "region", "mask", "outrange", "outmaxval",
                // Levels from the statistics, and the midtones curve.
                "bmad", "wmad", "bsigma", "wsigma", "midtones", "targetmedian", "autostretch",
                // Histograms as data.
                "histogram", "merge", "fromhist",
                // The options of the library.
                "quiet", "help", "version"}));
  for (const char* option :
       {"bpercent",    "wpercent", "bvalue", "wvalue", "keephues", "brightmax",
        "perchannel",  "verbose",  "all",    "report", "measure",  "levels",
        "smooth",      "maxstep",  "joint",  "output", "cut",      "progress",
        "bmad",        "wmad",     "bsigma", "wsigma", "midtones", "targetmedian",
        "autostretch", "quiet"}) {
    std::size_t line = help.out.find("  -" + std::string(option) + " ");
    EXPECT_LT(help.out.find("default", line), help.out.find('\n', line)) << option;
  }
  for (std::size_t at = 0, next; at < help.out.size(); at = next + 1) {
    next = help.out.find('\n', at);
    EXPECT_LE(next - at, 80u) << help.out.substr(at, next - at);
  }

  const std::string version = std::string("tonestretch ") + TONESTRETCH_VERSION + "\n";
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--help"}, help.out},
      // Help answers a command line that is wrong otherwise, before anything is opened.
      {{"-nosuch", "-bvalue", "5", "-bpercent", "3", "a", "b", "-help"}, help.out},
      {{"/nonexistent/file", "-help"}, help.out},
      {{"-version"}, version},
      {{"--version", "-quiet"}, version},
  };
  for (const auto& c : cases) {
    RunResult run = runProgram(c.args, "", InputVia::none);
    EXPECT_EQ(run.status, 0) << c.args[0];
    EXPECT_EQ(run.out, c.out) << c.args[0];
    EXPECT_EQ(run.err, "") << c.args[0];
  }

  // After "--" and in shortened form, -help is the program's: a file name, an unknown option.
  RunResult file = runProgram({"--", "-help"}, "", InputVia::none);
  EXPECT_EQ(file.status, 1);
  EXPECT_EQ(file.err, "tonestretch: cannot open '-help': No such file or directory\n");
  RunResult shortened = runProgram({"-h"}, "", InputVia::none);
  EXPECT_EQ(shortened.err,
            "tonestretch: unknown option '-h'\ntonestretch: try 'tonestretch -help' for usage\n");
  // Help that cannot be written is a failure like any other output.
  RunResult full = runProgram({"-help"}, "", InputVia::none, "/dev/full");
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "tonestretch: cannot write the output: No space left on device\n");
}

TEST(Binary, FaultyOptionsEndWithAHintButTheProgramsOwnChecksDoNot) {
  const std::string hint = "tonestretch: try 'tonestretch -help' for usage\n";
  const struct {
    std::vector<std::string> args;
    std::string message;
    bool hinted;
  } cases[] = {
      {{"-b", "1"}, "option '-b' is ambiguous: it could be -bpercent, -bvalue, -brightmax", true},
      {{"-bvalue", "x"}, "option -bvalue takes an unsigned integer, not 'x'", true},
      {{"-wpercent"}, "option -wpercent needs a value", true},
      {{"-all=1"}, "option -all takes no value, but was given '1'", true},
      {{"-bvalue", "5", "-bpercent", "3"},
       "You may specify only one of -bpercent and -bvalue",
       false},
      {{"-bpercent", "101"}, "You specified a per centage > 100 for bpercent: 101.000000", false},
      {{"a", "b", "c"},
       "Program takes at most one argument: the input file specification.  You specified 3 "
       "arguments.",
       false},
  };
  for (const auto& c : cases) {
    for (const char* quiet : {"-verbose", "-quiet"}) {
      std::vector<std::string> args = c.args;
      args.insert(args.begin(), quiet);
      RunResult run = runProgram(args, "", InputVia::none);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "tonestretch: " + c.message + "\n" + (c.hinted ? hint : ""));
    }
  }
}

TEST(Binary, QuietSilencesTheReportsButNeverAnError) {
  std::string bytes = encodePnm(randomImage(kRawPpm, 30, 20, 255, 8, true));
  RunResult loud = runProgram({"-verbose"}, bytes, InputVia::pipe);
  ASSERT_EQ(loud.status, 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-quiet"}, std::vector<std::string>{"--quiet", "-verbose"},
        std::vector<std::string>{"-verbose", "-quiet", "-all"}}) {
    RunResult quiet = runProgram(args, bytes, InputVia::pipe);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "") << args[0];
    EXPECT_EQ(quiet.out, loud.out) << args[0];
  }
  RunResult overlap =
      runProgram({"-quiet", "-bvalue", "200", "-wvalue", "100"}, bytes, InputVia::pipe);
  EXPECT_EQ(overlap.status, 1);
  EXPECT_EQ(overlap.err,
            "tonestretch: The colors which become black would overlap the colors which become "
            "white.\ntonestretch: black 200 (-bvalue) is above white 100 (-wvalue)\n");
  RunResult bad = runProgram({"-quiet"}, "P5 1 1 255\n", InputVia::pipe);
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err, "");
}

// ---------------------------------------------------------------------------------------------
// -verbose

std::string percentText(std::uint64_t count, std::uint64_t total) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f%%",
                100.0 * static_cast<double>(count) / static_cast<double>(total));
  return text;
}

// The -verbose line the model expects: the pixels whose brightness its map sends to 0 and to
// maxval.
std::string modelOrigin(bool given, double percent) {
  char text[32];
  std::snprintf(text, sizeof text, "percentile %g%%", percent);
  return given ? std::string("given") : std::string(text);
}

// The -verbose lines the model expects: for each set of ends, the pixels whose brightness (or
// sample, per channel) its map sends to 0 and to maxval, among the pixels counted.
std::string modelVerboseLines(const TestImage& in, const Settings& s, const ModelLevels& ends) {
  std::vector<std::size_t> counted;
  for (std::size_t i = 0; i < in.pixels.size(); ++i) {
    if (in.alpha.empty() || in.alpha[i] != 0) counted.push_back(i);
  }
  if (counted.empty()) {
    for (std::size_t i = 0; i < in.pixels.size(); ++i) counted.push_back(i);
  }
  const char* const names[3] = {"red: ", "green: ", "blue: "};
  std::string lines;
  for (std::size_t c = 0; c < ends.black.size(); ++c) {
    std::vector<std::uint64_t> map = modelMap(ends.black[c], ends.white[c], in.maxval);
    std::uint64_t toBlack = 0, toWhite = 0;
    for (std::size_t i : counted) {
      const Pixel& p = in.pixels[i];
      std::uint64_t value = ends.black.size() == 3
                                ? (c == 0   ? p.red
                                   : c == 1 ? p.green
                                            : p.blue)
                                : modelBrightness(p, isColorTest(in), s.brightmax);
      toBlack += map[static_cast<std::size_t>(value)] == 0;
      toWhite += map[static_cast<std::size_t>(value)] == in.maxval;
    }
    lines += std::string("tonestretch: ") + (ends.black.size() == 3 ? names[c] : "") + "black " +
             std::to_string(ends.black[c]) + " (" + modelOrigin(s.bvalueGiven, s.bpercent) +
             "): " + percentText(toBlack, counted.size()) + " of pixels become 0; white " +
             std::to_string(ends.white[c]) + " (" + modelOrigin(s.wvalueGiven, s.wpercent) +
             "): " + percentText(toWhite, counted.size()) + " become " + std::to_string(in.maxval) +
             "\n";
  }
  return lines;
}

TEST(Binary, VerboseReportsWhereTheEndsCameFromAndTheShareTheySendToEachEnd) {
  // Worked by hand: the values 0..99 once each. Black 1 maps to 127/98 = 1, so only the pixel 0
  // becomes 0; 98 maps to 253, so only 99 becomes 255. With given ends 10 and 50, 0..9 become 0
  // (10 maps to 127/40 = 3) and 50..99 become 255. 12.5 per cent is a count of 12 pixels, 0..11.
  TestImage ramp{kRawPgm, 10, 10, 255, {}};
  for (Sample v = 0; v < 100; ++v) ramp.pixels.push_back(Pixel{0, 0, v});
  const struct {
    std::vector<std::string> args;
    std::string line;
  } worked[] = {
      {{"-verbose"},
       "black 1 (percentile 2%): 1.00% of pixels become 0; white 99 (percentile 1%): 1.00% "
       "become 255"},
      {{"-verbose", "-bvalue", "10", "-wvalue", "50"},
       "black 10 (given): 10.00% of pixels become 0; white 50 (given): 50.00% become 255"},
      {{"-verbose", "-bpercent", "12.5", "-wvalue", "98"},
       "black 11 (percentile 12.5%): 11.00% of pixels become 0; white 98 (given): 2.00% become "
       "255"},
  };
  for (const auto& c : worked) {
    RunResult run = runProgram(c.args, encodePnm(ramp), InputVia::pipe);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err.substr(run.err.find('\n') + 1), "tonestretch: " + c.line + "\n")
        << c.args.size();
  }

  // Against the model, for every format and the whole option mix; for PAM with transparent
  // pixels, which are not counted, and each channel on its own.
  std::uint32_t seed = 100;
  std::vector<Settings> mix = settingsMix();
  for (const Settings& s : perChannelMix()) mix.push_back(s);
  for (FormatCode format : {kPlainPbm, kRawPgm, kPlainPpm, kRawPpm, kPam}) {
    for (Sample maxval : {1u, 255u, 65535u}) {
      if (isBitmapCode(format) && maxval != 1) continue;
      for (std::size_t k = 0; k < mix.size(); ++k) {
        ++seed;
        const bool added = format == kPam || k >= settingsMix().size();
        if (added && isSkippedUnderWrapper(seed)) continue;
        TestImage in = format == kPam
                           ? randomPam(seed % 2 ? TupleType::rgbAlpha : TupleType::grayscaleAlpha,
                                       31, 17, maxval, seed, seed % 3 == 0)
                           : randomImage(format, 31, 17, maxval, seed, seed % 2 == 0);
        Settings s = mix[k];
        TestImage expected;
        ModelLevels ends;
        if (!modelStretchAll(in, s, &expected, &ends)) continue;
        s.args.push_back("-verbose");
        RunResult run = runProgram(s.args, encodePnm(in), InputVia::pipe);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, modelRangeLine(ends, in.maxval) + modelVerboseLines(in, s, ends))
            << "P" << static_cast<char>(format & 0xff) << " maxval " << maxval << " mix " << k;
        // The report changes nothing in the image.
        EXPECT_EQ(
            run.out,
            runProgram({s.args.begin(), s.args.end() - 1}, encodePnm(in), InputVia::pipe).out);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// -all

struct Stream {
  std::string bytes;                // the images, with what lies between them
  std::vector<std::string> images;  // each image alone
};

// Four images of different formats, two of them larger than the input buffer, so that images
// start and end across its windows; whitespace of every kind between them.
Stream frameStream() {
  Stream stream;
  const TestImage images[] = {
      randomImage(kRawPpm, 400, 300, 255, 21, true),
      randomImage(kPlainPgm, 9, 7, 1000, 22, true),
      randomImage(kRawPgm, 700, 250, 65535, 23, true),
      randomImage(kPlainPbm, 13, 3, 1, 24),
      randomPam(TupleType::rgbAlpha, 400, 300, 255, 25, true),
  };
  const char* const between[] = {"", "\n", " \r\n\t\v\f", "\n\n", "\n"};
  for (std::size_t i = 0; i < std::size(images); ++i) {
    stream.images.push_back(encodePnm(images[i]));
    stream.bytes += stream.images.back() + between[i];
  }
  return stream;
}

TEST(Binary, AllStretchesEveryImageOfAStreamOnItsOwnInOrder) {
  Stream stream = frameStream();
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"-verbose", "-keephues"},
        std::vector<std::string>{"-bvalue", "1", "-wpercent", "10"},
        std::vector<std::string>{"-perchannel", "-verbose"}}) {
    // Each image's lines are those of its own run, numbered.
    std::string out, err;
    for (std::size_t i = 0; i < stream.images.size(); ++i) {
      RunResult alone = runProgram(options, stream.images[i], InputVia::pipe);
      ASSERT_EQ(alone.status, 0) << alone.err;
      out += alone.out;
      const std::string prefix = "tonestretch: image " + std::to_string(i + 1) + ": ";
      std::istringstream lines(alone.err);
      for (std::string line; std::getline(lines, line);) {
        err += prefix + line.substr(std::string("tonestretch: ").size()) + "\n";
      }
    }
    std::string path = makeTempDir() + "/frames.pnm";
    writeFile(path, stream.bytes);
    std::vector<std::string> all = options;
    all.push_back("-all");
    std::vector<std::string> named = all;
    named.push_back(path);
    const struct {
      std::vector<std::string> args;
      InputVia via;
    } ways[] = {{all, InputVia::pipe}, {all, InputVia::file}, {named, InputVia::none}};
    for (const auto& way : ways) {
      RunResult run = runProgram(way.args, stream.bytes, way.via);
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, err);
      EXPECT_TRUE(run.out == out) << "via " << static_cast<int>(way.via);
    }
    // Without -all, only the first image is stretched, and a note tells of the others.
    RunResult first = runProgram(options, stream.bytes, InputVia::pipe);
    EXPECT_EQ(first.status, 0);
    EXPECT_TRUE(first.out == runProgram(options, stream.images[0], InputVia::pipe).out);
    EXPECT_EQ(first.err, runProgram(options, stream.images[0], InputVia::pipe).err +
                             "tonestretch: standard input holds more images after the first; "
                             "-all stretches every one\n");
  }
}

TEST(Binary, AFaultInAStreamNamesTheImageAndKeepsTheImagesBeforeIt) {
  Stream stream = frameStream();
  std::string firstTwo = stream.images[0] + "\n" + stream.images[1];
  std::string outputOfFirstTwo = runProgram({}, stream.images[0], InputVia::pipe).out +
                                 runProgram({}, stream.images[1], InputVia::pipe).out;
  const std::string flat =
      encodePnm(TestImage{kRawPgm, 4, 4, 255, std::vector<Pixel>(16, Pixel{0, 0, 77})});
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string lastLine;
    std::size_t imagesWritten;
  } cases[] = {
      {{},
       firstTwo + stream.images[2].substr(0, stream.images[2].size() - 1),
       "image 3: standard input: row 250 of 250: premature end of input",
       2},
      {{},
       firstTwo + "\nP8 1 1 255\n",
       "image 3: standard input: unsupported format: magic number 'P' '8'; PBM, PGM and PPM are "
       "P1 to P6, PAM is P7",
       2},
      {{},
       stream.images[0] + "x",
       "image 2: standard input: not a PBM, PGM, PPM or PAM image: it starts with 'x'",
       1},
      {{},
       stream.images[0] + "\0"s,
       "image 2: standard input: not a PBM, PGM, PPM or PAM image: it starts with byte 0x00",
       1},
      {{}, "", "image 1: standard input: empty input: expected a PBM, PGM, PPM or PAM image", 0},
      {{},
       stream.images[0] + "\n\xff\xd8\xff\xe0",
       "image 2: standard input: it is a JPEG image, not PBM, PGM, PPM or PAM: decode it to PNM "
       "first, for example with ImageMagick (convert in.jpg ppm:- | tonestretch)",
       1},
      // Both ends at 100 per cent overlap in any image that is not flat.
      {{"-bpercent", "100", "-wpercent", "100"},
       flat + flat + encodePnm(randomImage(kRawPgm, 4, 4, 255, 9)),
       "image 3: black 224 (percentile 100%) is above white 1 (percentile 100%)",
       2},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("-all");
    RunResult run = runProgram(args, c.input, InputVia::pipe);
    EXPECT_EQ(run.status, 1);
    std::string lastLine = run.err.substr(run.err.rfind('\n', run.err.size() - 2) + 1);
    if (run.err.find('\n') == run.err.size() - 1) lastLine = run.err;
    EXPECT_EQ(lastLine, "tonestretch: " + c.lastLine + "\n");
    // The images before the fault were written whole.
    std::size_t reports = 0;
    for (std::size_t at = run.err.find("remapping"); at != std::string::npos;
         at = run.err.find("remapping", at + 1)) {
      ++reports;
    }
    EXPECT_EQ(reports, c.imagesWritten) << c.lastLine;
    if (c.args.empty() && c.imagesWritten == 2) {
      EXPECT_TRUE(run.out == outputOfFirstTwo);
    }
  }
}

}  // namespace

namespace {

// Reads from fd until want bytes have come or seconds have passed; returns what came.
std::string readFor(int fd, std::size_t want, int seconds) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    char chunk[65536];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  return got;
}

}  // namespace

// A producer such as a camera or a video tool may keep its pipe open after an image: the image
// is stretched and written out at once, not when the producer sends more or closes the pipe.
TEST(Binary, AnImageThroughAPipeThatStaysOpenComesOutAtOnce) {
  std::string image = encodePnm(randomImage(kRawPgm, 40, 30, 255, 13, true));
  std::string expected = runProgram({}, image, InputVia::pipe).out;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"-all"}}) {
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    int err = ::open("/dev/null", O_WRONLY);
    pid_t pid = startProgram(args, in[0], out[1], err);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err);
    ASSERT_EQ(::write(in[1], image.data(), image.size()), static_cast<ssize_t>(image.size()));
    // The program is under a wrapper such as valgrind in some runs: give it time to start.
    EXPECT_EQ(readFor(out[0], expected.size(), 60), expected) << (args.empty() ? "" : args[0]);
    // Without -all the run ends with its image: looking for more does not wait on the pipe.
    int status = -1;
    for (int tick = 0; args.empty() && tick < 6000; ++tick) {
      if (::waitpid(pid, &status, WNOHANG) == pid) break;
      ::usleep(10000);
    }
    ::close(in[1]);
    EXPECT_EQ(readFor(out[0], 1, 60), "");
    ::close(out[0]);
    if (args.empty()) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run waited on its input";
      if (status == -1) waitProgram(pid);
    } else {
      EXPECT_EQ(waitProgram(pid).status, 0);
    }
  }
}
