// The levels of the command as data and across the frames of a stream: -report read back by
// -levels, -measure, and -smooth, -maxstep and -joint against a model of their rules, the
// stretched frames against each frame stretched alone by the levels the model gives it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "pnm_fixture.h"
#include "run_program.h"
#include "temp_files.h"

namespace {

// Members in the order of the line.
using Json = nlohmann::ordered_json;

// The lines of a report, each parsed.
std::vector<Json> reportLines(const std::string& path) {
  std::vector<Json> lines;
  std::istringstream text(readFile(path));
  for (std::string line; std::getline(text, line);) lines.push_back(Json::parse(line));
  return lines;
}

TEST(Levels, AReportReadBackGivesTheSameImagesFromAFileAndAPipe) {
  const std::vector<TestImage> images = {
      randomImage(kRawPgm, 37, 11, 255, 1, true),
      randomImage(kPlainPpm, 9, 5, 1000, 2, true),
      randomImage(kRawPpm, 64, 9, 65535, 3, true),
      randomImage(kRawPbm, 19, 3, 1, 4),
      randomImage(kPlainPbm, 7, 4, 1, 5),
      randomImage(kPlainPgm, 13, 6, 30, 6, true),
      randomPam(TupleType::rgbAlpha, 30, 7, 255, 7, true),
      randomPam(TupleType::grayscaleAlpha, 12, 4, 4000, 8, true),
  };
  const std::string dir = makeTempDir();
  const std::string report = dir + "/report.jsonl";
  // The options of the run that reports, and of the one that reads the report back.
  const struct {
    std::vector<std::string> report, readBack;
  } cases[] = {{{}, {}},
               {{"-perchannel"}, {"-perchannel"}},
               {{"-keephues", "-bpercent", "10"}, {"-keephues"}},
               {{"-brightmax", "-wpercent", "5"}, {"-brightmax"}}};
  for (const auto& [options, readBack] : cases) {
    std::vector<std::string> inputs;
    for (const TestImage& image : images) inputs.push_back(encodePnm(image));
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      for (InputVia via : {InputVia::file, InputVia::pipe}) {
        RunResult first = runProgram(with(options, {"-report", report}), inputs[i], via);
        ASSERT_EQ(first.status, 0) << first.err;
        ASSERT_EQ(reportLines(report).size(), 1u);
        RunResult again = runProgram(with(readBack, {"-levels", report}), inputs[i], via);
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_TRUE(again.out == first.out) << "image " << i << ", options " << options.size();
      }
    }
    // A stream: a line an image, read back line by line.
    const std::string all = streamOf(images);
    RunResult first = runProgram(with(options, {"-all", "-report", report}), all, InputVia::pipe);
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(reportLines(report).size(), images.size());
    RunResult again = runProgram(with(readBack, {"-all", "-levels", report}), all, InputVia::file);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(again.out == first.out);
  }
}

// The lines say what the header and the first pass found, with -verbose's counts behind its
// shares, the same from a pipe and a file, with -verbose or -quiet or neither.
TEST(Levels, TheReportSaysWhatTheImageIsAndCountsWhatVerboseShows) {
  const std::string dir = makeTempDir();
  const std::string report = dir + "/report.jsonl";
  const TestImage image = randomPam(TupleType::rgbAlpha, 50, 20, 255, 9, true);
  const std::string bytes = encodePnm(image);
  RunResult verbose = runProgram({"-verbose", "-report", report}, bytes, InputVia::pipe);
  ASSERT_EQ(verbose.status, 0) << verbose.err;
  const std::vector<Json> lines = reportLines(report);
  ASSERT_EQ(lines.size(), 1u);
  const Json& line = lines[0];
  std::vector<std::string> keys;
  for (const auto& member : line.items()) keys.push_back(member.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"image", "format", "width", "height", "maxval", "tupltype",
                                      "pixels", "black", "white", "to_black", "to_white"}));
  EXPECT_EQ(line["format"], "P7");
  EXPECT_EQ(line["tupltype"], "RGB_ALPHA");
  std::uint64_t opaque = 0;
  for (Sample a : image.alpha) opaque += a != 0 ? 1 : 0;
  EXPECT_EQ(line["pixels"], opaque);
  char shares[160];
  const double pixels = line["pixels"].get<double>();
  std::snprintf(shares, sizeof shares,
                "%.2f%% of pixels become 0; white %u (percentile 1%%): %.2f%%",
                100.0 * line["to_black"].get<double>() / pixels, line["white"].get<unsigned>(),
                100.0 * line["to_white"].get<double>() / pixels);
  EXPECT_NE(verbose.err.find(shares), std::string::npos) << verbose.err << "\nwant " << shares;
  const std::string seen = readFile(report);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-quiet", "-report", report},
        std::vector<std::string>{"-report", report}}) {
    for (InputVia via : {InputVia::file, InputVia::pipe}) {
      RunResult run = runProgram(args, bytes, via);
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(readFile(report), seen);
    }
  }
}

TEST(Levels, AMeasuringRunWritesNoImageAndNeedsNoTemporaryCopy) {
  const std::string dir = makeTempDir();
  const std::string measured = dir + "/measured.jsonl", full = dir + "/full.jsonl";
  const std::vector<TestImage> images = {randomImage(kRawPpm, 300, 200, 255, 10, true),
                                         randomPam(TupleType::rgbAlpha, 40, 30, 255, 11)};
  const std::string stream = streamOf(images);
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-all", "-verbose"},
        std::vector<std::string>{"-all", "-smooth", "1", "-maxstep", "5"},
        std::vector<std::string>{"-all", "-joint", "-perchannel", "-verbose"}}) {
    RunResult run = runProgram(with(options, {"-report", full}), stream, InputVia::pipe);
    ASSERT_EQ(run.status, 0) << run.err;
    // With no temporary directory at all, a pipe could not be copied.
    RunResult measure = runProgram(with(options, {"-measure", "-report", measured}), stream,
                                   InputVia::pipe, "", {"TMPDIR=" + dir + "/none"});
    EXPECT_EQ(measure.status, 0) << measure.err;
    EXPECT_EQ(measure.out, "");
    EXPECT_EQ(measure.err, run.err);
    EXPECT_EQ(readFile(measured), readFile(full));
  }
  // A header whose first row the rest of a pipe could not hold is refused before any row is
  // read into room for it, measured or not: a row longer than any buffer of the reading makes
  // a measuring run copy the pipe too, to see its end.
  const std::string bomb = "P5\n1073741824 2\n255\n" + std::string(8 << 20, '\0');
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-measure"}, std::vector<std::string>{"-measure", "-all"},
        std::vector<std::string>{"-measure", "-all", "-smooth", "1"}, std::vector<std::string>{}}) {
    RunResult run = runProgram(options, bomb, InputVia::pipe);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "tonestretch: " + std::string(options.size() > 1 ? "image 1: " : "") +
                  "standard input: the header announces 1073741824 x 2 pixels, but the input "
                  "ends within the first row\n");
  }
  // Its status is that of a full run.
  RunResult overlap =
      runProgram({"-measure", "-bvalue", "200", "-wvalue", "10"}, stream, InputVia::pipe);
  EXPECT_EQ(overlap.status, 1);
  EXPECT_EQ(overlap.out, "");
}

TEST(Levels, ALevelsFileThatCannotServeAnImageEndsTheRunBeforeItsOutput) {
  const std::string dir = makeTempDir();
  const std::string two = dir + "/two.jsonl", one = dir + "/one.jsonl";
  writeFile(two, "{\"black\":10,\"white\":200}\n\n{\"black\":[1,2,3],\"white\":240}\n");
  writeFile(one, "{\"black\":10,\"white\":200,\"other\":[1,{\"x\":null}]}\n");
  const TestImage grey = randomImage(kRawPgm, 20, 10, 255, 12, true);
  const std::string three = streamOf({grey, grey, grey});
  const std::string alone =
      runProgram({"-bvalue", "10", "-wvalue", "200"}, encodePnm(grey), InputVia::pipe).out;
  // A line of one line serves every image, as -bvalue and -wvalue would.
  RunResult every = runProgram({"-all", "-levels", one}, three, InputVia::pipe);
  EXPECT_EQ(every.status, 0) << every.err;
  EXPECT_TRUE(every.out == alone + alone + alone);
  // The second line is an array, which a grey image cannot take; the image before stays.
  RunResult grey2 = runProgram({"-all", "-levels", two, "-perchannel"}, three, InputVia::pipe);
  EXPECT_EQ(grey2.status, 1);
  EXPECT_TRUE(grey2.out == alone);
  EXPECT_NE(grey2.err.find("image 2: "), std::string::npos) << grey2.err;
  EXPECT_NE(grey2.err.find("line 3"), std::string::npos) << grey2.err;
  // More images than lines.
  writeFile(two, "{\"black\":10,\"white\":200}\n{\"black\":10,\"white\":200}\n");
  RunResult more = runProgram({"-all", "-levels", two}, three, InputVia::file);
  EXPECT_EQ(more.status, 1);
  EXPECT_TRUE(more.out == alone + alone);
  EXPECT_NE(more.err.find("image 3"), std::string::npos) << more.err;
}

// Levels measured on an 8-bit preview and applied to its 16-bit master are scaled to its maxval,
// and -verbose says so, naming the line among the lines of levels.
TEST(Levels, LevelsMeasuredAtAnotherMaxvalAreScaledToTheImages) {
  const std::string dir = makeTempDir();
  const std::string report = dir + "/ref.jsonl", twice = dir + "/twice.jsonl";
  const TestImage preview = randomImage(kRawPgm, 40, 20, 255, 70, true);
  TestImage master = preview;
  master.maxval = 65535;
  for (Pixel& p : master.pixels) p.blue = static_cast<Sample>(p.blue * 257);
  RunResult measure =
      runProgram({"-measure", "-report", report}, encodePnm(preview), InputVia::pipe);
  ASSERT_EQ(measure.status, 0) << measure.err;
  const Json line = reportLines(report)[0];
  const std::uint64_t black = line["black"], white = line["white"];
  const std::string scaled[2] = {std::to_string((black * 65535 + 127) / 255),
                                 std::to_string((white * 65535 + 127) / 255)};
  ASSERT_NE(scaled[0], std::to_string(black));
  const std::string bytes = encodePnm(master);
  RunResult given = runProgram({"-bvalue", scaled[0], "-wvalue", scaled[1]}, bytes, InputVia::pipe);
  ASSERT_EQ(given.status, 0) << given.err;
  RunResult run = runProgram({"-verbose", "-levels", report}, bytes, InputVia::file);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out == given.out);
  EXPECT_EQ(run.err.rfind("tonestretch: levels of line 1 scaled from maxval 255\n"
                          "tonestretch: remapping " +
                              scaled[0] + ".." + scaled[1] + " to 0..65535\n",
                          0),
            0u)
      << run.err;
  // Line 2 of the levels is line 4 of the file; the image of the levels' own maxval takes them
  // as they stand, as it does a line without "maxval", and without -verbose nothing is said.
  writeFile(twice, "{\"black\":10,\"white\":20}\n\n\n" + line.dump() + "\n" + line.dump() + "\n");
  RunResult stream = runProgram({"-all", "-verbose", "-levels", twice},
                                streamOf({master, master, preview}), InputVia::pipe);
  EXPECT_EQ(stream.status, 0) << stream.err;
  EXPECT_NE(stream.err.find("remapping 10..20 to 0..65535"), std::string::npos) << stream.err;
  EXPECT_NE(stream.err.find("levels of line 2 scaled from maxval 255"), std::string::npos);
  EXPECT_EQ(stream.err.find("line 3"), std::string::npos) << stream.err;
  EXPECT_EQ(stream.err.find("line 1 "), std::string::npos) << stream.err;
  RunResult quiet = runProgram({"-levels", report}, bytes, InputVia::pipe);
  EXPECT_EQ(quiet.err.find("scaled"), std::string::npos) << quiet.err;
}

// ---------------------------------------------------------------------------------------------
// Levels across the frames of a stream

// The levels of a frame, a pair a channel.
struct FrameLevels {
  std::vector<std::int64_t> black, white;
};

std::vector<FrameLevels> levelsOf(const std::vector<Json>& lines, const char* blackKey,
                                  const char* whiteKey) {
  std::vector<FrameLevels> levels;
  auto values = [](const Json& v) {
    std::vector<std::int64_t> out;
    if (v.is_array()) {
      for (const Json& e : v) out.push_back(e.get<std::int64_t>());
    } else {
      out.push_back(v.get<std::int64_t>());
    }
    return out;
  };
  for (const Json& line : lines) levels.push_back({values(line[blackKey]), values(line[whiteKey])});
  return levels;
}

// The rules: the median of the window t-n..t+n cut at the ends (the lower one of an even
// count), then at most d from the frame before (d < 0: no limit), except at a scene cut, a frame
// whose median moved by more than cut (cut >= 0) from the frame before's median.
std::vector<FrameLevels> modelApplied(const std::vector<FrameLevels>& raw, int n, int d,
                                      int cut = -1) {
  const int count = static_cast<int>(raw.size());
  std::vector<FrameLevels> smoothed = raw;
  for (int t = 0; t < count; ++t) {
    for (std::size_t c = 0; c < raw[static_cast<std::size_t>(t)].black.size(); ++c) {
      for (int end = 0; end < 2; ++end) {
        std::vector<std::int64_t> window;
        for (int k = std::max(0, t - n); k <= std::min(count - 1, t + n); ++k) {
          const FrameLevels& f = raw[static_cast<std::size_t>(k)];
          window.push_back(end == 0 ? f.black[c] : f.white[c]);
        }
        std::sort(window.begin(), window.end());
        FrameLevels& into = smoothed[static_cast<std::size_t>(t)];
        (end == 0 ? into.black[c] : into.white[c]) = window[(window.size() - 1) / 2];
      }
    }
  }
  std::vector<FrameLevels> applied = smoothed;
  for (std::size_t t = 1; t < applied.size() && d >= 0; ++t) {
    bool isCut = false;
    for (std::size_t c = 0; c < applied[t].black.size() && cut >= 0; ++c) {
      isCut = isCut || std::abs(smoothed[t].black[c] - smoothed[t - 1].black[c]) > cut ||
              std::abs(smoothed[t].white[c] - smoothed[t - 1].white[c]) > cut;
    }
    if (isCut) continue;
    for (std::size_t c = 0; c < applied[t].black.size(); ++c) {
      applied[t].black[c] =
          std::clamp(applied[t].black[c], applied[t - 1].black[c] - d, applied[t - 1].black[c] + d);
      applied[t].white[c] =
          std::clamp(applied[t].white[c], applied[t - 1].white[c] - d, applied[t - 1].white[c] + d);
    }
  }
  return applied;
}

// A frame whose samples lie in lo..hi (or per channel, lo + 10 c .. hi + 10 c); a PAM is RGB with
// alpha, a quarter of its pixels fully transparent.
TestImage bandFrame(FormatCode format, int lo, int hi, std::uint32_t seed, Sample maxval = 255) {
  TestImage image = format == kPam ? randomPam(TupleType::rgbAlpha, 24, 16, maxval, seed)
                                   : randomImage(format, 24, 16, maxval, seed);
  const bool colour = format == kPam || isColorCode(format);
  std::mt19937 rng(seed);
  for (Pixel& p : image.pixels) {
    Sample* s[3] = {&p.red, &p.green, &p.blue};
    for (int c = 0; c < 3; ++c) {
      std::uniform_int_distribution<int> band(lo + 10 * c, hi + 10 * c);
      *s[c] = static_cast<Sample>(band(rng));
    }
    if (!colour) p.red = p.green = 0;
  }
  return image;
}

// Scenes of the frames' bands: constant, a cut, a one-frame flash, a slow ramp.
std::vector<std::vector<std::pair<int, int>>> scenes() {
  std::vector<std::pair<int, int>> constant(7, {60, 140});
  std::vector<std::pair<int, int>> cut(4, {40, 120});
  cut.insert(cut.end(), 4, {110, 220});
  std::vector<std::pair<int, int>> flash(7, {60, 140});
  flash[3] = {0, 235};
  std::vector<std::pair<int, int>> ramp;
  for (int i = 0; i < 9; ++i) ramp.push_back({20 + 15 * i, 100 + 12 * i});
  return {constant, cut, flash, ramp};
}

// The -levels line that gives one frame its levels.
std::string levelsLine(const FrameLevels& levels) {
  auto text = [](const std::vector<std::int64_t>& v) {
    if (v.size() == 1) return std::to_string(v[0]);
    return "[" + std::to_string(v[0]) + "," + std::to_string(v[1]) + "," + std::to_string(v[2]) +
           "]";
  };
  return "{\"black\":" + text(levels.black) + ",\"white\":" + text(levels.white) + "}\n";
}

TEST(FrameLevels, SmoothingAndLimitingFollowTheRulesAndEachFrameIsStretchedByItsLevels) {
  const std::string dir = makeTempDir();
  const std::string raw = dir + "/raw.jsonl", run = dir + "/run.jsonl", one = dir + "/one.jsonl";
  int scene = 0;
  for (const auto& bands : scenes()) {
    for (FormatCode format : {kRawPgm, kRawPpm, kPam}) {
      for (const bool perchannel : {false, true}) {
        if (perchannel && format == kRawPgm) continue;
        if (format == kPam && scene > 1) continue;
        std::vector<TestImage> frames;
        for (std::size_t i = 0; i < bands.size(); ++i) {
          frames.push_back(bandFrame(format, bands[i].first, bands[i].second,
                                     static_cast<std::uint32_t>(100 * scene + i)));
        }
        const std::string stream = streamOf(frames);
        const std::vector<std::string> base = perchannel
                                                  ? std::vector<std::string>{"-all", "-perchannel"}
                                                  : std::vector<std::string>{"-all"};
        ASSERT_EQ(
            runProgram(with(base, {"-measure", "-report", raw}), stream, InputVia::pipe).status, 0);
        const std::vector<FrameLevels> rawLevels = levelsOf(reportLines(raw), "black", "white");
        const struct {
          int n, d, cut;
        } settings[] = {{1, -1, -1}, {2, -1, -1}, {3, 4, -1}, {0, 0, -1}, {0, 3, 30}, {1, 2, 8}};
        for (const auto& s : settings) {
          std::vector<std::string> args = base;
          if (s.n > 0 || s.d < 0) args = with(args, {"-smooth", std::to_string(s.n)});
          if (s.d >= 0) args = with(args, {"-maxstep", std::to_string(s.d)});
          if (s.cut >= 0) args = with(args, {"-cut", std::to_string(s.cut)});
          SCOPED_TRACE("scene " + std::to_string(scene) + ", format " + std::to_string(format) +
                       (perchannel ? ", per channel" : "") + ", N " + std::to_string(s.n) + ", D " +
                       std::to_string(s.d) + ", cut " + std::to_string(s.cut));
          RunResult file = runProgram(with(args, {"-report", run}), stream, InputVia::file);
          ASSERT_EQ(file.status, 0) << file.err;
          const std::vector<Json> lines = reportLines(run);
          ASSERT_EQ(lines.size(), frames.size());
          EXPECT_FALSE(lines[0].contains("to_black"));
          const std::vector<FrameLevels> model = modelApplied(rawLevels, s.n, s.d, s.cut);
          const std::vector<FrameLevels> applied = levelsOf(lines, "black", "white");
          const std::vector<FrameLevels> ownLevels = levelsOf(lines, "raw_black", "raw_white");
          std::string expected;
          for (std::size_t t = 0; t < frames.size(); ++t) {
            EXPECT_EQ(applied[t].black, model[t].black) << "frame " << t + 1;
            EXPECT_EQ(applied[t].white, model[t].white) << "frame " << t + 1;
            EXPECT_EQ(ownLevels[t].black, rawLevels[t].black) << "frame " << t + 1;
            if (s.d >= 0 && s.cut < 0 && t > 0) {
              for (std::size_t c = 0; c < applied[t].black.size(); ++c) {
                EXPECT_LE(std::abs(applied[t].black[c] - applied[t - 1].black[c]), s.d);
              }
            }
            writeFile(one, levelsLine(model[t]));
            std::vector<std::string> alone = {"-levels", one};
            if (perchannel) alone.push_back("-perchannel");
            expected += runProgram(alone, encodePnm(frames[t]), InputVia::pipe).out;
          }
          EXPECT_TRUE(file.out == expected) << "the frames are not those stretched alone";
          RunResult pipe = runProgram(args, stream, InputVia::pipe);
          EXPECT_EQ(pipe.status, 0) << pipe.err;
          EXPECT_TRUE(pipe.out == file.out) << "a pipe gives other bytes than the file";
        }
      }
    }
    ++scene;
  }
}

// A cut from a dark scene to a bright one: -maxstep alone ramps over it, with -cut the cut
// frame takes its own levels and the frames after it are limited from there.
TEST(FrameLevels, ACutKeepsItsFrameUnderMaxstep) {
  const std::string dir = makeTempDir();
  const std::string report = dir + "/cut.jsonl";
  std::vector<TestImage> frames;
  for (int i = 0; i < 8; ++i) {
    frames.push_back(i < 4 ? bandFrame(kRawPgm, 40, 120, 60 + i)
                           : bandFrame(kRawPgm, 110, 220, 60 + i));
  }
  const std::string stream = streamOf(frames);
  for (const bool cut : {false, true}) {
    std::vector<std::string> args = {"-all", "-maxstep", "4", "-report", report};
    if (cut) args = with(args, {"-cut", "30"});
    RunResult run = runProgram(args, stream, InputVia::pipe);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Json> lines = reportLines(report);
    ASSERT_EQ(lines.size(), 8u);
    const std::int64_t before = lines[3]["black"], at = lines[4]["black"];
    const std::int64_t own = lines[4]["raw_black"];
    ASSERT_GT(own - before, 30);
    EXPECT_EQ(at, cut ? own : before + 4) << run.err;
    EXPECT_EQ(lines[5]["black"].get<std::int64_t>() - at <= 4, true);
  }
}

TEST(FrameLevels, SmoothZeroWritesWhatARunWithoutItWrites) {
  const std::vector<TestImage> frames = {
      randomImage(kRawPpm, 40, 20, 255, 31, true), randomImage(kPlainPgm, 9, 7, 1000, 32, true),
      randomPam(TupleType::rgbAlpha, 30, 10, 65535, 33, true), randomImage(kRawPbm, 17, 5, 1, 34)};
  const std::string stream = streamOf(frames);
  for (InputVia via : {InputVia::file, InputVia::pipe}) {
    RunResult plain = runProgram({"-all", "-keephues"}, stream, via);
    RunResult smoothed = runProgram({"-all", "-keephues", "-smooth", "0"}, stream, via);
    EXPECT_EQ(smoothed.status, 0) << smoothed.err;
    EXPECT_TRUE(smoothed.out == plain.out);
    EXPECT_EQ(smoothed.err, plain.err);
  }
}

TEST(FrameLevels, AFaultEndsTheRunWithTheImagesWhoseWindowWasComplete) {
  std::vector<TestImage> frames;
  for (int i = 0; i < 6; ++i) frames.push_back(bandFrame(kRawPgm, 50, 150, 40 + i));
  std::string stream = streamOf(frames);
  const std::string good = streamOf({frames[0], frames[1], frames[2], frames[3]});
  const std::string written = runProgram({"-all", "-smooth", "2"}, good, InputVia::pipe).out;
  // Image 5 is cut short: images 1 and 2, whose windows end at 4, were written.
  stream = good + encodePnm(frames[4]).substr(0, 100);
  RunResult cut = runProgram({"-all", "-smooth", "2"}, stream, InputVia::pipe);
  EXPECT_EQ(cut.status, 1);
  EXPECT_NE(cut.err.find("image 5: "), std::string::npos) << cut.err;
  const std::size_t frameBytes = written.size() / 4;
  EXPECT_TRUE(cut.out == written.substr(0, 2 * frameBytes));
  // An image of another maxval or kind is a fault of that image.
  const std::string mixed = good + encodePnm(randomImage(kRawPgm, 24, 16, 1000, 9));
  RunResult other = runProgram({"-all", "-smooth", "1"}, mixed, InputVia::file);
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(other.err.find("image 5: -smooth needs every image to share the first's maxval"),
            std::string::npos)
      << other.err;
  const std::string colour = good + encodePnm(bandFrame(kRawPpm, 50, 150, 9));
  RunResult kind = runProgram({"-all", "-maxstep", "3"}, colour, InputVia::file);
  EXPECT_EQ(kind.status, 1);
  EXPECT_NE(kind.err.find("the first is grey, this one colour"), std::string::npos) << kind.err;
}

// The frames stacked into one tall image have the histogram of the whole stream: -joint gives
// every frame the levels of that image, reported once.
TEST(FrameLevels, JointLevelsAreThoseOfTheFramesStackedIntoOneImage) {
  const std::string dir = makeTempDir();
  const std::string report = dir + "/joint.jsonl", one = dir + "/one.jsonl";
  for (const bool perchannel : {false, true}) {
    for (FormatCode format : {kRawPgm, kRawPpm, kPam}) {
      if (perchannel && format == kRawPgm) continue;
      std::vector<TestImage> frames;
      TestImage stacked;
      for (int i = 0; i < 4; ++i) {
        TestImage frame = format == kPam
                              ? randomPam(TupleType::rgbAlpha, 20, 6 + i, 255, 50 + i, true)
                              : bandFrame(format, 30 + 20 * i, 120 + 25 * i, 50 + i);
        if (i == 0) {
          stacked = frame;
        } else {
          stacked.rows += frame.rows;
          stacked.pixels.insert(stacked.pixels.end(), frame.pixels.begin(), frame.pixels.end());
          stacked.alpha.insert(stacked.alpha.end(), frame.alpha.begin(), frame.alpha.end());
        }
        frames.push_back(frame);
      }
      std::vector<std::string> options = {"-verbose"};
      if (perchannel) options.push_back("-perchannel");
      const std::string stream = streamOf(frames);
      RunResult tall =
          runProgram(with(options, {"-report", report}), encodePnm(stacked), InputVia::pipe);
      ASSERT_EQ(tall.status, 0) << tall.err;
      const FrameLevels levels = levelsOf(reportLines(report), "black", "white")[0];
      for (InputVia via : {InputVia::file, InputVia::pipe}) {
        RunResult joint =
            runProgram(with(options, {"-all", "-joint", "-report", report}), stream, via);
        ASSERT_EQ(joint.status, 0) << joint.err;
        EXPECT_EQ(joint.err, tall.err) << "the range and the shares, once";
        const std::vector<Json> lines = reportLines(report);
        ASSERT_EQ(lines.size(), frames.size());
        std::string expected;
        writeFile(one, levelsLine(levels));
        for (std::size_t t = 0; t < frames.size(); ++t) {
          EXPECT_EQ(levelsOf({lines[t]}, "black", "white")[0].black, levels.black);
          EXPECT_FALSE(lines[t].contains("to_black"));
          expected +=
              runProgram(with({"-levels", one}, perchannel ? std::vector<std::string>{"-perchannel"}
                                                           : std::vector<std::string>{}),
                         encodePnm(frames[t]), InputVia::pipe)
                  .out;
        }
        EXPECT_TRUE(joint.out == expected);
      }
    }
  }
  // Every image must share the first's maxval and kind, before anything is written.
  const std::string mixed =
      streamOf({bandFrame(kRawPgm, 10, 100, 1), bandFrame(kRawPgm, 10, 100, 2),
                bandFrame(kRawPgm, 10, 100, 3, 1000)});
  RunResult other = runProgram({"-all", "-joint"}, mixed, InputVia::pipe);
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.out, "");
  EXPECT_NE(other.err.find("image 3: -joint needs every image to share the first's maxval and "
                           "kind: the first has maxval 255, this one 1000"),
            std::string::npos)
      << other.err;
}

}  // namespace

// A stream whose second image is of another kind or maxval, under every option that needs them
// alike, from a file and a pipe and measured: each ends with the message of that image, never
// with a signal. The second image is checked before anything of it is counted into the tables
// the first one set up (a grey one's single table of -joint -perchannel, or its maxval's
// entries).
TEST(FrameLevels, AnImageOfAnotherKindOrMaxvalEndsEveryRunThatNeedsThemAlike) {
  const TestImage grey = bandFrame(kRawPgm, 10, 100, 1);
  const struct {
    std::string stream;
    const char* fault;
  } mixes[] = {
      {streamOf({grey, bandFrame(kRawPpm, 10, 100, 2)}), "the first is grey, this one colour"},
      {streamOf({bandFrame(kRawPpm, 10, 100, 2), grey}), "the first is colour, this one grey"},
      {streamOf({randomImage(kPlainPbm, 9, 4, 1, 3), randomImage(kPlainPpm, 9, 4, 1, 4)}),
       "the first is grey, this one colour"},
      {streamOf({grey, bandFrame(kRawPgm, 10, 100, 3, 65535)}),
       "the first has maxval 255, this one 65535"},
  };
  const std::vector<std::vector<std::string>> runs = {
      {"-joint"},
      {"-joint", "-perchannel"},
      {"-joint", "-perchannel", "-measure"},
      {"-smooth", "1"},
      {"-maxstep", "0"},
      {"-smooth", "2", "-perchannel", "-measure"},
      {"-joint", "-report", "/dev/null"},
  };
  for (const auto& mix : mixes) {
    for (const auto& options : runs) {
      for (InputVia via : {InputVia::file, InputVia::pipe}) {
        RunResult run = runProgram(with({"-all"}, options), mix.stream, via);
        EXPECT_EQ(run.status, 1) << options[0] << " " << options.size() << " " << run.err;
        EXPECT_NE(
            run.err.find("image 2: " + options[0] +
                         " needs every image to share the first's maxval and kind: " + mix.fault),
            std::string::npos)
            << run.err;
      }
    }
  }
}
