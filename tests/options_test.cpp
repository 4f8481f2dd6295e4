// The library's option parser: long options and their prefixes, values after a blank or '=',
// the conversions of each kind, and the messages of every faulty option.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/image.h"
#include "library_harness.h"

namespace {

struct Parsed {
  std::vector<std::string> arguments;
  unsigned bvalue = 0, bvalueGiven = 0, keephuesGiven = 0, brightmaxGiven = 0, bpercentGiven = 0;
  float bpercent = -1, wpercent = -1;
  const char* report = nullptr;
  unsigned reportGiven = 0, smooth = 9999, smoothGiven = 0;
  unsigned bmadGiven = 0, reportsGiven = 0, smoothlyGiven = 0, smoothlierGiven = 0;
};

// Parses args (after a program name) against a table like tonestretch's.
Parsed parse(std::vector<std::string> args) {
  Parsed parsed;
  unsigned wpercentGiven = 0;
  const OptionEntry table[] = {
      {0, "bpercent", kOptFloat, &parsed.bpercent, &parsed.bpercentGiven, 0},
      {0, "wpercent", kOptFloat, &parsed.wpercent, &wpercentGiven, 0},
      {0, "bvalue", kOptUnsigned, &parsed.bvalue, &parsed.bvalueGiven, 0},
      {0, "keephues", kOptFlag, nullptr, &parsed.keephuesGiven, 0},
      {0, "brightmax", kOptFlag, nullptr, &parsed.brightmaxGiven, 0},
      {0, "report", kOptText, &parsed.report, &parsed.reportGiven, 0},
      {0, "smooth", kOptUnsignedUpTo, &parsed.smooth, &parsed.smoothGiven, 0, 1000},
      // Options of a later release, which take no prefix that named an earlier option.
      {0, "bmad", kOptFlag, nullptr, &parsed.bmadGiven, 0, 0, 1},
      {0, "reports", kOptFlag, nullptr, &parsed.reportsGiven, 0, 0, 1},
      {0, "smoothly", kOptFlag, nullptr, &parsed.smoothlyGiven, 0, 0, 1},
      {0, "smoothlier", kOptFlag, nullptr, &parsed.smoothlierGiven, 0, 0, 1},
      {0, nullptr, kOptEnd, nullptr, nullptr, 0},
  };
  args.insert(args.begin(), "prog");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  ErrorsThrow errorsThrow;
  tessParseOptions(&argc, argv.data(), OptionSet{0, 0, table}, sizeof(OptionSet), 0);
  EXPECT_EQ(argv[static_cast<std::size_t>(argc)], nullptr);
  for (int i = 1; i < argc; ++i) parsed.arguments.push_back(argv[static_cast<std::size_t>(i)]);
  return parsed;
}

std::string parseError(std::vector<std::string> args) {
  try {
    parse(std::move(args));
  } catch (const RunEnded& e) {
    return e.what();
  }
  return "";
}

TEST(Options, SpellingsOfOptionsAndValues) {
  Parsed p = parse({"in.pgm", "--bpercent=3", "-keep", "-bvalue", "7"});
  EXPECT_EQ(p.arguments, std::vector<std::string>{"in.pgm"});
  EXPECT_EQ(p.bpercent, 3.0f);
  EXPECT_EQ(p.bpercentGiven, 1u);
  EXPECT_EQ(p.keephuesGiven, 1u);
  EXPECT_EQ(p.brightmaxGiven, 0u);
  EXPECT_EQ(p.bvalue, 7u);

  // A value may start with a dash; a lone dash is an argument; "--" ends the options.
  p = parse({"-wpercent", "-0.5", "-", "--", "-bvalue", "x"});
  EXPECT_EQ(p.wpercent, -0.5f);
  EXPECT_EQ(p.arguments, (std::vector<std::string>{"-", "-bvalue", "x"}));
  EXPECT_EQ(p.bvalueGiven, 0u);

  EXPECT_EQ(parse({"-bvalue=4294967295"}).bvalue, 4294967295u);
  EXPECT_EQ(parse({"-bvalue", "007"}).bvalue, 7u);
  EXPECT_EQ(parse({"-bpercent", "1e1"}).bpercent, 10.0f);
  EXPECT_EQ(parse({"-bpercent", ".5"}).bpercent, 0.5f);
  EXPECT_EQ(parse({"--brightmax"}).brightmaxGiven, 1u);
  EXPECT_EQ(parse({"-smooth=1000"}).smooth, 1000u);
  EXPECT_EQ(parse({"-smooth", "0"}).smoothGiven, 1u);
  EXPECT_EQ(parse({}).smoothGiven, 0u);
}

TEST(Options, TextValuesPointIntoTheArgumentVector) {
  // The value after a blank (a dash too), after "=" (which may hold another "="); the last
  // occurrence wins.
  const struct {
    std::vector<std::string> args;
    std::size_t word, offset;
    std::string value;
  } cases[] = {
      {{"-report", "-"}, 1, 0, "-"},
      {{"--rep=a=b", "in.pgm"}, 0, 6, "a=b"},
      {{"-report", "first", "-rep", "x y"}, 3, 0, "x y"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words = c.args;
    std::vector<char*> argv = {nullptr};
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const char* report = nullptr;
    const OptionEntry table[] = {{0, "report", kOptText, &report, nullptr, 0},
                                 {0, nullptr, kOptEnd, nullptr, nullptr, 0}};
    int argc = static_cast<int>(words.size()) + 1;
    ErrorsThrow errorsThrow;
    tessParseOptions(&argc, argv.data(), OptionSet{0, 0, table}, sizeof(OptionSet), 0);
    EXPECT_EQ(report, words[c.word].data() + c.offset) << c.args[0];
    EXPECT_EQ(report, c.value) << c.args[0];
  }
}

TEST(Options, ANewOptionTakesOnlyThePrefixesThatNamedNoOlderOne) {
  // "-r", "-rep" and "-report" still name -report, and "-sm" -smooth, though later options
  // share them; "-bm" names only the later -bmad, and "-reports" itself names it in full.
  Parsed p = parse({"-r", "a", "-bm", "-sm", "3", "-reports", "-smoothly"});
  // The value of -report points into the words that parse() made, which are gone by now.
  EXPECT_EQ(p.reportGiven, 1u);
  EXPECT_EQ(p.smooth, 3u);
  EXPECT_EQ(p.bmadGiven, 1u);
  EXPECT_EQ(p.reportsGiven, 1u);
  EXPECT_EQ(p.smoothlyGiven, 1u);
  EXPECT_EQ(p.smoothlierGiven, 0u);
  // Among options of the same release a prefix stays ambiguous, as before.
  EXPECT_EQ(parseError({"-b", "1"}),
            "option '-b' is ambiguous: it could be -bpercent, -bvalue, -brightmax");
}

TEST(Options, FaultsNameTheOptionAndTheValue) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-b", "1"}, "option '-b' is ambiguous: it could be -bpercent, -bvalue, -brightmax"},
      {{"-foo"}, "unknown option '-foo'"},
      {{"--bogus=1"}, "unknown option '--bogus'"},
      {{"-bvalue", "-1"}, "option -bvalue takes an unsigned integer, not '-1'"},
      {{"-bvalue", "12x"}, "not '12x'"},
      {{"-bvalue", "+3"}, "not '+3'"},
      {{"-bvalue="}, "option -bvalue needs a value, not an empty one"},
      {{"-bvalue", "4294967296"}, "option -bvalue: '4294967296' is too large (at most 4294967295)"},
      {{"-bvalue"}, "option -bvalue needs a value"},
      {{"-bpercent", "nan"}, "option -bpercent takes a number, not 'nan'"},
      {{"-bpercent", "inf"}, "not 'inf'"},
      {{"-bpercent", "3x"}, "not '3x'"},
      {{"-bpercent", " 3"}, "not ' 3'"},
      {{"-bpercent", "0x10"}, "not '0x10'"},
      {{"-bpercent", "1e999"}, "'1e999' is too large for a single-precision number"},
      {{"-bpercent", "1e39"}, "too large"},
      {{"-keephues=1"}, "option -keephues takes no value, but was given '1'"},
      {{"-bvalue", "1\x1b[2J"}, "'1\\x1b[2J'"},
      {{"-report="}, "option -report needs a value, not an empty one"},
      {{"-report", ""}, "option -report needs a value, not an empty one"},
      {{"-report"}, "option -report needs a value"},
      {{"-smooth", "1001"}, "option -smooth: '1001' is too large (at most 1000)"},
      {{"-smooth", "99999999999"}, "option -smooth: '99999999999' is too large (at most 1000)"},
      {{"-smooth", "-1"}, "option -smooth takes an unsigned integer, not '-1'"},
      {{"-smooth", "1.5"}, "option -smooth takes an unsigned integer, not '1.5'"},
      {{"-smooth="}, "option -smooth needs a value, not an empty one"},
      {{"-smoothl"}, "option '-smoothl' is ambiguous: it could be -smoothly, -smoothlier"},
  };
  for (const Case& c : cases) {
    std::string message = parseError(c.args);
    EXPECT_NE(message.find(c.message), std::string::npos)
        << "args " << c.args[0] << ": have \"" << message << "\", want \"" << c.message << "\"";
  }
}

}  // namespace

namespace {

// A typo gets the one option it is a typo of: one byte added, removed, replaced, or two
// neighbours swapped; none when two options are that close, or none is.
TEST(Options, AnUnknownOptionNamesTheOneOptionOneEditAway) {
  const struct {
    std::string arg;
    std::string message;
  } cases[] = {
      {"-bprecent", "unknown option '-bprecent' (did you mean -bpercent?)"},
      {"--bpercnt", "unknown option '--bpercnt' (did you mean -bpercent?)"},
      {"-keephuess", "unknown option '-keephuess' (did you mean -keephues?)"},
      {"-wpercant=3", "unknown option '-wpercant' (did you mean -wpercent?)"},
      {"-quite", "unknown option '-quite' (did you mean -quiet?)"},
      {"-ppercent", "unknown option '-ppercent'"},  // -bpercent and -wpercent
      {"-reportz", "unknown option '-reportz'"},    // -report and -reports
      {"-bpercentt1", "unknown option '-bpercentt1'"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseError({c.arg}), c.message);
}

}  // namespace
