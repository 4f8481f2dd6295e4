// Levels from the statistics of the histogram and the midtones curve, through the built command:
// its images, messages and report lines against a model of the rules that sorts the values
// themselves, on images made for them (flat, two values, star fields, 8 and 16 bit, colour and
// alpha), and the README's worked example.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "pnm_fixture.h"
#include "run_program.h"
#include "temp_files.h"

namespace {

using Json = nlohmann::ordered_json;

// The rules of one run: a rule for each end and for the midtones, as the arguments give them.
struct Rules {
  std::vector<std::string> args;
  char black = 'p', white = 'p';      // 'p' percentile, 'v' value, 'm' MAD, 's' sd, 'x' maxval
  double blackK = 2.0, whiteK = 1.0;  // the per cent, the value or K of the rule
  char midtones = 'n';                // 'n' none, 'g' given, 't' a target median
  double m = 0.5;                     // the given value, or the target
  bool perchannel = false, keephues = false, brightmax = false;
};

// Reads the arguments in one pass. A later rule for the same end replaces an earlier one, and
// -autostretch fills only the ends and midtones that no option set, wherever it stands in the
// list. The model never checks for conflicts; mixes with two rules for one end belong to the
// conflicts test.
Rules rulesOf(std::vector<std::string> args) {
  Rules r;
  r.args = args;
  bool autostretch = false, blackSet = false, whiteSet = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Called only for options that take a value; std::stod reads forms such as "1e1" as 10.
    auto value = [&] { return std::stod(args[i + 1]); };
    if (a == "-autostretch") autostretch = true;
    if (a == "-perchannel") r.perchannel = true;
    if (a == "-keephues") r.keephues = true;
    if (a == "-brightmax") r.brightmax = true;
    // Each entry names an option, the rule letter it sets, and whether it sets the black end or
    // the white one.
    for (auto [name, rule, black] : {std::tuple{"-bpercent", 'p', true},
                                     {"-bvalue", 'v', true},
                                     {"-bmad", 'm', true},
                                     {"-bsigma", 's', true},
                                     {"-wpercent", 'p', false},
                                     {"-wvalue", 'v', false},
                                     {"-wmad", 'm', false},
                                     {"-wsigma", 's', false}}) {
      if (a != name) continue;
      (black ? r.black : r.white) = rule;
      (black ? r.blackK : r.whiteK) = value();
      (black ? blackSet : whiteSet) = true;
    }
    // Both options share the one value r.m; whichever of the two comes later in the list decides
    // the kind.
    if (a == "-midtones" || a == "-targetmedian") {
      r.midtones = a == "-midtones" ? 'g' : 't';
      r.m = value();
    }
  }
  // The defaults of -autostretch are black 2.8 MAD below the median, white at maxval, and a target
  // median of 0.25, each applied only where no option chose already. Without -autostretch the
  // defaults stay percentile 2 and 1.
  if (autostretch) {
    if (!blackSet) r.black = 'm', r.blackK = 2.8;
    if (!whiteSet) r.white = 'x';
    if (r.midtones == 'n') r.midtones = 't', r.m = 0.25;
  }
  return r;
}

// What the model settles for one set of values.
struct ModelLevels {
  // Levels and statistics in sample units. The median and MAD are taken from sorted lists of
  // samples, so they are whole numbers.
  std::uint64_t black = 0, white = 0, median = 0, mad = 0;
  // The mean and sd are population figures. midtones stays 0.5, the straight line, unless a rule
  // sets it. medianAt is where the median lands after the linear map, from 0 to 1, and is set only
  // for a target median.
  double mean = 0, sd = 0, midtones = 0.5, medianAt = 0;
  // The whole curve: map[i] is the output for input sample i, with the linear stretch and the
  // midtones bend combined.
  std::vector<std::uint64_t> map;
};

std::uint64_t clampLevel(double x, std::uint64_t maxval) {
  // Truncates toward zero inside the range and pins values at or past either end. At maxval 255,
  // -3.2 gives 0 and 300.7 gives 255. Callers floor or ceil first.
  return x <= 0 ? 0 : x >= static_cast<double>(maxval) ? maxval : static_cast<std::uint64_t>(x);
}

// Settles one list of values, a channel or the brightness. It sorts, takes the median, MAD, mean
// and sd, applies each end's rule, builds the linear map, then picks M and bends the map through
// it. The values are taken by copy, so sorting leaves the caller's list alone. The list must not
// be empty.
ModelLevels modelLevels(std::vector<std::uint64_t> values, std::uint64_t maxval, const Rules& r) {
  ModelLevels e;
  std::sort(values.begin(), values.end());
  // middle is the index of the lower median: n = 4 gives 1 and n = 5 gives 2. The same index picks
  // the MAD from the sorted deviations.
  const std::size_t n = values.size(), middle = (n + 1) / 2 - 1;
  e.median = values[middle];
  std::vector<std::uint64_t> deviations;
  std::uint64_t s1 = 0, s2 = 0;
  for (std::uint64_t v : values) {
    // The absolute deviation is written as two subtractions because the values are unsigned.
    deviations.push_back(v > e.median ? v - e.median : e.median - v);
    s1 += v;
    s2 += v * v;
  }
  std::sort(deviations.begin(), deviations.end());
  e.mad = deviations[middle];
  e.mean = static_cast<double>(s1) / static_cast<double>(n);
  // The variance is (n * sum of v^2 - (sum of v)^2) / n^2, the population form. n * s2 is never
  // below s1 * s1, so the unsigned difference is at least zero. A flat image gives an sd of 0.
  e.sd = std::sqrt(static_cast<double>(n * s2 - s1 * s1) / static_cast<double>(n * n));
  // Gives one end's level by its rule. sign moves black down from the centre and white up.
  auto level = [&](char rule, double k, bool black) -> std::uint64_t {
    const double sign = black ? -1.0 : 1.0;
    const double madLevel =
        static_cast<double>(e.median) + sign * (k * 1.4826 * static_cast<double>(e.mad));
    const double sdLevel = e.mean + sign * (k * e.sd);
    auto rounded = [&](double x) {
      // Black rounds down and white rounds up, so each end widens the kept range rather than
      // narrowing it before the clamp into 0..maxval.
      return clampLevel(black ? std::floor(x) : std::ceil(x), maxval);
    };
    switch (rule) {
      case 'v':
        // A value rule is taken as given, cast without a clamp.
        return static_cast<std::uint64_t>(k);
      case 'x':
        return maxval;
      case 'm':
        return rounded(madLevel);
      case 's':
        return rounded(sdLevel);
    }
    // Reached for 'p', the percentile rule. count is how many values lie at or past the end,
    // truncated. With n = 100 and K = 2, black is values[1], the second lowest. With K = 1, white
    // is values[99], the highest.
    const auto count = static_cast<std::size_t>(static_cast<double>(n) * k / 100.0);
    // When the per cent covers less than one value, the end stays at 0 or at maxval.
    if (count == 0) return black ? 0 : maxval;
    return black ? values[count - 1] : values[n - count];
  };
  e.black = level(r.black, r.blackK, true);
  e.white = level(r.white, r.whiteK, false);
  // One entry per possible sample value, so any sample can index the map directly.
  e.map.resize(static_cast<std::size_t>(maxval) + 1);
  for (std::size_t i = 0; i <= maxval; ++i) {
    // Below black maps to 0 and above white to maxval. In between the map is linear and rounds to
    // nearest by adding maxval / 2 before dividing. Black 10, white 200, maxval 255 and i = 105
    // give (127 + 95 * 255) / 190 = 128. When the two ends are equal, the values between them are
    // left unchanged.
    e.map[i] = i < e.black   ? 0
               : i > e.white ? maxval
               : e.white == e.black
                   ? i
                   : std::min(maxval, (maxval / 2 + (i - e.black) * maxval) / (e.white - e.black));
  }
  if (r.midtones == 'g') e.midtones = r.m;
  if (r.midtones == 't') {
    // x is where the median lands after the linear map, as a fraction of maxval.
    const double x = static_cast<double>(e.map[static_cast<std::size_t>(e.median)]) /
                     static_cast<double>(maxval);
    const double t = r.m;
    // Solves F(x) = t for M, where F is the curve applied below. x = 0.1 and t = 0.25 give -0.075
    // / -0.3 = 0.25, and F(0.1) with M = 0.25 is 0.25.
    const double m = (x * (t - 1)) / (2 * t * x - t - x);
    e.medianAt = x;
    e.midtones = x == 0 || x == 1 || x == t || !(m > 0 && m < 1) ? 0.5 : m;
  }
  const double m = e.midtones;
  for (std::uint64_t& y : e.map) {
    const double x = static_cast<double>(y) / static_cast<double>(maxval);
    // F(x) = (M - 1)x / ((2M - 1)x - M). It keeps F(0) = 0 and F(1) = 1, M = 0.5 gives x itself,
    // and an M below 0.5 lifts the midtones.
    const double f = ((m - 1) * x) / ((2 * m - 1) * x - m);
    // Rounds to nearest. Because it runs in place over the linear map, the map ends as the two
    // steps composed.
    y = static_cast<std::uint64_t>(std::floor(f * static_cast<double>(maxval) + 0.5));
  }
  return e;
}

// Grey images keep their sample in blue. For colour, brightness is the largest of the three
// samples under -brightmax, otherwise a weighted sum truncated to an integer. The three weights
// add to 1.
std::uint64_t brightnessOf(const Pixel& p, bool colour, bool brightmax) {
  if (!colour) return p.blue;
  if (brightmax) return std::max({p.red, p.green, p.blue});
  return static_cast<std::uint64_t>((p.red * 0.2989 + p.green * 0.5866) + p.blue * 0.1145);
}

// The image the model makes, and its ends: one set, or three with -perchannel on colour.
TestImage modelStretch(const TestImage& in, const Rules& r, std::vector<ModelLevels>* ends) {
  // The statistics come only from the counted pixels, but the map is applied to every pixel,
  // transparent ones included.
  const bool colour = isColorTest(in);
  // A pixel counts when the image has no alpha or its alpha is not 0.
  std::vector<std::size_t> counted;
  for (std::size_t i = 0; i < in.pixels.size(); ++i) {
    if (in.alpha.empty() || in.alpha[i] != 0) counted.push_back(i);
  }
  // If alpha hides every pixel, all pixels are counted, so modelLevels always gets values.
  if (counted.empty()) {
    for (std::size_t i = 0; i < in.pixels.size(); ++i) counted.push_back(i);
  }
  // -perchannel on a grey image falls back to one set of ends.
  const bool perChannel = r.perchannel && colour;
  auto sample = [](const Pixel& p, int c) { return c == 0 ? p.red : c == 1 ? p.green : p.blue; };
  ends->clear();
  // Makes one ModelLevels for brightness, or three under -perchannel in the order red, green,
  // blue. rangeLine and modelMember rely on that order.
  for (int c = 0; c < (perChannel ? 3 : 1); ++c) {
    std::vector<std::uint64_t> values;
    for (std::size_t i : counted) {
      values.push_back(perChannel ? sample(in.pixels[i], c)
                                  : brightnessOf(in.pixels[i], colour, r.brightmax));
    }
    ends->push_back(modelLevels(values, in.maxval, r));
  }
  TestImage out = in;
  const std::vector<ModelLevels>& e = *ends;
  for (Pixel& p : out.pixels) {
    const std::uint64_t b = brightnessOf(p, colour, r.brightmax);
    if (!colour) {
      p.blue = static_cast<Sample>(e[0].map[p.blue]);
    } else if (r.keephues && b != 0) {
      const double factor =
          static_cast<double>(e[0].map[static_cast<std::size_t>(b)]) / static_cast<double>(b);
      for (Sample* v : {&p.red, &p.green, &p.blue}) {
        const double scaled = static_cast<double>(*v) * factor + 0.5;
        *v = static_cast<Sample>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(scaled), in.maxval));
      }
    } else {
      // Without -keephues each sample goes through the map: the shared one, or its own channel's
      // under -perchannel.
      p.red = static_cast<Sample>(e[0].map[p.red]);
      p.green = static_cast<Sample>(e[perChannel ? 1 : 0].map[p.green]);
      p.blue = static_cast<Sample>(e[perChannel ? 2 : 0].map[p.blue]);
    }
  }
  return out;
}

// A star field: a sky of noise around background, a slope across it, and stars of every
// brightness up to maxval.
TestImage starField(FormatCode format, int cols, int rows, Sample maxval, Sample background,
                    Sample noise, std::uint32_t seed) {
  // The sky is built row by row from one seeded generator, so the same seed gives the same field.
  // Each sky sample is background plus two jitters of 0..noise plus x / 8, a slope that rises one
  // unit every 8 columns.
  TestImage image{format, cols, rows, maxval, {}};
  std::mt19937 rng(seed);
  std::uniform_int_distribution<Sample> jitter(0, noise);
  image.pixels.resize(static_cast<std::size_t>(cols) * rows);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      auto sky = [&] {
        return background + jitter(rng) + jitter(rng) + static_cast<Sample>(x / 8);
      };
      // Colour and PAM pixels call sky three times, so the channels differ: green is near half the
      // sky plus 3, and blue is lifted by noise. Grey formats keep the sample in blue.
      image.pixels[static_cast<std::size_t>(y) * cols + x] =
          isColorCode(format) || format == kPam ? Pixel{sky(), sky() / 2 + 3, sky() + noise}
                                                : Pixel{0, 0, sky()};
    }
  }
  // Stars fall at random positions, one per 40 pixels, and may land on the same place twice. Each
  // star is one value from twice the background up to maxval.
  std::uniform_int_distribution<std::size_t> where(0, image.pixels.size() - 1);
  std::uniform_int_distribution<Sample> bright(background * 2, maxval);
  for (int star = 0; star < cols * rows / 40; ++star) {
    Pixel& p = image.pixels[where(rng)];
    const Sample v = bright(rng);
    // In grey formats a star sets only blue, the sample those images use.
    p = Pixel{isColorCode(format) ? v : 0, isColorCode(format) ? v : 0, v};
  }
  return image;
}

// These images test the edge cases of the statistics. The flat one has median 90 with MAD and sd
// 0. The two-value one has 40 pixels, and the star fields come at maxvals 255, 4095 and 65535 with
// raw and plain rows. Colour and alpha images complete the set.
std::vector<TestImage> modelImages() {
  TestImage flat = randomImage(kRawPgm, 9, 7, 255, 1);
  for (Pixel& p : flat.pixels) p.blue = 90;
  TestImage twoValues = randomImage(kPlainPgm, 8, 5, 1000, 2);
  // Every third pixel, from index 0, is 20 and the rest are 700. That puts 14 of the 40 at 20, so
  // the median, at index 19, is 700 and the MAD is 0.
  for (std::size_t i = 0; i < twoValues.pixels.size(); ++i)
    twoValues.pixels[i].blue = i % 3 ? 700 : 20;
  TestImage alpha = randomPam(TupleType::rgbAlpha, 30, 20, 255, 5, true);
  return {flat,
          twoValues,
          starField(kRawPgm, 80, 50, 255, 20, 6, 3),
          starField(kRawPgm, 90, 40, 65535, 1030, 60, 4),
          starField(kRawPpm, 60, 40, 255, 30, 8, 6),
          starField(kPlainPpm, 20, 16, 4095, 200, 30, 7),
          alpha,
          randomImage(kRawPpm, 40, 30, 65535, 8, true)};
}

std::vector<std::vector<std::string>> ruleMix() {
  // The mixes cover each end rule, -autostretch alone and with overrides, given and target
  // midtones, and the three colour modes. "-bmad 0 -wsigma 0" puts black at the median and white
  // at the mean rounded up, which can overlap. "1e1" checks the exponent form.
  return {{"-bmad", "2.8", "-wmad", "6"},
          {"-bsigma", "2.5", "-wsigma", "3"},
          {"-bmad", "0", "-wsigma", "0"},
          {"-autostretch"},
          {"-autostretch", "-bpercent", "1", "-wmad", "40"},
          {"-autostretch", "-midtones", "0.3", "-wvalue", "250"},
          {"-targetmedian", "0.4", "-bvalue", "3"},
          {"-midtones", "0.2", "-keephues"},
          {"-midtones", "0.5"},
          {"-midtones", "0.8", "-bsigma", "1", "-brightmax"},
          {"-autostretch", "-keephues"},
          {"-autostretch", "-perchannel"},
          {"-bsigma", "0.5", "-wmad", "1e1", "-perchannel", "-targetmedian", "0.125"}};
}

// The range line of the model's ends.
std::string rangeLine(const std::vector<ModelLevels>& ends, Sample maxval) {
  // Mirrors the command's range line: one range, or three prefixed red, green and blue. For one
  // set it reads "tonestretch: remapping 10..200 to 0..255".
  std::string ranges;
  const char* names[3] = {"red ", "green ", "blue "};
  for (std::size_t c = 0; c < ends.size(); ++c) {
    if (c > 0) ranges += ", ";
    if (ends.size() == 3) ranges += names[c];
    ranges += std::to_string(ends[c].black) + ".." + std::to_string(ends[c].white);
  }
  return "tonestretch: remapping " + ranges + " to 0.." + std::to_string(maxval) + "\n";
}

// A member of a report line as the model's values of each set of ends give it.
template <typename Get>
Json modelMember(const std::vector<ModelLevels>& ends, Get get) {
  // Gives a scalar for one set of ends and a three-element array under -perchannel, the two shapes
  // the report member is compared against.
  if (ends.size() == 1) return Json(get(ends[0]));
  Json array = Json::array();
  for (const ModelLevels& e : ends) array.push_back(get(e));
  return array;
}

// For each image and each rule mix, runs the command through a pipe with a report file. It then
// checks the exit status, the range line, the pixels, the report's member order and values, and
// that -levels on that report gives the same bytes.
TEST(StatisticsRun, EveryImageAndRuleMixStretchesAndReportsAsTheModelDoes) {
  const std::string dir = makeTempDir();
  const std::string report = dir + "/report.jsonl";
  for (const TestImage& image : modelImages()) {
    const std::string bytes = encodePnm(image);
    for (const std::vector<std::string>& args : ruleMix()) {
      const Rules rules = rulesOf(args);
      std::vector<ModelLevels> ends;
      const TestImage want = modelStretch(image, rules, &ends);
      std::string label = "format " + std::to_string(image.format) + " maxval " +
                          std::to_string(image.maxval) + ":";
      for (const std::string& a : args) label += " " + a;
      std::vector<std::string> withReport = args;
      withReport.insert(withReport.end(), {"-report", report});
      const RunResult run = runProgram(withReport, bytes, InputVia::pipe);
      bool overlap = false;
      // If any set of ends has white below black, only exit status 1 is checked for that run.
      for (const ModelLevels& e : ends) overlap = overlap || e.white < e.black;
      if (overlap) {
        EXPECT_EQ(run.status, 1) << label;
        continue;
      }
      ASSERT_EQ(run.status, 0) << label << "\n" << run.err;
      // Without -verbose, stderr must be exactly the range line.
      EXPECT_EQ(run.err, rangeLine(ends, image.maxval)) << label;
      TestImage got;
      ASSERT_TRUE(decodePnm(run.out, &got)) << label;
      EXPECT_TRUE(samePixels(got, want)) << label;
      // The report's members of the statistics and the curve, in their places.
      const Json line = Json::parse(readFile(report));
      // The report is parsed as a single JSON object, the one line this run wrote.
      std::vector<std::string> keys;
      for (const auto& member : line.items()) keys.push_back(member.key());
      std::vector<std::string> wantKeys = {"black", "white"};
      // The median and MAD are expected only when a rule uses them: a MAD end or a target median.
      const bool median = rules.black == 'm' || rules.white == 'm' || rules.midtones == 't';
      if (median) wantKeys.insert(wantKeys.end(), {"median", "mad"});
      if (rules.midtones != 'n') wantKeys.push_back("midtones");
      wantKeys.insert(wantKeys.end(), {"to_black", "to_white"});
      // Only the members from "black" onward are compared, in order; those before it are not
      // checked. If "black" is absent, the range is empty and the comparison fails.
      const auto black = std::find(keys.begin(), keys.end(), "black");
      EXPECT_EQ(std::vector<std::string>(black, keys.end()), wantKeys) << label;
      if (median) {
        EXPECT_EQ(line["median"], modelMember(ends, [](const ModelLevels& e) { return e.median; }));
        EXPECT_EQ(line["mad"], modelMember(ends, [](const ModelLevels& e) { return e.mad; }));
      }
      if (rules.midtones == 'g') {
        // A given midtones value must be reported exactly as given, not recomputed.
        EXPECT_EQ(line["midtones"], Json(rules.m)) << label;
      }
      if (rules.midtones == 't') {
        EXPECT_EQ(line["midtones"],
                  modelMember(ends, [](const ModelLevels& e) { return e.midtones; }))
            << label;
      }
      // Read back, the levels and the curve give the same image, from one number or three.
      const RunResult again =
          runProgram(rules.perchannel  ? std::vector<std::string>{"-perchannel", "-levels", report}
                     : rules.keephues  ? std::vector<std::string>{"-keephues", "-levels", report}
                     : rules.brightmax ? std::vector<std::string>{"-brightmax", "-levels", report}
                                       : std::vector<std::string>{"-levels", report},
                     bytes, InputVia::file);
      // The second run reads the file rather than a pipe. It passes the first of -perchannel,
      // -keephues and -brightmax that was set, and its output must equal the first run's bytes.
      EXPECT_EQ(again.status, 0) << label << again.err;
      EXPECT_TRUE(again.out == run.out) << label;
    }
  }
}

// -midtones 0.5 is the straight line: the bytes of a run without it, in every form of row.
TEST(StatisticsRun, MidtonesOfOneHalfGivesTheBytesOfARunWithoutIt) {
  // Covers a 1-bit PBM, plain and raw rows, 16-bit and an alpha PAM. With M = 0.5, F(x) = -0.5x /
  // -0.5 = x, so each map entry is floor(y + 0.5) = y. The output must therefore match byte for
  // byte, and stderr must match as well.
  for (const TestImage& image :
       {randomImage(kRawPbm, 19, 3, 1, 4), randomImage(kPlainPgm, 13, 6, 30, 6, true),
        randomImage(kRawPgm, 700, 400, 255, 9, true),
        randomImage(kRawPgm, 300, 300, 65535, 10, true),
        randomImage(kPlainPpm, 9, 5, 1000, 2, true),
        randomPam(TupleType::rgbAlpha, 30, 7, 255, 7, true)}) {
    const std::string bytes = encodePnm(image);
    // Each colour mode is compared with and without -midtones 0.5, on the same input.
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, {"-keephues"}, {"-perchannel"}}) {
      std::vector<std::string> args = extra;
      const RunResult plain = runProgram(args, bytes, InputVia::file);
      args.insert(args.end(), {"-midtones", "0.5"});
      const RunResult straight = runProgram(args, bytes, InputVia::file);
      ASSERT_EQ(plain.status, 0);
      EXPECT_TRUE(straight.out == plain.out);
      EXPECT_EQ(straight.err, plain.err);
    }
  }
}

TEST(StatisticsRun, VerboseNamesEachRuleAndTheMidtones) {
  const TestImage image = starField(kRawPgm, 90, 40, 65535, 1030, 60, 4);
  const std::string bytes = encodePnm(image);
  std::vector<std::uint64_t> values;
  for (const Pixel& p : image.pixels) values.push_back(p.blue);
  // Each case holds printf forms for the two end origins and the midtones line. The model's
  // numbers fill them in.
  const struct {
    std::vector<std::string> args;
    std::string black, white, midtones;  // printf forms of the model's numbers
  } cases[] = {
      {{"-autostretch"},
       "median %u - 2.8 MAD %u",
       "given",
       "midtones %.4f (median at %.4f of the range, to 0.25)"},
      {{"-bsigma", "2.5", "-wmad", "3", "-midtones", "0.3"},
       "mean %.2f - 2.5 sd %.2f",
       "median %u + 3 MAD %u",
       "midtones 0.3000 (given)"},
      {{"-bpercent", "1", "-wsigma", "0.75", "-targetmedian", "0.5"},
       "percentile 1%%",
       "mean %.2f + 0.75 sd %.2f",
       "midtones %.4f (median at %.4f of the range, to 0.5)"},
  };
  for (const auto& c : cases) {
    std::vector<ModelLevels> ends;
    const Rules rules = rulesOf(c.args);
    modelStretch(image, rules, &ends);
    const ModelLevels& e = ends[0];
    // origin fills a form with the model's median and MAD for a MAD rule, or the mean and sd for
    // an sd rule. Other rules get a single 0, which forms such as "given" or "percentile 1%%"
    // never read.
    auto origin = [&](const std::string& form, char rule) {
      char text[96];
      if (rule == 'm') {
        std::snprintf(text, sizeof text, form.c_str(), static_cast<unsigned>(e.median),
                      static_cast<unsigned>(e.mad));
      } else if (rule == 's') {
        std::snprintf(text, sizeof text, form.c_str(), e.mean, e.sd);
      } else {
        std::snprintf(text, sizeof text, form.c_str(), 0);
      }
      return std::string(text);
    };
    char midtones[96];
    // Forms without conversions, such as "midtones 0.3000 (given)", ignore both arguments.
    std::snprintf(midtones, sizeof midtones, c.midtones.c_str(), e.midtones, e.medianAt);
    std::vector<std::string> args = c.args;
    args.push_back("-verbose");
    const RunResult run = runProgram(args, bytes, InputVia::pipe);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string blackPart =
        "black " + std::to_string(e.black) + " (" + origin(c.black, rules.black) + "): ";
    const std::string whitePart =
        "white " + std::to_string(e.white) + " (" + origin(c.white, rules.white) + "): ";
    // The black part must begin a line that follows another line, and the white part must follow
    // "; " on the same line.
    EXPECT_NE(run.err.find("\ntonestretch: " + blackPart), std::string::npos)
        << run.err << blackPart;
    EXPECT_NE(run.err.find("; " + whitePart), std::string::npos) << run.err << whitePart;
    // The midtones line closes the report.
    const std::string last = "tonestretch: " + std::string(midtones) + "\n";
    // The min keeps substr valid when stderr is shorter than the expected last line.
    EXPECT_EQ(run.err.substr(run.err.size() - std::min(run.err.size(), last.size())), last)
        << run.err;
  }
}

TEST(StatisticsRun, ConflictsAndBadValuesEndTheRunWithTheirMessages) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      // The first two rules of an end in the order -bpercent, -bvalue, -bmad, -bsigma.
      {{"-bsigma", "1", "-bmad", "1"}, "You may specify only one of -bmad and -bsigma"},
      {{"-bsigma", "1", "-bmad", "1", "-bvalue", "3"},
       "You may specify only one of -bvalue and -bmad"},
      {{"-wsigma", "1", "-wpercent", "3"}, "You may specify only one of -wpercent and -wsigma"},
      {{"-wmad", "1", "-wvalue", "3", "-autostretch"},
       "You may specify only one of -wvalue and -wmad"},
      // The black end first, after every older check.
      {{"-wmad", "1", "-wsigma", "1", "-bmad", "1", "-bsigma", "1"},
       "You may specify only one of -bmad and -bsigma"},
      {{"-bmad", "1", "-bsigma", "1", "-bpercent", "200"},
       "You specified a per centage > 100 for bpercent: 200.000000"},
      {{"-bmad", "1", "-bsigma", "1", "-joint", "-smooth", "1"},
       "You may specify only one of -joint and -smooth"},
      {{"-targetmedian", "0.2", "-midtones", "0.3"},
       "You may specify only one of -midtones and -targetmedian"},
      {{"-levels", "x", "-wsigma", "2", "-autostretch"},
       "You may specify only one of -levels and -wsigma"},
      {{"-levels", "x", "-autostretch"}, "You may specify only one of -levels and -autostretch"},
      {{"-levels", "x", "-targetmedian", "0.1"},
       "You may specify only one of -levels and -targetmedian"},
      // Values out of range, infinite or NaN, named as they read back.
      {{"-bmad", "1000.0000001"}, "-bmad takes a number from 0 to 1000, not 1000.0000001"},
      {{"-wsigma", "-0.5"}, "-wsigma takes a number from 0 to 1000, not -0.5"},
      {{"-wmad", "nan"}, "-wmad takes a number from 0 to 1000, not nan"},
      {{"-bsigma", "1e999"}, "-bsigma takes a number from 0 to 1000, not inf"},
      {{"-midtones", "0"}, "-midtones takes a number strictly between 0 and 1, not 0"},
      {{"-midtones", "1"}, "-midtones takes a number strictly between 0 and 1, not 1"},
      {{"-targetmedian", "-inf"},
       "-targetmedian takes a number strictly between 0 and 1, not -inf"},
  };
  for (const auto& c : cases) {
    // With no input, only the argument checks can end the run. Each case must give status 1 and
    // exactly its one message line.
    const RunResult run = runProgram(c.args, "", InputVia::none);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tonestretch: " + c.message + "\n") << c.args[0];
  }
  // Text that is no number is the parser's fault, with its hint; what strtod reads is taken.
  RunResult run = runProgram({"-bmad", "2.8x"}, "", InputVia::none);
  // Trailing text after a number is rejected with the usage hint on a second line.
  EXPECT_EQ(run.err,
            "tonestretch: option -bmad takes a number, not '2.8x'\n"
            "tonestretch: try 'tonestretch -help' for usage\n");
  const TestImage image = starField(kRawPgm, 30, 20, 255, 20, 6, 3);
  // The hexadecimal float, plain integer and exponent forms are accepted. The leading space must
  // give status 1.
  for (const char* text : {"0x1.8p1", "3", " 3", "3.0e0"}) {
    run = runProgram({"-bmad", text, "-quiet"}, encodePnm(image), InputVia::pipe);
    EXPECT_EQ(run.status, text[0] == ' ' ? 1 : 0) << text << run.err;
  }
  // Levels that overlap name the rules they came from.
  run = runProgram({"-bsigma", "0", "-wmad", "0"},
                   encodePnm(starField(kRawPgm, 30, 20, 255, 20, 6, 3)), InputVia::pipe);
  // With sd 0 and MAD 0, black is the mean floored and white is the median. On this star field the
  // stars pull the mean above the median, so the levels overlap.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(") is above white "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(" (-bsigma) is above white "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(" (-wmad)\n"), std::string::npos) << run.err;
  // The new options take only the prefixes that named no older one.
  run = runProgram({"-a", "-quiet"}, encodePnm(image), InputVia::pipe);
  EXPECT_TRUE(run.out == runProgram({"-all", "-quiet"}, encodePnm(image), InputVia::pipe).out);
  run = runProgram({"-au", "-quiet"}, encodePnm(image), InputVia::pipe);
  EXPECT_TRUE(run.out ==
              runProgram({"-autostretch", "-quiet"}, encodePnm(image), InputVia::pipe).out);
}

TEST(StatisticsRun, AMidtonesMemberOfALevelsLineIsCheckedAndApplied) {
  const std::string dir = makeTempDir();
  const std::string levels = dir + "/levels.jsonl", report = dir + "/report.jsonl";
  const TestImage grey = starField(kRawPgm, 30, 20, 255, 20, 6, 3);
  const TestImage colour = starField(kRawPpm, 30, 20, 255, 30, 8, 6);
  const struct {
    std::string line;
    bool perchannel, colour;
    std::string fault;  // after "the levels file 'FILE', line 1: "; empty for none
  } cases[] = {
      {R"({"black":10,"white":200,"midtones":0.3})", false, false, ""},
      {R"({"black":[1,2,3],"white":200,"midtones":[0.1,0.5,0.9]})", true, true, ""},
      {R"({"black":10,"white":200,"midtones":0.3})", true, true, ""},
      {R"({"black":10,"white":200,"midtones":1})", false, false,
       "\"midtones\" is neither a number strictly between 0 and 1 nor an array of three"},
      {R"({"black":10,"white":200,"midtones":0.0})", false, false,
       "\"midtones\" is neither a number strictly between 0 and 1 nor an array of three"},
      {R"({"black":10,"white":200,"midtones":"0.3"})", false, false,
       "\"midtones\" is neither a number strictly between 0 and 1 nor an array of three"},
      {R"({"black":10,"white":200,"midtones":[0.1,0.2]})", true, true,
       "\"midtones\" is neither a number strictly between 0 and 1 nor an array of three"},
      {R"({"black":10,"white":200,"midtones":0.3,"midtones":0.3})", false, false,
       "\"midtones\" given twice"},
      {R"({"black":10,"white":200,"midtones":[0.1,0.2,0.3]})", false, true,
       "\"midtones\" is an array of three, which needs -perchannel (image 1)"},
  };
  // Each case writes a one-line levels file and runs with a report and -verbose. It then either
  // expects status 1 with the exact fault or checks what was applied.
  for (const auto& c : cases) {
    writeFile(levels, c.line + "\n");
    std::vector<std::string> args = {"-levels", levels, "-report", report, "-verbose"};
    if (c.perchannel) args.push_back("-perchannel");
    const TestImage& image = c.colour ? colour : grey;
    const RunResult run = runProgram(args, encodePnm(image), InputVia::pipe);
    if (!c.fault.empty()) {
      EXPECT_EQ(run.status, 1) << c.line;
      EXPECT_EQ(run.err,
                "tonestretch: the levels file '" + levels + "', line 1: " + c.fault + "\n");
      continue;
    }
    ASSERT_EQ(run.status, 0) << c.line << run.err;
    const Json given = Json::parse(c.line), line = Json::parse(readFile(report));
    // The run reports what it applied, and applies what the model does with those levels.
    EXPECT_EQ(line["midtones"], given["midtones"]) << c.line;
    // With -verbose, stderr must name the midtones value that was applied.
    EXPECT_NE(run.err.find("midtones 0."), std::string::npos);
    std::vector<std::string> same;
    // Under -perchannel on colour, a scalar midtones applies to all three channels; at() returns
    // that scalar for each channel index.
    const int channels = c.perchannel && c.colour ? 3 : 1;
    for (int ch = 0; ch < channels; ++ch) {
      auto at = [&](const Json& v) { return v.is_array() ? v[static_cast<std::size_t>(ch)] : v; };
      // The model rebuilds the image from value rules equal to the given levels and this channel's
      // midtones, and only this channel's samples are compared.
      same = {"-bvalue",   at(given["black"]).dump(),   "-wvalue", at(given["white"]).dump(),
              "-midtones", at(given["midtones"]).dump()};
      if (channels == 3) same.push_back("-perchannel");
      std::vector<ModelLevels> ends;
      const TestImage want = modelStretch(image, rulesOf(same), &ends);
      TestImage got;
      ASSERT_TRUE(decodePnm(run.out, &got));
      for (std::size_t i = 0; i < got.pixels.size(); ++i) {
        const Pixel& g = got.pixels[i];
        const Pixel& w = want.pixels[i];
        // A grey image keeps its sample in blue, so a single channel is compared there.
        const Sample gs = channels == 1 ? g.blue : ch == 0 ? g.red : ch == 1 ? g.green : g.blue;
        const Sample ws = channels == 1 ? w.blue : ch == 0 ? w.red : ch == 1 ? w.green : w.blue;
        ASSERT_EQ(gs, ws) << c.line << " channel " << ch << " pixel " << i;
      }
    }
  }
}

// Under -smooth the median that -targetmedian takes is the lower median of the window's, and M
// follows from the applied levels; under -joint it is the stream's.
TEST(StatisticsRun, TheTargetMedianIsSmoothedLikeALevelAndJointOverTheStream) {
  const std::string dir = makeTempDir();
  const std::string report = dir + "/report.jsonl";
  std::vector<TestImage> frames;
  // The background jumps from frame to frame, giving the smoothing something to hold back. Each
  // background also serves as its frame's seed.
  for (Sample background : {20u, 60u, 25u, 24u, 90u}) {
    frames.push_back(starField(kRawPgm, 30, 20, 255, background, 6, background));
  }
  std::string stream;
  for (const TestImage& f : frames) stream += encodePnm(f);
  const Rules rules = rulesOf({"-autostretch"});
  std::vector<std::vector<ModelLevels>> own;
  for (const TestImage& f : frames) {
    own.emplace_back();
    modelStretch(f, rules, &own.back());
  }
  // -smooth 1 takes a window of one frame on each side, and -maxstep 2 limits how far black may
  // move per frame.
  RunResult run =
      runProgram({"-all", "-autostretch", "-smooth", "1", "-maxstep", "2", "-report", report},
                 stream, InputVia::pipe);
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<Json> lines;
  {
    std::istringstream text(readFile(report));
    for (std::string l; std::getline(text, l);) lines.push_back(Json::parse(l));
  }
  ASSERT_EQ(lines.size(), frames.size());
  std::uint64_t previousBlack = 0;
  for (std::size_t t = 0; t < frames.size(); ++t) {
    // Takes the lower median over frames t-1..t+1, cut at the ends of the stream. For t = 0 the
    // window is frames 0 and 1, and the lower of the two values is taken.
    auto lowerMedian = [&](auto get) {
      std::vector<std::uint64_t> v;
      for (std::size_t k = t == 0 ? 0 : t - 1; k <= std::min(t + 1, frames.size() - 1); ++k) {
        v.push_back(get(own[k][0]));
      }
      std::sort(v.begin(), v.end());
      return v[(v.size() - 1) / 2];
    };
    const std::uint64_t median = lowerMedian([](const ModelLevels& e) { return e.median; });
    std::uint64_t black = lowerMedian([](const ModelLevels& e) { return e.black; });
    // From the second frame on, black stays within 2 of the previous applied black. The min keeps
    // the lower bound from wrapping below 0.
    if (t > 0)
      black = std::clamp(black, previousBlack - std::min<std::uint64_t>(previousBlack, 2),
                         previousBlack + 2);
    previousBlack = black;
    EXPECT_EQ(lines[t]["median"], median) << t;
    EXPECT_EQ(lines[t]["black"], black) << t;
    // M from the smoothed median and the applied levels, white at maxval.
    const double x =
        static_cast<double>(std::min<std::uint64_t>(
            255, median < black ? 0 : (127 + (median - black) * 255) / (255 - black))) /
        255.0;
    // M uses modelLevels' formula with target 0.25, compared as exact doubles. x maps the smoothed
    // median with white at 255. Median 30 and black 20 give (127 + 10 * 255) / 235 = 11, so x = 11
    // / 255.
    EXPECT_EQ(lines[t]["midtones"], (x * (0.25 - 1)) / (2 * 0.25 * x - 0.25 - x)) << t;
  }
  // -joint: the median of every pixel of the stream, on every line.
  run = runProgram({"-all", "-autostretch", "-joint", "-report", report}, stream, InputVia::pipe);
  ASSERT_EQ(run.status, 0) << run.err;
  // With -joint every line must carry the lower median of all pixels in all frames.
  std::vector<std::uint64_t> all;
  for (const TestImage& f : frames) {
    for (const Pixel& p : f.pixels) all.push_back(p.blue);
  }
  std::sort(all.begin(), all.end());
  std::istringstream text(readFile(report));
  for (std::string l; std::getline(text, l);) {
    EXPECT_EQ(Json::parse(l)["median"], all[(all.size() + 1) / 2 - 1]);
  }
}

// The README's recipe on the star field: the messages it shows, and the numbers of its worked
// example, each from the model.
TEST(StatisticsRun, TheReadmesWorkedExampleIsWhatTheCommandAndTheModelGive) {
  // TONESTRETCH_SOURCE_DIR comes from the build, so the README and the example image are read from
  // the source tree.
  const std::string source = TONESTRETCH_SOURCE_DIR;
  const std::string readme = readFile(source + "/README.md");
  const std::string command =
      "$ tonestretch -autostretch -verbose examples/stars.pgm > stars-stretched.pgm\n";
  const std::size_t start = readme.find(command);
  ASSERT_NE(start, std::string::npos);
  const std::size_t from = start + command.size();
  // The shown output is the README text between the command line and the next code fence, and
  // stderr must equal it exactly.
  const std::string shown = readme.substr(from, readme.find("```", from) - from);
  const std::string stars = source + "/examples/stars.pgm";
  const RunResult run = runProgram({"-autostretch", "-verbose", stars}, "", InputVia::none);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, shown);

  TestImage image, got;
  ASSERT_TRUE(decodePnm(readFile(stars), &image));
  ASSERT_TRUE(decodePnm(run.out, &got));
  ASSERT_EQ(image.maxval, 65535u);
  std::vector<ModelLevels> ends;
  const TestImage want = modelStretch(image, rulesOf({"-autostretch"}), &ends);
  // The command's pixels must equal the model's -autostretch stretch of the same file.
  EXPECT_TRUE(samePixels(got, want));
  const ModelLevels& e = ends[0];
  std::vector<std::uint64_t> after;
  for (const Pixel& p : got.pixels) after.push_back(p.blue);
  std::sort(after.begin(), after.end());
  const std::size_t n = after.size();
  const auto median = static_cast<unsigned long long>(e.median);
  const auto black = static_cast<unsigned long long>(e.black);
  // y is the linear map at the median with white at maxval, as -autostretch leaves it. It uses the
  // same rounding as modelLevels, with 32767 being 65535 / 2.
  const std::uint64_t y = (32767 + (e.median - e.black) * 65535) / (65535 - e.black);
  const double x = static_cast<double>(y) / 65535;
  const double m = e.midtones;
  const double f = ((m - 1) * x) / ((2 * m - 1) * x - m);
  // Each line is rebuilt from the model's numbers in the README's own format and must appear
  // somewhere in the README.
  char lines[5][160];
  std::snprintf(lines[0], sizeof lines[0],
                "pixels  %zu; median %llu, the %zuth value in order; MAD %llu\n", n, median,
                (n + 1) / 2, static_cast<unsigned long long>(e.mad));
  std::snprintf(lines[1], sizeof lines[1],
                "black   floor(%llu - 2.8 * 1.4826 * %llu) = floor(%.5f) = %llu\n", median,
                static_cast<unsigned long long>(e.mad),
                static_cast<double>(e.median) - 2.8 * 1.4826 * static_cast<double>(e.mad), black);
  std::snprintf(
      lines[2], sizeof lines[2],
      "x       the linear map takes %llu to (32767 + (%llu - %llu) * 65535) / (65535 - %llu) "
      "= %llu: %llu / 65535 = %.4f\n",
      median, median, black, black, static_cast<unsigned long long>(y),
      static_cast<unsigned long long>(y), x);
  std::snprintf(lines[3], sizeof lines[3],
                "M       (x * (0.25 - 1)) / (2 * 0.25 * x - 0.25 - x) = %.4f\n", m);
  std::snprintf(lines[4], sizeof lines[4],
                "median  F(x) = %g: it becomes floor(%g * 65535 + 0.5) = %llu\n", f, f,
                static_cast<unsigned long long>(after[(n + 1) / 2 - 1]));
  for (const char* line : lines) EXPECT_NE(readme.find(line), std::string::npos) << line;
}

}  // namespace
