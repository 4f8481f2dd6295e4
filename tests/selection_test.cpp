// Tests of the built command's choice of the pixels that count (-ignore, -region, -mask) and of
// where the levels go (-outrange, -outmaxval), against a model of the rules written here as
// plainly as possible: per option and in combination, for every format, from a file and a pipe,
// and over streams of images.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "pnm_fixture.h"
#include "run_program.h"
#include "temp_files.h"

namespace {

// A value of -ignore, as the model reads it.
struct ModelIgnore {
  enum Kind { value, range, colour } kind = value;
  std::uint64_t lo = 0, hi = 0, rgb[3] = {};
};

// What a run is asked for: the arguments, and the same read by the model.
struct Ask {
  std::vector<std::string> args;
  std::vector<ModelIgnore> ignore;
  std::optional<std::string> region;     // "X,Y,W,H"
  std::vector<std::vector<bool>> masks;  // with -mask: for each mask of the file, its pixels kept
  bool maskAsPbm = false;                // the mask file is PBM (else PGM)
  std::optional<std::pair<std::uint64_t, std::uint64_t>> outrange;
  std::optional<std::uint64_t> outmaxval;
  bool keephues = false, perchannel = false;
  double bpercent = 2.0, wpercent = 1.0;
};

Ask ignoreValue(Ask a, std::uint64_t v) {
  a.args.insert(a.args.end(), {"-ignore", std::to_string(v)});
  a.ignore.push_back({ModelIgnore::value, v, v, {}});
  return a;
}
Ask ignoreRange(Ask a, std::uint64_t lo, std::uint64_t hi) {
  a.args.insert(a.args.end(), {"-ignore", std::to_string(lo) + "-" + std::to_string(hi)});
  a.ignore.push_back({ModelIgnore::range, lo, hi, {}});
  return a;
}
Ask ignoreColour(Ask a, std::uint64_t r, std::uint64_t g, std::uint64_t b) {
  a.args.insert(a.args.end(),
                {"-ignore", std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b)});
  a.ignore.push_back({ModelIgnore::colour, 0, 0, {r, g, b}});
  return a;
}
Ask region(Ask a, const std::string& spec) {
  a.args.insert(a.args.end(), {"-region", spec});
  a.region = spec;
  return a;
}
Ask outrange(Ask a, std::uint64_t lo, std::uint64_t hi) {
  a.args.insert(a.args.end(), {"-outrange", std::to_string(lo) + "," + std::to_string(hi)});
  a.outrange = std::make_pair(lo, hi);
  return a;
}
Ask outmaxval(Ask a, std::uint64_t n) {
  a.args.insert(a.args.end(), {"-outmaxval=" + std::to_string(n)});
  a.outmaxval = n;
  return a;
}
Ask flag(Ask a, const std::string& name) {
  a.args.push_back("-" + name);
  if (name == "keephues") a.keephues = true;
  if (name == "perchannel") a.perchannel = true;
  return a;
}

std::vector<Sample> samplesOf(const TestImage& image, std::size_t i) {
  const Pixel& p = image.pixels[i];
  if (isColorTest(image)) return {p.red, p.green, p.blue};
  return {p.blue};
}

bool modelMatches(const Ask& a, const std::vector<Sample>& s) {
  for (const ModelIgnore& m : a.ignore) {
    bool all = true;
    for (std::size_t c = 0; c < s.size(); ++c) {
      if (m.kind == ModelIgnore::value) all = all && s[c] == m.lo;
      if (m.kind == ModelIgnore::range) all = all && s[c] >= m.lo && s[c] <= m.hi;
      if (m.kind == ModelIgnore::colour) all = all && s.size() == 3 && s[c] == m.rgb[c];
    }
    if (all) return true;
  }
  return false;
}

// The region's rectangle in an image of cols x rows: x0, y0, x1, y1 (exclusive), clipped.
std::vector<std::uint64_t> modelRegion(const Ask& a, int cols, int rows) {
  if (!a.region) return {0, 0, static_cast<std::uint64_t>(cols), static_cast<std::uint64_t>(rows)};
  std::vector<std::uint64_t> n;
  std::string spec = *a.region + ",";
  for (std::size_t at = 0, comma; (comma = spec.find(',', at)) != std::string::npos;
       at = comma + 1) {
    std::string part = spec.substr(at, comma - at);
    const std::uint64_t size = n.size() % 2 == 0 ? cols : rows;
    if (part.back() == '%') {
      n.push_back(std::stoull(part.substr(0, part.size() - 1)) * size / 100);
    } else {
      n.push_back(std::stoull(part));
    }
  }
  return {n[0], n[1], std::min<std::uint64_t>(n[0] + n[2], cols),
          std::min<std::uint64_t>(n[1] + n[3], rows)};
}

std::uint64_t modelBrightness(const std::vector<Sample>& s) {
  if (s.size() == 1) return s[0];
  double sum = static_cast<double>(s[0]) * 0.2989;
  sum = sum + static_cast<double>(s[1]) * 0.5866;
  sum = sum + static_cast<double>(s[2]) * 0.1145;
  return static_cast<std::uint64_t>(sum);
}

// The levels of the values by the percentiles.
std::pair<std::uint64_t, std::uint64_t> modelLevels(const std::vector<std::uint64_t>& values,
                                                    std::uint64_t maxval, const Ask& a) {
  std::vector<std::uint64_t> hist(static_cast<std::size_t>(maxval) + 1);
  for (std::uint64_t v : values) ++hist[static_cast<std::size_t>(v)];
  const auto total = static_cast<double>(values.size());
  auto bcount = static_cast<std::uint64_t>(total * a.bpercent / 100.0);
  auto wcount = static_cast<std::uint64_t>(total * a.wpercent / 100.0);
  std::uint64_t black = 0, white = maxval, sum = 0;
  for (std::size_t b = 0; b <= maxval; ++b) {
    sum += hist[b];
    black = b;
    if (sum >= bcount) break;
  }
  sum = 0;
  for (auto w = static_cast<std::size_t>(maxval) + 1; w-- > 0;) {
    sum += hist[w];
    white = w;
    if (sum >= wcount) break;
  }
  return {black, white};
}

// The map of the levels into LO..HI of an output of maxval n, from an input of maxval m.
std::vector<std::uint64_t> modelMap(std::uint64_t black, std::uint64_t white, std::uint64_t m,
                                    std::uint64_t lo, std::uint64_t hi) {
  const std::uint64_t s = hi - lo;
  std::vector<std::uint64_t> map(static_cast<std::size_t>(m) + 1);
  for (std::size_t i = 0; i <= m; ++i) {
    if (i < black) {
      map[i] = lo;
    } else if (i > white) {
      map[i] = hi;
    } else if (white == black) {
      map[i] = lo + (i * s + m / 2) / m;
    } else {
      map[i] = lo + std::min(s, (s / 2 + (i - black) * s) / (white - black));
    }
  }
  return map;
}

// What the model expects of a run on one image (mask, when not null, the pixels its mask keeps).
struct Expected {
  bool fails = false;
  std::string message;  // the error's message after "tonestretch: ", when it fails
  TestImage out;
  std::string err;  // the messages of a run that does not fail
  std::uint64_t counted = 0, matched = 0;
};

Expected modelRun(const TestImage& in, const Ask& a, const std::vector<bool>* mask) {
  Expected e;
  const std::uint64_t m = in.maxval;
  const std::uint64_t n = a.outmaxval.value_or(m);
  const std::uint64_t lo = a.outrange ? a.outrange->first : 0;
  const std::uint64_t hi = a.outrange ? a.outrange->second : n;
  const bool color = isColorTest(in);
  if (a.outmaxval && isBitmapCode(in.format)) {
    e.fails = true;
    e.message = "-outmaxval " + std::to_string(n) +
                " cannot apply to a PBM image, whose maxval is always 1";
    return e;
  }
  if (a.outrange && hi > n) {
    e.fails = true;
    e.message = "-outrange " + std::to_string(lo) + "," + std::to_string(hi) +
                " reaches above the output maxval " + std::to_string(n);
    return e;
  }
  const std::vector<std::uint64_t> rect = modelRegion(a, in.cols, in.rows);
  // The class of each pixel: 0 counts, 1 ignored, 2 transparent, 3 outside.
  std::vector<int> cls(in.pixels.size());
  std::uint64_t classCount[4] = {};
  for (std::size_t i = 0; i < in.pixels.size(); ++i) {
    const std::uint64_t x = i % in.cols, y = i / in.cols;
    const bool match = modelMatches(a, samplesOf(in, i));
    e.matched += match ? 1 : 0;
    if (x < rect[0] || x >= rect[2] || y < rect[1] || y >= rect[3] ||
        (mask != nullptr && !(*mask)[i])) {
      cls[i] = 3;
    } else if (!in.alpha.empty() && in.alpha[i] == 0) {
      cls[i] = 2;
    } else {
      cls[i] = match ? 1 : 0;
    }
    ++classCount[cls[i]];
  }
  int way = 0;
  while (way < 3 && std::count_if(cls.begin(), cls.end(), [&](int c) { return c <= way; }) == 0) {
    ++way;
  }
  if (way == 3) {
    e.fails = true;
    e.message = "-mask '";  // compared by its start only
    return e;
  }
  if (way == 1) {
    e.err =
        "tonestretch: every pixel of image 1 that would count is ignored: the ignored ones "
        "count\n";
  }
  const bool perChannel = a.perchannel && color;
  std::vector<std::vector<std::uint64_t>> maps;
  std::string ranges;
  const char* names[3] = {"red ", "green ", "blue "};
  for (int c = 0; c < (perChannel ? 3 : 1); ++c) {
    std::vector<std::uint64_t> values;
    for (std::size_t i = 0; i < in.pixels.size(); ++i) {
      if (cls[i] > way) continue;
      const std::vector<Sample> s = samplesOf(in, i);
      values.push_back(perChannel ? s[static_cast<std::size_t>(c)] : modelBrightness(s));
    }
    e.counted = values.size();
    auto [black, white] = modelLevels(values, m, a);
    if (white < black) {
      e.fails = true;
      e.message = "The colors which become black would overlap the colors which become white.";
      return e;
    }
    if (c > 0) ranges += ", ";
    if (perChannel) ranges += names[c];
    ranges += std::to_string(black) + ".." + std::to_string(white);
    maps.push_back(modelMap(black, white, m, lo, hi));
  }
  e.err += "tonestretch: remapping " + ranges + " to " + std::to_string(lo) + ".." +
           std::to_string(hi) + "\n";
  auto scale = [&](std::uint64_t v) { return static_cast<Sample>((v * n + m / 2) / m); };
  e.out = in;
  e.out.maxval = static_cast<Sample>(n);
  if (a.outmaxval && in.tupleType == TupleType::blackAndWhite) {
    e.out.tupleType = TupleType::grayscale;
  }
  if (a.outmaxval && in.tupleType == TupleType::blackAndWhiteAlpha) {
    e.out.tupleType = TupleType::grayscaleAlpha;
  }
  for (Sample& v : e.out.alpha) v = scale(v);
  for (std::size_t i = 0; i < in.pixels.size(); ++i) {
    Pixel& p = e.out.pixels[i];
    const std::vector<Sample> s = samplesOf(in, i);
    if (modelMatches(a, s)) {
      p = Pixel{color ? scale(s[0]) : 0, color ? scale(s[1]) : 0, scale(s.back())};
      continue;
    }
    if (!color) {
      p.blue = static_cast<Sample>(maps[0][p.blue]);
    } else if (perChannel) {
      p = Pixel{static_cast<Sample>(maps[0][p.red]), static_cast<Sample>(maps[1][p.green]),
                static_cast<Sample>(maps[2][p.blue])};
    } else if (a.keephues && modelBrightness(s) != 0) {
      const std::uint64_t old = modelBrightness(s);
      const double factor =
          static_cast<double>(maps[0][static_cast<std::size_t>(old)]) / static_cast<double>(old);
      for (Sample* v : {&p.red, &p.green, &p.blue}) {
        const double scaled = static_cast<double>(*v) * factor + 0.5;
        *v = static_cast<Sample>(std::min<std::uint64_t>(static_cast<std::uint64_t>(scaled), n));
      }
    } else {
      p = Pixel{static_cast<Sample>(maps[0][p.red]), static_cast<Sample>(maps[0][p.green]),
                static_cast<Sample>(maps[0][p.blue])};
    }
  }
  return e;
}

// The bytes of a mask file of the masks, each of cols x rows, PBM (raw) or PGM (plain).
std::string encodeMasks(const std::vector<std::vector<bool>>& masks, int cols, int rows, bool pbm) {
  std::string bytes;
  for (const std::vector<bool>& keep : masks) {
    TestImage mask{pbm ? kRawPbm : kPlainPgm, cols, rows, pbm ? 1u : 300u, {}};
    for (bool k : keep) mask.pixels.push_back(Pixel{0, 0, k ? (pbm ? 1u : 299u) : 0u});
    bytes += encodePnm(mask);
  }
  return bytes;
}

std::vector<bool> randomMask(int cols, int rows, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<bool> keep;
  for (int i = 0; i < cols * rows; ++i) keep.push_back(rng() % 3 != 0);
  return keep;
}

// The output of a run compared with the model's: raw bytes exactly, plain ones by their samples.
void expectImage(const std::string& have, const TestImage& expected) {
  if (expected.format >= kRawPbm) {
    EXPECT_TRUE(have == encodePnm(expected)) << "the image differs";
    return;
  }
  TestImage decoded;
  ASSERT_TRUE(decodePnm(have, &decoded));
  EXPECT_TRUE(samePixels(decoded, expected)) << "the image differs";
}

// Runs a on in (with its mask file, if any) and expects what the model expects.
void expectModelRun(const TestImage& in, Ask a, InputVia via) {
  const std::vector<bool>* mask = a.masks.empty() ? nullptr : &a.masks[0];
  if (mask != nullptr) {
    const std::string path = makeTempDir() + "/mask";
    writeFile(path, encodeMasks(a.masks, in.cols, in.rows, a.maskAsPbm));
    a.args.insert(a.args.end(), {"-mask", path});
  }
  const Expected e = modelRun(in, a, mask);
  RunResult run = runProgram(a.args, encodePnm(in), via);
  if (e.fails) {
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("tonestretch: " + e.message, 0), 0u) << run.err;
    return;
  }
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, e.err);
  expectImage(run.out, e.out);
}

// An image of the format whose samples include the values the asks ignore: a share of its pixels
// 0, or 7, or of the colour 10,20,30; and with alpha, some fully transparent.
TestImage imageFor(FormatCode format, TupleType type, Sample maxval, std::uint32_t seed) {
  TestImage in = format == kPam ? randomPam(type, 19, 9, maxval, seed, seed % 2 == 0, 0.2)
                                : randomImage(format, 19, 9, maxval, seed, seed % 2 == 0);
  std::mt19937 rng(seed);
  const bool color = isColorTest(in);
  for (Pixel& p : in.pixels) {
    const auto pick = static_cast<unsigned>(rng() % 10);
    if (pick == 0) p = Pixel{0, 0, 0};
    if (pick == 1 && in.maxval >= 7) p = color ? Pixel{7, 7, 7} : Pixel{0, 0, 7};
    if (pick == 2 && color && in.maxval >= 30) p = Pixel{10, 20, 30};
    if (pick == 3 && color && in.maxval >= 30) p = Pixel{0, 20, 30};  // not 10,20,30 nor 0
  }
  return in;
}

// The asks of the table, each on every format; those of colours only on colour images (a grey
// one is an error), those of an output maxval not on PBM (an error too).
std::vector<Ask> askMix(Sample maxval, std::uint32_t seed, int cols, int rows) {
  const Ask none;
  std::vector<Ask> mix;
  mix.push_back(ignoreValue(none, 0));
  const Sample low = maxval >= 9 ? 3 : 1;
  mix.push_back(ignoreValue(ignoreRange(none, low, std::max(low, maxval / 3)), 7));
  mix.push_back(ignoreColour(ignoreValue(none, 0), 10, 20, 30));
  mix.push_back(region(none, "2,1,50%,60%"));
  mix.push_back(flag(region(ignoreValue(none, 0), "0,0,100%,3"), "keephues"));
  mix.push_back(outrange(ignoreValue(none, 0), maxval > 1 ? 1 : 0, maxval));
  mix.push_back(outmaxval(none, 255));
  mix.push_back(outmaxval(none, 65535));
  mix.push_back(flag(outrange(outmaxval(ignoreValue(none, 7), 1000), 5, 900), "keephues"));
  mix.push_back(flag(region(ignoreValue(none, 0), "1,1,10,100"), "perchannel"));
  Ask masked = ignoreValue(none, 7);
  masked.masks = {randomMask(cols, rows, seed)};
  mix.push_back(masked);
  Ask both = outmaxval(region(none, "3,0,12,6"), 300);
  both.masks = {randomMask(cols, rows, seed + 1)};
  both.maskAsPbm = true;
  mix.push_back(both);
  return mix;
}

TEST(Selection, EveryFormatStretchesAsTheModelOfTheRulesSays) {
  const struct {
    FormatCode format;
    TupleType type;
  } kinds[] = {{kPlainPbm, TupleType::none},          {kRawPbm, TupleType::none},
               {kPlainPgm, TupleType::none},          {kRawPgm, TupleType::none},
               {kPlainPpm, TupleType::none},          {kRawPpm, TupleType::none},
               {kPam, TupleType::grayscaleAlpha},     {kPam, TupleType::rgbAlpha},
               {kPam, TupleType::blackAndWhiteAlpha}, {kPam, TupleType::rgb}};
  std::uint32_t seed = 3000;
  for (const auto& kind : kinds) {
    for (Sample maxval : {255u, 65535u, 100u}) {
      const bool bilevel = isBitmapCode(kind.format) || kind.type == TupleType::blackAndWhiteAlpha;
      if (bilevel && maxval != 255) continue;
      const TestImage probe = imageFor(kind.format, kind.type, maxval, seed);
      const std::vector<Ask> mix = askMix(probe.maxval, seed, probe.cols, probe.rows);
      for (std::size_t k = 0; k < mix.size(); ++k) {
        ++seed;
        if (isSkippedUnderWrapper(seed)) continue;
        const TestImage in = imageFor(kind.format, kind.type, maxval, seed);
        const bool colourAsk =
            std::any_of(mix[k].ignore.begin(), mix[k].ignore.end(),
                        [](const ModelIgnore& m) { return m.kind == ModelIgnore::colour; });
        std::string trace = "P" + std::string(1, static_cast<char>(kind.format & 0xff)) + " " +
                            tupleTypeName(kind.type) + " maxval " + std::to_string(in.maxval);
        for (const std::string& arg : mix[k].args) trace += " " + arg;
        SCOPED_TRACE(trace);
        if (colourAsk && !isColorTest(in)) {
          RunResult run = runProgram(mix[k].args, encodePnm(in), InputVia::pipe);
          EXPECT_EQ(run.status, 1);
          EXPECT_EQ(run.err,
                    "tonestretch: -ignore 10,20,30 names a colour, but the image is grey\n");
          continue;
        }
        expectModelRun(in, mix[k], seed % 2 == 0 ? InputVia::file : InputVia::pipe);
      }
    }
  }
}

// The pixels that count, when the rules leave none: the ignored ones count again with a note,
// then the transparent ones; a mask that keeps nothing is an error. Without a region or mask the
// output maxval alone changes nothing but the depth.
TEST(Selection, WhereNoPixelWouldCountTheRulesFallBackInTurn) {
  TestImage grey = randomImage(kRawPgm, 12, 5, 255, 41);
  for (Pixel& p : grey.pixels) p.blue = 7 + p.blue % 5;  // every sample within 7..11
  expectModelRun(grey, ignoreRange(Ask{}, 7, 11), InputVia::pipe);
  // Inside the region every pixel is transparent or ignored: the ignored ones count, and where
  // none is ignored the transparent ones do.
  TestImage pam = randomPam(TupleType::rgbAlpha, 12, 5, 65535, 42, false, 0.0);
  for (int i = 0; i < 12 * 5; ++i) {
    if (i % 12 < 4)
      pam.alpha[static_cast<std::size_t>(i)] =
          i % 2 == 0 ? 0 : pam.alpha[static_cast<std::size_t>(i)];
    if (i % 12 < 4 && i % 2 == 1) pam.pixels[static_cast<std::size_t>(i)] = Pixel{9, 9, 9};
  }
  expectModelRun(pam, region(ignoreValue(Ask{}, 9), "0,0,4,5"), InputVia::file);
  expectModelRun(pam, region(Ask{}, "0,0,1,5"), InputVia::pipe);  // column 0: transparent only
  Ask zeros;
  zeros.masks = {std::vector<bool>(12 * 5, false)};
  const std::string path = makeTempDir() + "/zeros.pbm";
  writeFile(path, encodeMasks(zeros.masks, 12, 5, true));
  RunResult run = runProgram({"-mask", path}, encodePnm(grey), InputVia::pipe);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "tonestretch: -mask '" + path + "' leaves no pixel of the 12 x 5 image to count\n");
}

// The report's counts and -verbose's lines follow the pixels counted and the output range.
TEST(Selection, TheReportAndVerboseSayWhatCountedAndWhereTheLevelsWent) {
  TestImage in = imageFor(kRawPpm, TupleType::none, 255, 77);
  std::uint64_t zeros = 0;
  for (const Pixel& p : in.pixels) zeros += p.red == 0 && p.green == 0 && p.blue == 0 ? 1 : 0;
  ASSERT_GT(zeros, 0u);
  const std::string dir = makeTempDir();
  Ask a = outrange(region(ignoreValue(Ask{}, 0), "0,0,50%,100%"), 16, 235);
  a.args.insert(a.args.end(), {"-verbose", "-report", dir + "/r.jsonl"});
  const Expected e = modelRun(in, a, nullptr);
  RunResult run = runProgram(a.args, encodePnm(in), InputVia::pipe);
  ASSERT_EQ(run.status, 0) << run.err;
  // 19 x 9 pixels, 9 x 9 in the region.
  std::uint64_t ignoredInside = 0;
  for (std::size_t i = 0; i < in.pixels.size(); ++i) {
    const Pixel& p = in.pixels[i];
    if (i % 19 < 9 && p.red == 0 && p.green == 0 && p.blue == 0) ++ignoredInside;
  }
  EXPECT_EQ(e.counted, 81 - ignoredInside);
  const std::string counted = "tonestretch: counted " + std::to_string(e.counted) +
                              " of 171 pixels (" + std::to_string(ignoredInside) +
                              " ignored, 90 outside the region or mask, 0 transparent)\n";
  EXPECT_EQ(run.err.substr(0, e.err.size() + counted.size()), e.err + counted);
  EXPECT_NE(run.err.find("% of pixels become 16; white "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("% become 235\n"), std::string::npos) << run.err;
  const std::string line = readFile(dir + "/r.jsonl");
  EXPECT_EQ(line.rfind("{\"image\":1,\"format\":\"P6\",\"width\":19,\"height\":9,\"maxval\":255,"
                       "\"pixels\":" +
                           std::to_string(e.counted) + ",\"ignored\":" + std::to_string(zeros) +
                           ",\"black\":",
                       0),
            0u)
      << line;
  // The counts of the ends are those of the range's ends, not of 0 and maxval: for a grey image,
  // the counted pixels that become LO and HI.
  TestImage grey = imageFor(kRawPgm, TupleType::none, 255, 78);
  Ask g = outrange(ignoreValue(Ask{}, 0), 16, 235);
  g.args.insert(g.args.end(), {"-report", dir + "/g.jsonl"});
  RunResult greyRun = runProgram(g.args, encodePnm(grey), InputVia::pipe);
  ASSERT_EQ(greyRun.status, 0) << greyRun.err;
  TestImage have;
  ASSERT_TRUE(decodePnm(greyRun.out, &have));
  std::uint64_t toLow = 0, toHigh = 0;
  for (std::size_t i = 0; i < grey.pixels.size(); ++i) {
    if (grey.pixels[i].blue == 0) continue;
    toLow += have.pixels[i].blue == 16 ? 1 : 0;
    toHigh += have.pixels[i].blue == 235 ? 1 : 0;
  }
  EXPECT_NE(readFile(dir + "/g.jsonl")
                .find(",\"to_black\":" + std::to_string(toLow) +
                      ",\"to_white\":" + std::to_string(toHigh) + "}"),
            std::string::npos)
      << readFile(dir + "/g.jsonl");
  // Without -ignore the line has no "ignored".
  RunResult plain = runProgram({"-region", "1,1,5,5", "-report", dir + "/p.jsonl"}, encodePnm(in),
                               InputVia::pipe);
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(readFile(dir + "/p.jsonl").find("ignored"), std::string::npos);
  EXPECT_NE(readFile(dir + "/p.jsonl").find("\"pixels\":25,"), std::string::npos);
}

// Under -all each image is counted by its own size and mask: one mask serves every image, or
// mask N image N; a file short of masks is the fault of the first image without one, and the
// images before it stay written.
TEST(Selection, StreamsTakeTheirMasksInTurnAndRegionsByEachImagesSize) {
  std::vector<TestImage> images;
  for (std::uint32_t k = 0; k < 3; ++k)
    images.push_back(imageFor(kRawPgm, TupleType::none, 255, 90 + k));
  std::string stream;
  for (const TestImage& image : images) stream += encodePnm(image);
  const std::vector<std::vector<bool>> masks = {randomMask(19, 9, 1), randomMask(19, 9, 2),
                                                randomMask(19, 9, 3)};
  const std::string dir = makeTempDir();
  for (std::size_t count : {1u, 3u, 2u}) {
    SCOPED_TRACE(std::to_string(count) + " masks");
    const std::vector<std::vector<bool>> file(masks.begin(),
                                              masks.begin() + static_cast<std::ptrdiff_t>(count));
    writeFile(dir + "/m", encodeMasks(file, 19, 9, count == 3));
    Ask a = region(ignoreValue(Ask{}, 0), "10%,0,50%,90%");
    a.args.insert(a.args.end(), {"-all", "-mask", dir + "/m"});
    RunResult run = runProgram(a.args, stream, InputVia::pipe);
    std::string out, err;
    for (std::size_t k = 0; k < images.size(); ++k) {
      if (count == 2 && k == 2) break;
      const Expected e = modelRun(images[k], a, &masks[count == 1 ? 0 : k]);
      ASSERT_FALSE(e.fails);
      out += encodePnm(e.out);
      // Under -all every message names its image.
      std::string lines = e.err;
      for (std::size_t at = 0; at < lines.size(); at = lines.find('\n', at) + 1) {
        lines.insert(at + std::string("tonestretch: ").size(),
                     "image " + std::to_string(k + 1) + ": ");
      }
      err += lines;
    }
    if (count == 2) {
      EXPECT_EQ(run.status, 1);
      err +=
          "tonestretch: image 3: -mask '" + dir + "/m' holds 2 masks: there is none for image 3\n";
    } else {
      EXPECT_EQ(run.status, 0);
    }
    EXPECT_EQ(run.err, err);
    EXPECT_TRUE(run.out == out);
  }
  // A region in per cent is taken of each image's size: here it misses the smaller one.
  TestImage small = randomImage(kRawPgm, 4, 4, 255, 5);
  RunResult run = runProgram({"-all", "-region", "9,0,50%,50%"},
                             encodePnm(images[0]) + encodePnm(small), InputVia::pipe);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.substr(run.err.find('\n') + 1),
            "tonestretch: image 2: -region 9,0,50%,50% lies outside the 4 x 4 image\n");
  EXPECT_TRUE(run.out == encodePnm(modelRun(images[0], region(Ask{}, "9,0,50%,50%"), nullptr).out));
}

// The faults of each value: of the command line before the input is opened, of an image at its
// header, of a mask at its header or row.
TEST(Selection, BadValuesAndMasksEndTheRunNamingTheOptionAndTheValue) {
  const std::string missing = "/nonexistent/in.pgm";
  const struct {
    std::vector<std::string> args;
    std::string message;
  } commandLine[] = {
      {{"-ignore", "x"},
       "option -ignore: 'x' is not a sample V, a range LO-HI or a colour R,G,B "
       "of numbers 0 to 65535"},
      {{"-ignore", "65536"},
       "option -ignore: '65536' is not a sample V, a range LO-HI or a "
       "colour R,G,B of numbers 0 to 65535"},
      {{"-ignore", "1,2"},
       "option -ignore: '1,2' is not a sample V, a range LO-HI or a colour "
       "R,G,B of numbers 0 to 65535"},
      {{"-ignore", "+1"},
       "option -ignore: '+1' is not a sample V, a range LO-HI or a colour "
       "R,G,B of numbers 0 to 65535"},
      {{"-ignore", "9-3"}, "option -ignore: '9-3' is a range whose low end is above its high end"},
      {{"-region", "1,2,3"},
       "option -region: '1,2,3' is not X,Y,W,H: four counts of pixels up "
       "to 2147483647, or shares of 0 to 100 followed by %"},
      {{"-region", "0,0,101%,5"},
       "option -region: '0,0,101%,5' is not X,Y,W,H: four counts of "
       "pixels up to 2147483647, or shares of 0 to 100 followed by %"},
      {{"-region", "2147483648,0,1,1"},
       "option -region: '2147483648,0,1,1' is not X,Y,W,H: four counts of pixels up to "
       "2147483647, or shares of 0 to 100 followed by %"},
      {{"-outrange", "5,5"}, "option -outrange: '5,5' has LO not below HI"},
      {{"-outrange", "5"}, "option -outrange: '5' is not LO,HI: two numbers 0 to 65535"},
      {{"-outrange", "1,300", "-outmaxval", "255"},
       "option -outrange: '1,300' reaches above the output maxval 255"},
      {{"-outmaxval", "0"}, "option -outmaxval: '0' is not a maxval: it is 1 to 65535"},
      {{"-mask", "-"}, "-mask cannot read standard input, which carries the image: name a file"},
  };
  for (const auto& c : commandLine) {
    std::vector<std::string> args = c.args;
    if (c.args[0] != "-mask") args.push_back(missing);
    RunResult run = runProgram(args, "", InputVia::none);
    EXPECT_EQ(run.status, 1) << c.args[0];
    EXPECT_EQ(run.err, "tonestretch: " + c.message + "\n");
  }
  std::vector<std::string> seventeen;
  for (int k = 0; k < 17; ++k) seventeen.insert(seventeen.end(), {"-ignore", std::to_string(k)});
  seventeen.push_back(missing);
  RunResult many = runProgram(seventeen, "", InputVia::none);
  EXPECT_EQ(many.err.rfind("tonestretch: option -ignore may be given at most 16 times\n", 0), 0u);

  const std::string dir = makeTempDir();
  const TestImage in = randomImage(kRawPgm, 6, 4, 255, 8);
  writeFile(dir + "/small.pbm", encodeMasks({std::vector<bool>(6 * 3, true)}, 6, 3, true));
  writeFile(dir + "/colour.ppm", encodePnm(randomImage(kRawPpm, 6, 4, 255, 9)));
  std::string shortMask = encodeMasks({std::vector<bool>(6 * 4, true)}, 6, 4, false);
  writeFile(dir + "/short.pgm", shortMask.substr(0, shortMask.size() - 6));
  const struct {
    std::vector<std::string> args;
    std::string message;
  } atImage[] = {
      {{"-mask", dir + "/small.pbm"}, "-mask '" + dir + "/small.pbm' is 6 x 3, the image 6 x 4"},
      {{"-mask", dir + "/colour.ppm"},
       "-mask '" + dir + "/colour.ppm' is not a PBM or PGM image: it is a PPM image"},
      {{"-mask", dir + "/none"},
       "-mask: cannot open '" + dir + "/none': No such file or directory"},
      {{"-mask", dir + "/short.pgm"},
       "-mask '" + dir + "/short.pgm': row 4 of 4: premature end of input"},
      {{"-outrange", "1,256"}, "-outrange 1,256 reaches above the output maxval 255"},
      {{"-region", "6,0,1,1"}, "-region 6,0,1,1 lies outside the 6 x 4 image"},
      {{"-region", "0,0,10,24%"}, "-region 0,0,10,24% leaves no pixel of the 6 x 4 image"},
  };
  for (const auto& c : atImage) {
    RunResult run = runProgram(c.args, encodePnm(in), InputVia::pipe);
    EXPECT_EQ(run.status, 1) << c.args[0];
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tonestretch: " + c.message + "\n");
  }
  // A PBM image refuses -outmaxval at its header, also when only measured.
  RunResult pbm = runProgram({"-outmaxval", "1", "-measure"},
                             encodePnm(randomImage(kRawPbm, 9, 2, 1, 3)), InputVia::pipe);
  EXPECT_EQ(pbm.status, 1);
  EXPECT_EQ(pbm.err,
            "tonestretch: -outmaxval 1 cannot apply to a PBM image, whose maxval is always 1\n");
}

// The new options take only prefixes that named no older option; -outmaxval of the input's own
// maxval writes what a run without it writes.
TEST(Selection, PrefixesOfOlderOptionsStayAndTheInputsOwnMaxvalChangesNothing) {
  const TestImage in = randomImage(kRawPgm, 9, 5, 255, 12, true);
  const std::string bytes = encodePnm(in);
  const std::string dir = makeTempDir();
  RunResult ma = runProgram({"-ma", "3", "-all"}, bytes, InputVia::pipe);
  EXPECT_EQ(ma.status, 0) << ma.err;  // -maxstep
  RunResult re =
      runProgram({"-re", dir + "/r", "-i", "0", "-mas", "/nonexistent"}, bytes, InputVia::pipe);
  EXPECT_EQ(re.err, "tonestretch: -mask: cannot open '/nonexistent': No such file or directory\n");
  RunResult o = runProgram({"-o", "3"}, bytes, InputVia::pipe);
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("is ambiguous"), std::string::npos);
  const RunResult base = runProgram({}, bytes, InputVia::pipe);
  const RunResult same = runProgram({"-outm", "255", "-outr", "0,255"}, bytes, InputVia::pipe);
  EXPECT_EQ(same.status, 0);
  EXPECT_TRUE(same.out == base.out);
  EXPECT_EQ(same.err, base.err);
}

}  // namespace

namespace {

// -joint counts by the rules in every image: its levels are those of the images stacked into
// one, each image's report line has its own counts (read once with -measure, or kept from the
// first pass), and each image is stretched by the joint levels with its ignored pixels kept.
TEST(Selection, JointLevelsCountByTheRulesInEveryImage) {
  const TestImage first = imageFor(kRawPgm, TupleType::none, 255, 120);
  const TestImage second = imageFor(kRawPgm, TupleType::none, 255, 121);
  TestImage stacked = first;
  stacked.rows += second.rows;
  stacked.pixels.insert(stacked.pixels.end(), second.pixels.begin(), second.pixels.end());
  const Ask a = ignoreValue(Ask{}, 0);
  const Expected together = modelRun(stacked, a, nullptr);
  ASSERT_FALSE(together.fails);
  const std::string range = together.err.substr(together.err.find("remapping"));
  const std::string levels = range.substr(10, range.find(" to ") - 10);
  const std::string black = levels.substr(0, levels.find('.'));
  const std::string white = levels.substr(levels.rfind('.') + 1);
  const std::string dir = makeTempDir();
  for (bool measure : {false, true}) {
    SCOPED_TRACE(measure ? "-measure" : "written");
    std::vector<std::string> args = a.args;
    args.insert(args.end(), {"-all", "-joint", "-report", dir + "/j.jsonl"});
    if (measure) args.push_back("-measure");
    RunResult run = runProgram(args, encodePnm(first) + encodePnm(second), InputVia::pipe);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, together.err);
    std::string out;
    for (const TestImage* image : {&first, &second}) {
      RunResult alone = runProgram({"-ignore", "0", "-bvalue", black, "-wvalue", white},
                                   encodePnm(*image), InputVia::pipe);
      out += alone.out;
    }
    EXPECT_TRUE(run.out == (measure ? "" : out));
    const std::string lines = readFile(dir + "/j.jsonl");
    std::size_t at = 0;
    for (const TestImage* image : {&first, &second}) {
      const Expected e = modelRun(*image, a, nullptr);
      const std::string want = "\"pixels\":" + std::to_string(e.counted) +
                               ",\"ignored\":" + std::to_string(e.matched) + ",";
      at = lines.find(want, at);
      EXPECT_NE(at, std::string::npos) << want << " in " << lines;
    }
  }
}

}  // namespace
