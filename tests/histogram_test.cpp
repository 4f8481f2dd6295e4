// Histograms as data: the -histogram lines against a model of what the first pass counts, the
// exactness of -merge in any order and tree against -joint, -fromhist against -joint and against
// the run with the levels given, the reading of malformed lines, and the rules of the file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pnm_fixture.h"
#include "run_program.h"
#include "temp_files.h"

namespace {

using Json = nlohmann::ordered_json;

// Splits text at newlines and puts each line's newline back, so joining the pieces again gives the
// same text when it ends in a newline. A last line without one gains one, and an empty text gives
// no lines.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  return lines;
}

// Joins the lines with no separator, since each line already ends in its newline from linesOf or
// modelLine.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

// The value a pixel is counted under: the grey sample (0 for a black PBM pixel), the weighted
// sum or the largest sample of a colour one, or with channel >= 0 that channel's sample.
std::uint64_t countedValue(const TestImage& image, const Pixel& p, bool brightmax, int channel) {
  // Every non-colour image is counted by p.blue alone, whatever red and green hold, so the model
  // reads the grey sample from that field.
  if (!isColorTest(image)) return p.blue;
  // With a channel chosen (0 red, 1 green, 2 blue), the raw sample is counted; a perchannel line
  // calls this once for each channel.
  if (channel >= 0) return channel == 0 ? p.red : channel == 1 ? p.green : p.blue;
  // -brightmax counts the largest of the three samples: (10, 200, 30) is counted under 200.
  if (brightmax) return std::max({p.red, p.green, p.blue});
  // The sum is built one product at a time in double and then truncated, so the order of the
  // additions matters for an exact match. The weights add to 1, so a pixel (100, 100, 100) sums to
  // about 100, and a rounding just below 100 would drop it into bin 99.
  double sum = static_cast<double>(p.red) * 0.2989;
  sum = sum + static_cast<double>(p.green) * 0.5866;
  sum = sum + static_cast<double>(p.blue) * 0.1145;
  // The cast truncates toward zero: a sum of 57.9 is counted under 57.
  return static_cast<std::uint64_t>(sum);
}

// The line the model expects for an image, counted as the program counts: fully transparent
// pixels left out unless every pixel is.
std::string modelLine(const TestImage& image, bool brightmax, bool perchannel) {
  const bool colour = isColorTest(image);
  std::vector<std::size_t> counted;
  // Keeps the indices of pixels that are not fully transparent. An image without alpha keeps every
  // pixel; one with alpha drops those whose alpha is 0.
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    if (image.alpha.empty() || image.alpha[i] != 0) counted.push_back(i);
  }
  // If every pixel was transparent, all of them are counted after all, so a fully transparent
  // image still has its pixels and bins.
  if (counted.empty()) {
    for (std::size_t i = 0; i < image.pixels.size(); ++i) counted.push_back(i);
  }
  // The basis follows the image as well as the options: a grey or PBM image is "grey" even under
  // -brightmax or -perchannel, which the fifth case of the first test relies on when it puts a PGM
  // into a -perchannel stream.
  const std::string basis = !colour      ? "grey"
                            : perchannel ? "perchannel"
                            : brightmax  ? "brightmax"
                                         : "brightness";
  // Builds one bins array. std::map keeps values ascending and holds only the values seen, so the
  // array lists nonzero counts in ascending value order: values 3, 7, 3 give [[3,2],[7,1]].
  auto bins = [&](int channel) {
    std::map<std::uint64_t, std::uint64_t> hist;
    for (std::size_t i : counted) ++hist[countedValue(image, image.pixels[i], brightmax, channel)];
    std::string text = "[";
    for (const auto& [value, count] : hist) {
      // Puts a comma before every pair but the first; until then text is just "[".
      if (text.size() > 1) text += ",";
      text += "[" + std::to_string(value) + "," + std::to_string(count) + "]";
    }
    return text + "]";
  };
  std::string all;
  // A perchannel line nests three arrays (red, green, blue); any other line holds one flat array.
  if (colour && perchannel) {
    all = "[" + bins(0) + "," + bins(1) + "," + bins(2) + "]";
  } else {
    all = bins(-1);
  }
  // Members come in the fixed order images, maxval, basis, pixels, bins, with no ignore member
  // because these runs give no -ignore. pixels is the number counted, not the image's size, and
  // images is 1 because each image gets its own line.
  return "{\"images\":1,\"maxval\":" + std::to_string(image.maxval) + ",\"basis\":\"" + basis +
         "\",\"pixels\":" + std::to_string(counted.size()) + ",\"bins\":" + all + "}\n";
}

// A run that must succeed.
RunResult runOk(const std::vector<std::string>& args, const std::string& input = "",
                InputVia via = InputVia::none) {
  // A failed run is reported together with its error stream but is still returned, so the calling
  // test goes on with its other checks.
  RunResult result = runProgram(args, input, via);
  EXPECT_EQ(result.status, 0) << result.err;
  return result;
}

// Streams of two images each, covering every basis and PBM, PGM, PPM and PAM, must write one model
// line per image.
TEST(Histograms, EachImagesLineIsWhatItsFirstPassCounts) {
  const std::string dir = makeTempDir();
  const std::string hist = dir + "/h.jsonl";
  const struct {
    std::vector<TestImage> images;
    bool brightmax, perchannel;
  } cases[] = {
      {{randomImage(kRawPgm, 37, 11, 255, 1, true), randomImage(kPlainPgm, 5, 3, 30, 2)}, 0, 0},
      {{randomImage(kRawPgm, 20, 9, 65535, 3), randomImage(kRawPgm, 3, 2, 1000, 4)}, 0, 0},
      {{randomImage(kRawPpm, 33, 7, 255, 5, true), randomImage(kPlainPpm, 9, 5, 4000, 6)}, 0, 0},
      {{randomImage(kRawPpm, 33, 7, 255, 7, true), randomImage(kRawPpm, 9, 5, 65535, 8)}, 1, 0},
      {{randomImage(kRawPpm, 33, 7, 255, 9, true), randomImage(kRawPgm, 9, 5, 255, 10)}, 0, 1},
      {{randomPam(TupleType::rgbAlpha, 30, 7, 255, 11, true),
        randomPam(TupleType::grayscaleAlpha, 12, 4, 4000, 12, false, 1.0)},
       0,
       0},
      {{randomImage(kRawPbm, 19, 3, 1, 13), randomImage(kPlainPbm, 7, 4, 1, 14)}, 0, 0},
  };
  // Each case runs under -all, so every image of the stream is stretched and gets its line; the
  // two flags add -brightmax and -perchannel.
  for (const auto& c : cases) {
    std::vector<std::string> options = {"-all"};
    if (c.brightmax) options.push_back("-brightmax");
    if (c.perchannel) options.push_back("-perchannel");
    std::string expected;
    // The expected file holds each image's line in stream order.
    for (const TestImage& image : c.images) expected += modelLine(image, c.brightmax, c.perchannel);
    // The stretch itself is that of the run without the file.
    const RunResult plain = runOk(options, streamOf(c.images), InputVia::pipe);
    // Every variant must leave the same file, so the extra options must not change what the first
    // pass counts. The same path is reused, so each run replaces the file rather than adding to
    // it.
    for (const std::vector<std::string>& more :
         {std::vector<std::string>{}, {"-measure"}, {"-smooth", "0"}, {"-wvalue", "70000"}}) {
      const RunResult run = runOk(with(options, with({"-histogram", hist}, more)),
                                  streamOf(c.images), InputVia::pipe);
      EXPECT_EQ(readFile(hist), expected);
      // Only the run without extras is compared with plain, because the others add options of
      // their own that the plain run lacks.
      if (more.empty()) {
        // Compared with EXPECT_TRUE so that a mismatch does not print the binary image data.
        EXPECT_TRUE(run.out == plain.out);
        EXPECT_EQ(run.err, plain.err);
      }
    }
  }
}

// The streams of the proof: every basis, a few images each of different sizes and bands.
struct ProofStream {
  // name labels failures through SCOPED_TRACE; options are added to every run of the stream.
  const char* name;
  std::vector<TestImage> images;
  std::vector<std::string> options;
};

std::vector<ProofStream> proofStreams() {
  // Six images of widths 11 to 46 and heights 3 to 8 with seeds seed to seed + 5, the last
  // argument true for indices 0, 2 and 4.
  auto images = [](FormatCode format, Sample maxval, std::uint32_t seed) {
    std::vector<TestImage> list;
    for (int i = 0; i < 6; ++i) {
      list.push_back(randomImage(format, 11 + 7 * i, 3 + i, maxval, seed + static_cast<unsigned>(i),
                                 i % 2 == 0));
    }
    return list;
  };
  std::vector<TestImage> pams;
  // Six RGB-with-alpha PAMs of widths 9 to 34; index 2 gets 1.0 as its last argument, the others
  // 0.3.
  for (int i = 0; i < 6; ++i) {
    pams.push_back(randomPam(TupleType::rgbAlpha, 9 + 5 * i, 4, 255, 70 + static_cast<unsigned>(i),
                             i % 2 == 1, i == 2 ? 1.0 : 0.3));
  }
  return {
      {"grey 8-bit", images(kRawPgm, 255, 10), {}},
      {"grey 16-bit", images(kRawPgm, 65535, 20), {"-wpercent", "3"}},
      {"grey 16-bit, statistics", images(kRawPgm, 65535, 25), {"-autostretch"}},
      {"colour, statistics",
       images(kRawPpm, 255, 35),
       {"-bsigma", "1.5", "-wmad", "3", "-midtones", "0.4"}},
      {"colour", images(kRawPpm, 255, 30), {"-bpercent", "7"}},
      {"brightmax", images(kPlainPpm, 1000, 40), {"-brightmax", "-wvalue", "900"}},
      {"perchannel", images(kRawPpm, 255, 50), {"-perchannel"}},
      {"PAM with alpha", pams, {"-keephues"}},
      {"PBM", images(kRawPbm, 1, 60), {"-bpercent", "40"}},
  };
}

// For each proof stream, the per-image lines summed by -merge in several orders and trees must
// equal, byte for byte, the one line -joint writes. -fromhist of that line must then reproduce
// -joint's images.
TEST(Histograms, MergedInAnyOrderAndTreeTheyAreJointsLineAndFromhistGivesJointsImages) {
  const std::string dir = makeTempDir();
  const std::string per = dir + "/per.jsonl", joint = dir + "/joint.jsonl",
                    merged = dir + "/merged.jsonl";
  // Tallies of the comparisons made, printed when the test ends.
  int mergedLines = 0, images = 0;
  for (const ProofStream& proof : proofStreams()) {
    SCOPED_TRACE(proof.name);
    const std::string stream = streamOf(proof.images);
    // -measure only has to write the per-image lines; its output is not used.
    runOk(with(proof.options, {"-all", "-measure", "-histogram", per}), stream, InputVia::pipe);
    const RunResult reference =
        runOk(with(proof.options, {"-all", "-joint", "-histogram", joint}), stream, InputVia::pipe);
    // The -joint run writes one line for the whole stream, the target every merge must reach.
    const std::string jointLine = readFile(joint);
    std::vector<std::string> lines = linesOf(readFile(per));
    // One line per image, six in all, so indices 0 to 5 below are in range.
    ASSERT_EQ(lines.size(), proof.images.size());

    // Orders, and trees: merges of groups, merged again, their lines among plain ones.
    std::vector<std::string> inputs = {joined(lines)};
    // Reversing and then swapping positions 1 and 3 gives the order 5, 2, 3, 4, 1, 0. The text is
    // wrapped in blank lines, which -merge must skip.
    std::vector<std::string> shuffled = lines;
    std::reverse(shuffled.begin(), shuffled.end());
    std::swap(shuffled[1], shuffled[3]);
    inputs.push_back("\n" + joined(shuffled) + "\n\n");
    std::string pairs;
    // Merges the pairs (0,1), (2,3) and (4,5) into three lines; the line count is even, so i + 1
    // stays in range.
    for (std::size_t i = 0; i < lines.size(); i += 2) {
      pairs += runOk({"-merge"}, lines[i] + lines[i + 1], InputVia::pipe).out;
    }
    inputs.push_back(pairs);
    // The three pair sums merged again: a tree two levels deep.
    inputs.push_back(runOk({"-merge"}, pairs, InputVia::pipe).out);
    inputs.push_back(runOk({"-merge"}, lines[5] + lines[2], InputVia::file).out + lines[0] +
                     runOk({"-merge"}, lines[4] + lines[1] + lines[3], InputVia::pipe).out);
    // However the lines were grouped, every input must sum to exactly jointLine with no messages,
    // so the sum has to be exact and the written form independent of order.
    for (const std::string& input : inputs) {
      const RunResult sum = runOk({"-merge"}, input, InputVia::pipe);
      EXPECT_EQ(sum.out, jointLine);
      EXPECT_EQ(sum.err, "");
      ++mergedLines;
    }

    // -fromhist of the sum gives every image what -all -joint gives it: over the stream, and each
    // image alone, output and messages alike.
    writeFile(merged, jointLine);
    // The whole stream run with -all and -fromhist must match -joint's output byte for byte.
    const RunResult all =
        runOk(with(proof.options, {"-all", "-fromhist", merged}), stream, InputVia::pipe);
    EXPECT_TRUE(all.out == reference.out);
    std::string alone;
    // Each image is run alone, from a file and without -all. It must print the joint run's
    // messages, and its output, appended in order, must rebuild that run's output.
    for (const TestImage& image : proof.images) {
      const RunResult one =
          runOk(with(proof.options, {"-fromhist", merged}), encodePnm(image), InputVia::file);
      EXPECT_EQ(one.err, reference.err);
      alone += one.out;
      ++images;
    }
    EXPECT_TRUE(alone == reference.out);
  }
  std::printf("%d merged lines byte for byte -joint's line; %d images byte for byte -joint's\n",
              mergedLines, images);
}

TEST(Histograms, FromhistIsTheRunWithTheLevelsGivenAndVerboseCountsTheImagesOwnShares) {
  const std::string dir = makeTempDir();
  const std::string hist = dir + "/h.jsonl";
  // 100 pixels: 1% is 1 pixel, 2% 2, 5% 5, 7% 7.
  writeFile(hist,
            "{\"images\":3,\"maxval\":255,\"basis\":\"grey\",\"pixels\":100,\"bins\":[[0,1],"
            "[10,5],[100,90],[200,4]]}");
  // A 30 by 20 random image whose own pixels are not the file's, so agreement with the given
  // levels shows the levels come from the file.
  const std::string image = encodePnm(randomImage(kRawPgm, 30, 20, 255, 5));
  const struct {
    std::vector<std::string> options, given;
  } cases[] = {
      {{"-verbose"}, {"-verbose", "-bvalue", "10", "-wvalue", "200"}},
      {{"-verbose", "-keephues", "-bpercent", "7"},
       {"-verbose", "-keephues", "-bvalue", "100", "-wvalue", "200"}},
      {{"-all", "-wvalue", "150"}, {"-all", "-wvalue", "150", "-bvalue", "10"}},
      {{"-measure", "-wpercent", "5"}, {"-measure", "-bvalue", "10", "-wvalue", "100"}},
  };
  // Each case is run once with -fromhist and once with the levels written out, and output and
  // messages must match. Counting up, -bpercent 7 passes 1 + 5 = 6 pixels and reaches 7 at value
  // 100. Counting down, -wpercent 5 has 4 pixels at 200 and reaches 5 at 100.
  for (const auto& c : cases) {
    const RunResult fromhist = runOk(with(c.options, {"-fromhist", hist}), image, InputVia::pipe);
    const RunResult given = runOk(c.given, image, InputVia::pipe);
    EXPECT_TRUE(fromhist.out == given.out);
    EXPECT_EQ(fromhist.err, given.err);
  }
}

TEST(Histograms, FromhistRefusesAnImageOfAnotherMaxvalOrBasisAndExcludesStreamLevels) {
  const std::string dir = makeTempDir();
  const std::string grey16 = dir + "/grey16.jsonl", perchannel = dir + "/rgb.jsonl";
  // The line ends in two newlines; the successful run at the end of this test shows the blank line
  // after it is accepted.
  writeFile(grey16,
            "{\"images\":1,\"maxval\":65535,\"basis\":\"grey\",\"pixels\":2,\"bins\":[[0,1],"
            "[65535,1]]}\n\n");
  writeFile(perchannel,
            "{\"images\":1,\"maxval\":255,\"basis\":\"perchannel\",\"pixels\":1,\"bins\":[[[0,1]"
            "],[[1,1]],[[2,1]]]}");
  // Three 4 by 4 images (8-bit grey, 16-bit grey and 8-bit colour) to clash with the files' maxval
  // or basis.
  const std::string pgm8 = encodePnm(randomImage(kRawPgm, 4, 4, 255, 1));
  const std::string pgm16 = encodePnm(randomImage(kRawPgm, 4, 4, 65535, 2));
  const std::string ppm = encodePnm(randomImage(kRawPpm, 4, 4, 255, 3));
  const struct {
    std::vector<std::string> args;
    std::string input, err;
  } cases[] = {
      {{"-fromhist", grey16}, pgm8, "tonestretch: maxval 255 differs from the histogram's 65535\n"},
      {{"-fromhist", perchannel},
       ppm,
       "tonestretch: basis brightness differs from the "
       "histogram's perchannel\n"},
      {{"-fromhist", perchannel, "-perchannel"},
       pgm8,
       "tonestretch: basis grey differs from the histogram's perchannel\n"},
      {{"-fromhist", grey16, "-all", "-levels", grey16},
       pgm16,
       "tonestretch: You may specify only one of -fromhist and -levels\n"},
      {{"-fromhist", grey16, "-all", "-joint"},
       pgm16,
       "tonestretch: You may specify only one of -fromhist and -joint\n"},
      {{"-fromhist", grey16, "-all", "-smooth", "0"},
       pgm16,
       "tonestretch: You may specify only one of -fromhist and -smooth\n"},
      {{"-fromhist", grey16, "-all", "-maxstep", "2"},
       pgm16,
       "tonestretch: You may specify only one of -fromhist and -maxstep\n"},
      {{"-fromhist", dir + "/none"},
       pgm16,
       "tonestretch: cannot open the histogram file '" + dir +
           "/none': No such file or "
           "directory\n"},
      // The file is read before the input, which is never opened.
      {{"-fromhist", dir, dir + "/no-input"},
       "",
       "tonestretch: cannot read the histogram file '" + dir + "': Is a directory\n"},
      {{"-merge", "-all"}, "", "tonestretch: You may specify only one of -merge and -all\n"},
      // A repeatable option is refused as well, given once or more.
      {{"-merge", "-ignore", "0"},
       "",
       "tonestretch: You may specify only one of -merge and -ignore\n"},
      {{"-ignore=1-2", "-i", "3", "-merge"},
       "",
       "tonestretch: You may specify only one of -merge and -ignore\n"},
      {{"-merge", "-histogram", grey16},
       "",
       "tonestretch: You may specify only one of -merge and -histogram\n"},
      {{"-histogram", "-"},
       pgm8,
       "tonestretch: -histogram cannot write to standard output, which carries the image: name "
       "a file, or /dev/stderr for the error stream\n"},
      // A new option takes no prefix that named an old one, and the library's stay whole.
      {{"-me", "-mer"}, "", "tonestretch: You may specify only one of -merge and -measure\n"},
      {{"-h", grey16},
       "",
       "tonestretch: unknown option '-h'\ntonestretch: try 'tonestretch -help' for usage\n"},
  };
  // Every refusal exits with status 1, the exact message on the error stream and nothing on
  // standard output.
  for (const auto& c : cases) {
    const RunResult run = runProgram(c.args, c.input, InputVia::pipe);
    EXPECT_EQ(run.status, 1) << c.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "") << c.err;
  }
  // With -all the images before stay written.
  const RunResult third =
      runProgram({"-all", "-quiet", "-fromhist", grey16}, pgm16 + pgm16 + pgm8, InputVia::pipe);
  // The first two 16-bit images match the file and are written in full before the third, 8-bit
  // image is refused; the message names it as image 3.
  EXPECT_EQ(third.status, 1);
  EXPECT_EQ(third.err, "tonestretch: image 3: maxval 255 differs from the histogram's 65535\n");
  // Output is exactly the two first images, so nothing of the third was written.
  EXPECT_EQ(third.out.size(), 2 * pgm16.size());
  // The prefixes that named nothing before name the new options.
  runOk({"-f", grey16, "-hi", dir + "/again.jsonl"}, pgm16, InputVia::pipe);
  // The file starts with an images count of 1, so -hi wrote the single image's line.
  EXPECT_EQ(readFile(dir + "/again.jsonl").substr(0, 11), "{\"images\":1");
}

// A histogram line of maxval 255 in the basis grey with the bins given, its pixels their sum.
std::string greyLine(const std::string& bins, std::uint64_t pixels, std::uint64_t images = 1) {
  // Adds no newline, so callers end the line where needed. pixels is used as given, so a line
  // whose counts miss it can be built on purpose.
  return "{\"images\":" + std::to_string(images) +
         ",\"maxval\":255,\"basis\":\"grey\",\"pixels\":" + std::to_string(pixels) +
         ",\"bins\":" + bins + "}";
}

// A histogram line of no pixels whose one -ignore spec is the text of a JSON string.
std::string ignoring(const std::string& spec) {
  // The spec is pasted raw between the quotes, so escapes and raw bytes reach the reader
  // unaltered. Zero pixels and no bins leave ignore as the only member that can differ between
  // such lines.
  return "{\"images\":1,\"maxval\":255,\"basis\":\"grey\",\"ignore\":[\"" + spec +
         "\"],\"pixels\":0,\"bins\":[]}";
}

TEST(Histograms, AMalformedLineOrAnOverflowingSumNamesTheFileAndTheLineAndWritesNothing) {
  const std::string dir = makeTempDir();
  // A valid three-pixel line, used as the first line where a later line must fail.
  const std::string good = greyLine("[[3,2],[7,1]]", 3) + "\n";
  // 2^64 - 1 and 2^64: the largest number allowed and the smallest refused.
  const std::string max = "18446744073709551615", above = "18446744073709551616";
  // The longest line of maxval 1 in the basis grey has every number 2^64 - 1 and both values;
  // a real one of that length is padded with blanks.
  const std::size_t longest =
      ("{\"images\":" + max + ",\"maxval\":" + max + ",\"basis\":\"grey\",\"pixels\":" + max +
       ",\"bins\":[[" + max + "," + max + "],[" + max + "," + max + "]]}")
          .size();
  // A minimal line of maxval 1 is padded with blanks before its closing brace to exactly longest
  // bytes; the - 1 leaves room for the brace.
  std::string padded =
      "{\"images\":1,\"maxval\":1,\"basis\":\"grey\",\"pixels\":1,\"bins\":[[0,1]]";
  padded += std::string(longest - padded.size() - 1, ' ') + "}";
  const struct {
    std::string input, what;
  } cases[] = {
      {"", "has no histogram line"},
      {"\n  \n\t\n", "has no histogram line"},
      {"{\"images\":1,", "line 1: not valid JSON (at byte 13)"},
      {"\n\n[1,2]\n", "line 3: not a JSON object"},
      {good + "{\"maxval\":255}", "line 2: \"maxval\" where \"images\" belongs"},
      {"{\"images\":1,\"basis\":\"grey\"}", "\"basis\" where \"maxval\" belongs"},
      {greyLine("[]", 0).insert(1, "\"image\":2,"), "\"image\" where \"images\" belongs"},
      {"{\"images\":1,\"maxval\":255,\"basis\":\"grey\",\"bins\":[]}",
       "\"bins\" where \"pixels\" belongs"},
      {greyLine("[[3,2]]", 2).insert(greyLine("[[3,2]]", 2).size() - 1, ",\"extra\":1"),
       "a member after \"bins\""},
      {greyLine("[[3,2]]", 2) + " x", "text after the object"},
      {greyLine("[[3,2]]", 2) + "{}", "text after the object"},
      {"{\"images\":1.5,", "\"images\" is not an integer from 0 to 2^64 - 1"},
      {"{\"images\":-1,", "\"images\" is not an integer from 0 to 2^64 - 1"},
      {"{\"images\":\"1\",", "\"images\" is not an integer from 0 to 2^64 - 1"},
      {"{\"images\":01,", "not valid JSON"},
      {"{\"images\":" + above + ",", "\"images\" is above 2^64 - 1"},
      {greyLine("[]", 0, 0), "\"images\" is 0"},
      {"{\"images\":1,\"maxval\":0,", "\"maxval\" is not from 1 to 65535"},
      {"{\"images\":1,\"maxval\":65536,", "\"maxval\" is not from 1 to 65535"},
      {"{\"images\":1,\"maxval\":255,\"basis\":\"gray\",",
       "\"basis\" is not \"grey\", \"brightness\", \"brightmax\" or \"perchannel\""},
      {greyLine("[[3,1e2]]", 100), "a count is not an integer"},
      {greyLine("[[256,1]]", 1), "value 256 is above maxval 255"},
      {greyLine("[[7,1],[3,2]]", 3), "value 3 does not follow 7 in ascending order"},
      {greyLine("[[3,1],[3,2]]", 3), "value 3 does not follow 3 in ascending order"},
      {greyLine("[[3,0]]", 0), "the count of value 3 is 0"},
      {greyLine("[[3,2],[7,1]]", 4), "the counts sum to 3, not to \"pixels\" 4"},
      {greyLine("[[3," + max + "],[7,1]]", 1), "the counts sum to more than \"pixels\" 1"},
      {greyLine("[[3,2],[7,1],]", 3), "not valid JSON"},
      {"{\"images\":1,\"maxval\":255,\"basis\":\"perchannel\",\"pixels\":1,\"bins\":[[0,1]]}",
       "not valid JSON"},
      {"{\"images\":1,\"maxval\":255,\"basis\":\"perchannel\",\"pixels\":1,\"bins\":[[[0,1]],[[0,"
       "1]],[]]}",
       "the blue counts sum to 0, not to \"pixels\" 1"},
      // The longest line of maxval 1 in one basis, and one byte more.
      {padded + "\n", ""},
      {padded + " \n", "line 1: longer than the " + std::to_string(longest) +
                           " bytes of the longest histogram line"},
      {good + "\r\n" + good.substr(0, good.size() - 1), ""},
      {good + good.substr(0, 20) + "\n" + good, "line 2: not valid JSON"},
      {good + "\n{\"images\":1,\"maxval\":511,\"basis\":\"grey\",\"pixels\":1,\"bins\":[[3,1]]}",
       "line 3: maxval 511 differs from the first line's 255"},
      {good + "{\"images\":1,\"maxval\":255,\"basis\":\"brightness\",\"pixels\":0,\"bins\":[]}",
       "line 2: basis brightness differs from the first line's grey"},
      {good + "{\"images\":1,\"maxval\":255,\"basis\":\"grey\",\"ignore\":[\"0\"],\"pixels\":0,"
              "\"bins\":[]}",
       "line 2: \"ignore\" differs from the first line's"},
      // A spec's characters are bytes, the same whether escaped or written as UTF-8, which
      // must be sound.
      {ignoring("\xc3\xa9") + "\n" + ignoring("\\u00e9"), ""},
      {ignoring("\xc4\x80"), "line 1: a string holds a character above \\u00ff"},
      {ignoring("\xff"), "line 1: not valid JSON (at byte 52)"},
      {ignoring("\xc3"), "line 1: not valid JSON (at byte 53)"},
      {ignoring("\xc1\xa9"), "line 1: not valid JSON (at byte 52)"},
      {ignoring("\xed\xa0\x80"), "line 1: not valid JSON (at byte 53)"},
      {ignoring("\xf4\x90\x80\x80"), "line 1: not valid JSON (at byte 53)"},
      {greyLine("[[3,1]]", 1, 1) + "\n" + greyLine("[[3,1]]", 1, UINT64_MAX),
       "line 2: the sum of \"images\" is above 2^64 - 1"},
      {greyLine("[[3," + max + "]]", UINT64_MAX) + "\n" + greyLine("[[4,1]]", 1),
       "line 2: the sum of \"pixels\" is above 2^64 - 1"},
  };
  // Each case is merged twice, from a file named on the command line and from a pipe; the file's
  // messages name the file and the pipe's name standard input.
  const std::string file = dir + "/lines.jsonl";
  for (const auto& c : cases) {
    writeFile(file, c.input);
    const RunResult fromFile = runProgram({"-merge", file}, "", InputVia::none);
    const RunResult fromPipe = runProgram({"-merge"}, c.input, InputVia::pipe);
    // An empty what marks an input that must be accepted, with the same sum from the file and from
    // the pipe.
    if (c.what.empty()) {
      EXPECT_EQ(fromFile.status, 0) << c.input << fromFile.err;
      EXPECT_EQ(fromPipe.out, fromFile.out);
      continue;
    }
    EXPECT_EQ(fromFile.status, 1) << c.input;
    EXPECT_EQ(fromFile.out, "");
    EXPECT_EQ(fromPipe.out, "");
    // With no line at all the message names no line; every other fault carries its line number
    // after the source.
    const bool lineless = c.what == "has no histogram line";
    const std::string prefix = lineless ? "tonestretch: the histogram file '" + file + "' "
                                        : "tonestretch: the histogram file '" + file + "', line ";
    // rfind(prefix, 0) == 0 checks that the message begins with prefix.
    EXPECT_EQ(fromFile.err.rfind(prefix, 0), 0u) << fromFile.err;
    EXPECT_NE(fromFile.err.find(c.what), std::string::npos) << fromFile.err;
    EXPECT_EQ(fromPipe.err.rfind(lineless ? "tonestretch: standard input holds no histogram line"
                                          : "tonestretch: standard input, line ",
                                 0),
              0u)
        << fromPipe.err;
    // -fromhist checks its file by the same rules, before the input.
    if (!lineless && c.input.find('\n') == std::string::npos) {
      // Only for inputs without a newline, so the file holds a single line; the -fromhist message
      // must then match -merge's word for word.
      const RunResult fromhist = runProgram({"-fromhist", file}, "", InputVia::pipe);
      EXPECT_EQ(fromhist.err, fromFile.err);
    }
  }
}

TEST(Histograms, TheFileKeepsToTheRulesOfAReportAndHoldsOnlyWhatWasCounted) {
  const std::string dir = makeTempDir();
  const std::string hist = dir + "/h.jsonl", image = dir + "/in.pgm", other = dir + "/other";
  // Four 8-pixel-wide images of heights 4 to 7, so each one encodes to a different size.
  const std::vector<TestImage> frames = {
      randomImage(kRawPgm, 8, 4, 255, 1, true), randomImage(kRawPgm, 8, 5, 255, 2, true),
      randomImage(kRawPgm, 8, 6, 255, 3, true), randomImage(kRawPgm, 8, 7, 255, 4, true)};
  // in.pgm holds the first image and serves as an input that the histogram file must not
  // overwrite.
  writeFile(image, encodePnm(frames[0]));
  // Refused before anything is read or written, each leaving the file as it was.
  writeFile(other, "P5 this is an image\n");
  const struct {
    std::vector<std::string> args;
    std::string name, err;
  } refused[] = {
      {{"-histogram", image, image}, image, "'" + image + "' is the input file: name another file"},
      {{"-histogram", other, "-report", other, image},
       other,
       "'" + other + "' is the -report file: name another file"},
      {{"-histogram", other, "-levels", other, image},
       other,
       "'" + other + "' is the -levels file: name another file"},
      {{"-histogram", other, "-fromhist", other, image},
       other,
       "'" + other + "' is the -fromhist file: name another file"},
      {{"-histogram", other, "-output", other, image},
       other,
       "'" + other + "' is the -output file: name another file"},
      {{"-histogram", other, image}, other, "'" + other + "' exists and is not a histogram file"},
  };
  // Each refused file is read before and after the run and must be unchanged. The last case
  // refuses to replace a file that is not a histogram file.
  for (const auto& c : refused) {
    const std::string before = readFile(c.name);
    const RunResult run = runProgram(c.args, "", InputVia::none);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tonestretch: " + c.err + "\n");
    EXPECT_EQ(readFile(c.name), before);
  }
  // Standard input's file, and standard output's file (but with -measure, which writes no image).
  const int in = ::open(image.c_str(), O_RDONLY);
  const int err = ::open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const RunResult fromStdin = waitProgram(startProgram({"-histogram", image}, in, -1, err));
  ::close(in);
  ::close(err);
  EXPECT_EQ(fromStdin.status, 1);
  EXPECT_EQ(readFile(dir + "/err"),
            "tonestretch: '" + image + "' is the input file: name another file\n");
  // The fourth argument sends standard output to hist itself, which is refused; with -measure no
  // image goes to standard output, so the same file is allowed and receives the line.
  const RunResult toStdout =
      runProgram({"-histogram", hist}, encodePnm(frames[0]), InputVia::pipe, hist);
  EXPECT_EQ(toStdout.err, "tonestretch: '" + hist +
                              "' is the file standard output goes to: name "
                              "another file\n");
  const RunResult measured =
      runProgram({"-histogram", hist, "-measure"}, encodePnm(frames[0]), InputVia::pipe, hist);
  EXPECT_EQ(measured.status, 0);
  EXPECT_EQ(readFile(hist), modelLine(frames[0], false, false));

  // An existing histogram file is replaced; a run that fails before its first line leaves it.
  writeFile(hist, "{\"old\":1}\n");
  // A truncated header fails before any image is counted, so the old content stays.
  EXPECT_EQ(runProgram({"-histogram", hist}, "P5 8 4 255\n", InputVia::pipe).status, 1);
  EXPECT_EQ(readFile(hist), "{\"old\":1}\n");
  // With -joint a fault anywhere in the stream, junk after the last image too, writes no line.
  const std::string stream = streamOf(frames);
  // Junk after the last image, or the last image cut short by three bytes: under -joint either
  // fault leaves the old file.
  for (const std::string& input : {stream + "junk", stream.substr(0, stream.size() - 3)}) {
    const RunResult joint =
        runProgram({"-all", "-joint", "-histogram", hist}, input, InputVia::pipe);
    EXPECT_EQ(joint.status, 1);
    EXPECT_EQ(readFile(hist), "{\"old\":1}\n");
  }
  // Each image's line is written as its first pass ends, before its overlap check; with
  // -smooth N up to N images ahead of the output.
  const RunResult overlap = runProgram(
      {"-all", "-histogram", hist, "-bvalue", "200", "-wvalue", "100"}, stream, InputVia::pipe);
  // -bvalue 200 above -wvalue 100 makes the first image fail its overlap check, yet that image's
  // line is already in the file.
  EXPECT_EQ(overlap.status, 1);
  EXPECT_EQ(readFile(hist), modelLine(frames[0], false, false));
  // With -smooth 2 and the fourth image cut short, only the first image reaches the output while
  // the lines of the first three are written.
  const RunResult ahead = runProgram({"-all", "-smooth", "2", "-histogram", hist},
                                     stream.substr(0, stream.size() - 3), InputVia::pipe);
  EXPECT_EQ(ahead.status, 1);
  EXPECT_EQ(ahead.out.size(), encodePnm(frames[0]).size()) << "the first image alone";
  EXPECT_EQ(readFile(hist), modelLine(frames[0], false, false) +
                                modelLine(frames[1], false, false) +
                                modelLine(frames[2], false, false));
  // The joint line of all four images must equal the merge of the four per-image model lines, and
  // its images count is 4.
  runOk({"-all", "-joint", "-histogram", hist}, stream, InputVia::pipe);
  EXPECT_EQ(runOk({"-merge"},
                  joined({modelLine(frames[0], false, false), modelLine(frames[1], false, false),
                          modelLine(frames[2], false, false), modelLine(frames[3], false, false)}),
                  InputVia::pipe)
                .out,
            readFile(hist));
  EXPECT_EQ(readFile(hist).substr(0, 12), "{\"images\":4,");
  // -merge writes its sum to -output's file only once the whole input has been read and checked.
  const std::string sum = dir + "/sum.jsonl";
  // A sentinel, so any early write would show.
  writeFile(sum, "before\n");
  // The input ends in an incomplete line "{", so the run fails after reading a good first line,
  // and sum.jsonl keeps "before".
  EXPECT_EQ(runProgram({"-merge", "-output", sum}, readFile(hist) + "{", InputVia::pipe).status, 1);
  EXPECT_EQ(readFile(sum), "before\n");
  // With -quiet and -output, standard output stays empty and the file gets the sum, which equals
  // the single joint line because one line merges to itself.
  EXPECT_EQ(runOk({"-merge", "-quiet", "-output", sum}, readFile(hist), InputVia::pipe).out, "");
  EXPECT_EQ(readFile(sum), readFile(hist));
  // A device is written as it is: the error stream gets the line among the messages.
  const RunResult toErr =
      runOk({"-histogram", "/dev/stderr"}, encodePnm(frames[0]), InputVia::pipe);
  // The histogram line comes first on the error stream, ahead of the remapping message that
  // follows it.
  EXPECT_EQ(toErr.err.rfind(modelLine(frames[0], false, false) + "tonestretch: remapping ", 0), 0u)
      << toErr.err;
}

}  // namespace
