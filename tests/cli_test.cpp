// Tests of the tonestretch binary: inputs, messages, and its output against a model of the
// stretch written here as plainly as possible.

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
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
  bool bvalueGiven = false, wvalueGiven = false, keephues = false, brightmax = false;
  std::uint64_t bvalue = 0, wvalue = 0;
  double bpercent = 2.0, wpercent = 1.0;
};

std::uint64_t modelBrightness(const Pixel& p, FormatCode format, bool brightmax) {
  if (!isColorCode(format)) return p.blue;
  if (brightmax) return std::max({p.red, p.green, p.blue});
  double sum = static_cast<double>(p.red) * 0.2989;
  sum = sum + static_cast<double>(p.green) * 0.5866;
  sum = sum + static_cast<double>(p.blue) * 0.1145;
  return static_cast<std::uint64_t>(sum);
}

std::vector<std::uint64_t> modelMap(std::uint64_t black, std::uint64_t white,
                                    std::uint64_t maxval) {
  std::vector<std::uint64_t> map(maxval + 1);
  for (std::uint64_t i = 0; i <= maxval; ++i) {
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

// The whole stretch, step by step, with the choices the program makes for equal ends, dark
// pixels under -keephues, and brightmax. Returns false when the ends overlap.
bool modelStretch(const TestImage& in, const Settings& s, TestImage* out, std::uint64_t* black,
                  std::uint64_t* white) {
  std::uint64_t maxval = in.maxval;
  std::vector<std::uint64_t> hist(maxval + 1, 0);
  for (const Pixel& p : in.pixels) ++hist[modelBrightness(p, in.format, s.brightmax)];
  std::uint64_t total = in.pixels.size();
  if (s.bvalueGiven) {
    *black = s.bvalue;
  } else {
    auto count = static_cast<std::uint64_t>(static_cast<double>(total) * s.bpercent / 100.0);
    std::uint64_t sum = 0;
    *black = 0;
    for (std::uint64_t b = 0; b <= maxval; ++b) {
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
    for (std::uint64_t w = maxval + 1; w-- > 0;) {
      sum += hist[w];
      *white = w;
      if (sum >= count) break;
    }
  }
  if (*white < *black) return false;
  std::vector<std::uint64_t> map = modelMap(*black, *white, maxval);
  *out = in;
  for (Pixel& p : out->pixels) {
    std::uint64_t old = modelBrightness(p, in.format, s.brightmax);
    if (!isColorCode(in.format)) {
      p.blue = static_cast<Sample>(map[p.blue]);
    } else if (s.keephues && old != 0) {
      double factor = static_cast<double>(map[old]) / static_cast<double>(old);
      for (Sample* v : {&p.red, &p.green, &p.blue}) {
        double scaled = static_cast<double>(*v) * factor + 0.5;
        *v = static_cast<Sample>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(scaled), maxval));
      }
    } else {
      p = Pixel{static_cast<Sample>(map[p.red]), static_cast<Sample>(map[p.green]),
                static_cast<Sample>(map[p.blue])};
    }
  }
  return true;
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
      {{"a", "b"},
       "Program takes at most one argument: the input file specification.  You specified 2 "
       "arguments."},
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
            "white.\n");
  // A bad raster is found by the first pass, before the ends are compared.
  run =
      runProgram({"-bvalue", "200", "-wvalue", "100"}, "P5 2 2 255\n\x01\x02\x03", InputVia::pipe);
  EXPECT_NE(run.err.find("row 2 of 2: premature end of input"), std::string::npos) << run.err;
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
  EXPECT_EQ(
      optionsInHelp(help.out),
      (std::vector<std::string>{"bpercent", "wpercent", "bvalue", "wvalue", "keephues", "brightmax",
                                "perchannel", "verbose", "all", "quiet", "help", "version"}));
  for (const char* option : {"bpercent", "wpercent", "bvalue", "wvalue", "keephues", "brightmax",
                             "perchannel", "verbose", "all", "quiet"}) {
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
      {{"a", "b"},
       "Program takes at most one argument: the input file specification.  You specified 2 "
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
            "white.\n");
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
std::string modelVerboseLine(const TestImage& in, const Settings& s, std::uint64_t black,
                             std::uint64_t white, const std::string& bOrigin,
                             const std::string& wOrigin) {
  std::vector<std::uint64_t> map = modelMap(black, white, in.maxval);
  std::uint64_t toBlack = 0, toWhite = 0;
  for (const Pixel& p : in.pixels) {
    std::uint64_t mapped = map[modelBrightness(p, in.format, s.brightmax)];
    toBlack += mapped == 0;
    toWhite += mapped == in.maxval;
  }
  return "tonestretch: black " + std::to_string(black) + " (" + bOrigin +
         "): " + percentText(toBlack, in.pixels.size()) + " of pixels become 0; white " +
         std::to_string(white) + " (" + wOrigin + "): " + percentText(toWhite, in.pixels.size()) +
         " become " + std::to_string(in.maxval) + "\n";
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

  // Against the model, for every format and the whole option mix.
  std::uint32_t seed = 100;
  for (FormatCode format : {kPlainPbm, kRawPgm, kPlainPpm, kRawPpm}) {
    for (Sample maxval : {1u, 255u, 65535u}) {
      if (isBitmapCode(format) && maxval != 1) continue;
      for (Settings s : settingsMix()) {
        ++seed;
        TestImage in = randomImage(format, 31, 17, maxval, seed, seed % 2 == 0);
        std::uint64_t black = 0, white = 0;
        TestImage expected;
        if (!modelStretch(in, s, &expected, &black, &white)) continue;
        auto origin = [](bool given, double percent) {
          char text[32];
          std::snprintf(text, sizeof text, "percentile %g%%", percent);
          return given ? std::string("given") : std::string(text);
        };
        s.args.push_back("-verbose");
        RunResult run = runProgram(s.args, encodePnm(in), InputVia::pipe);
        ASSERT_EQ(run.status, 0) << run.err;
        std::string report = "tonestretch: remapping " + std::to_string(black) + ".." +
                             std::to_string(white) + " to 0.." + std::to_string(maxval) + "\n";
        EXPECT_EQ(run.err,
                  report + modelVerboseLine(in, s, black, white, origin(s.bvalueGiven, s.bpercent),
                                            origin(s.wvalueGiven, s.wpercent)))
            << "P" << static_cast<char>(format & 0xff) << " maxval " << maxval;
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
  };
  const char* const between[] = {"", "\n", " \r\n\t\v\f", "\n\n"};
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
        std::vector<std::string>{"-bvalue", "1", "-wpercent", "10"}}) {
    std::string out, err;
    for (const std::string& image : stream.images) {
      RunResult alone = runProgram(options, image, InputVia::pipe);
      ASSERT_EQ(alone.status, 0) << alone.err;
      out += alone.out;
      err += alone.err;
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
    // Without -all, only the first image is read, and what follows it is ignored.
    RunResult first = runProgram(options, stream.bytes, InputVia::pipe);
    EXPECT_EQ(first.status, 0);
    EXPECT_TRUE(first.out == runProgram(options, stream.images[0], InputVia::pipe).out);
    EXPECT_EQ(first.err, runProgram(options, stream.images[0], InputVia::pipe).err);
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
       "image 2: standard input: not a PBM, PGM or PPM image: it starts with 'x'",
       1},
      {{},
       stream.images[0] + "\0"s,
       "image 2: standard input: not a PBM, PGM or PPM image: it starts with byte 0x00",
       1},
      {{}, "", "image 1: standard input: empty input: expected a PBM, PGM or PPM image", 0},
      // Both ends at 100 per cent overlap in any image that is not flat.
      {{"-bpercent", "100", "-wpercent", "100"},
       flat + flat + encodePnm(randomImage(kRawPgm, 4, 4, 255, 9)),
       "image 3: The colors which become black would overlap the colors which become white.",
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
    ::close(in[1]);
    EXPECT_EQ(readFor(out[0], 1, 60), "");
    ::close(out[0]);
    EXPECT_EQ(waitProgram(pid).status, 0);
  }
}
