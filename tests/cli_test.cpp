// Tests of the tonestretch binary: inputs, messages, and its output against a model of the
// stretch written here as plainly as possible.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "library_harness.h"
#include "mutations.h"
#include "pnm_fixture.h"
#include "run_program.h"

namespace {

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
  std::vector<std::uint64_t> map(maxval + 1);
  for (std::uint64_t i = 0; i <= maxval; ++i) {
    if (i < *black) {
      map[i] = 0;
    } else if (i > *white) {
      map[i] = maxval;
    } else if (*white == *black) {
      map[i] = i;
    } else {
      map[i] = std::min(maxval, (maxval / 2 + (i - *black) * maxval) / (*white - *black));
    }
  }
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
      {{"-nosuch", missing}, "unknown option '-nosuch'"},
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

}  // namespace
