// The command line of tonestretch, parsed in-process: the options that report, measure, read
// back, smooth and share the levels, what they store, and the order of their conflicts after
// every other check.

#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library_harness.h"

namespace {

// Parses args (after the program name) into cmdline; returns the message the run ended with,
// or "" when the command line is accepted.
std::string parseArgs(std::vector<std::string>& args, CommandLine* cmdline) {
  std::vector<char*> argv = {const_cast<char*>("tonestretch")};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ErrorsThrow errorsThrow;
  try {
    parseCommandLine(static_cast<int>(argv.size()) - 1, argv.data(), cmdline);
  } catch (const RunEnded& e) {
    return e.what();
  }
  return "";
}

TEST(CommandLine, LevelOptionsStoreTheirValues) {
  std::vector<std::string> args = {"-report",   "r.jsonl",  "-measure", "in.ppm",
                                   "-smooth=0", "-maxstep", "65535",    "-all"};
  CommandLine cmdline;
  ASSERT_EQ(parseArgs(args, &cmdline), "");
  EXPECT_EQ(cmdline.reportFile, args[1].data());
  EXPECT_EQ(cmdline.measure, 1u);
  EXPECT_EQ(cmdline.levelsFile, nullptr);
  EXPECT_EQ(cmdline.smoothSpec, 1u);
  EXPECT_EQ(cmdline.smooth, 0u);
  EXPECT_EQ(cmdline.maxstepSpec, 1u);
  EXPECT_EQ(cmdline.maxstep, 65535u);
  EXPECT_EQ(cmdline.joint, 0u);
  EXPECT_STREQ(cmdline.inputFilespec, "in.ppm");

  // Without -report, -levels and -joint, and with them, each goes with every option it does not
  // exclude; a value may begin with a dash.
  args = {"-levels", "/dev/stderr", "-all", "-perchannel", "-report", "-r"};
  cmdline = CommandLine{};
  ASSERT_EQ(parseArgs(args, &cmdline), "");
  EXPECT_STREQ(cmdline.levelsFile, "/dev/stderr");
  EXPECT_STREQ(cmdline.reportFile, "-r");
  EXPECT_EQ(cmdline.measure + cmdline.smoothSpec + cmdline.maxstepSpec + cmdline.joint, 0u);
  args = {"-joint", "-measure", "-bvalue", "3", "-all"};
  cmdline = CommandLine{};
  ASSERT_EQ(parseArgs(args, &cmdline), "");
  EXPECT_EQ(cmdline.joint, 1u);
  EXPECT_EQ(cmdline.reportFile, nullptr);
}

TEST(CommandLine, LevelConflictsComeInOrderAfterEveryOtherCheck) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      // The checks before them win.
      {{"-levels", "l", "-bvalue", "3", "-bpercent", "2"},
       "You may specify only one of -bpercent and -bvalue"},
      {{"-report", "-", "-perchannel", "-keephues"},
       "You may specify only one of -perchannel and -keephues"},
      {{"-report", "-", "-bpercent", "101"},
       "You specified a per centage > 100 for bpercent: 101.000000"},
      {{"-levels", "l", "-measure", "a", "b"},
       "Program takes at most one argument: the input file specification.  You specified 2 "
       "arguments.\nthe image goes to standard output (> out.ppm) or to -output FILE"},
      {{"-smooth", "2", "a", "b", "c"},
       "Program takes at most one argument: the input file specification.  You specified 3 "
       "arguments."},
      // Then each in its turn.
      {{"-joint", "-levels", "l", "-measure", "-report", "-"},
       "-report cannot write to standard output, which carries the image: name a file, or "
       "/dev/stderr for the error stream"},
      {{"-report=-"},
       "-report cannot write to standard output, which carries the image: name a file, or "
       "/dev/stderr for the error stream"},
      {{"-joint", "-smooth", "3", "-levels", "l", "-wvalue", "9", "-measure"},
       "You may specify only one of -measure and -levels"},
      {{"-wvalue", "9", "-bvalue", "1", "-wpercent", "5", "-levels", "l"},
       "You may specify only one of -wpercent and -wvalue"},
      {{"-wvalue", "9", "-bvalue", "1", "-levels", "l", "-joint"},
       "You may specify only one of -levels and -bvalue"},
      {{"-wvalue", "9", "-bpercent", "1", "-levels", "l"},
       "You may specify only one of -levels and -bpercent"},
      {{"-wvalue", "9", "-wpercent", "1", "-levels", "l"},
       "You may specify only one of -wpercent and -wvalue"},
      {{"-levels", "l", "-wpercent", "1", "-bvalue", "2"},
       "You may specify only one of -levels and -wpercent"},
      {{"-levels", "l", "-wvalue", "1", "-smooth", "2"},
       "You may specify only one of -levels and -wvalue"},
      {{"-levels", "l", "-joint", "-smooth", "0", "-maxstep", "0"},
       "You may specify only one of -joint and -smooth"},
      {{"-levels", "l", "-joint", "-maxstep", "0"},
       "You may specify only one of -joint and -maxstep"},
      {{"-levels", "l", "-maxstep", "1", "-smooth", "0"},
       "You may specify only one of -levels and -smooth"},
      {{"-maxstep", "0", "-levels", "l"}, "You may specify only one of -levels and -maxstep"},
      {{"-joint", "-levels", "l", "-report", "r"},
       "You may specify only one of -levels and -joint"},
      // After every conflict, the options that would do nothing, the first that applies.
      {{"-measure", "-output", "o", "-smooth", "1"},
       "You may specify only one of -measure and -output"},
      {{"-joint", "-maxstep", "1"}, "You may specify only one of -joint and -maxstep"},
      {{"-maxstep", "1", "-smooth", "0", "-joint"},
       "You may specify only one of -joint and -smooth"},
      {{"-maxstep", "1", "-smooth", "0"}, "option -smooth needs -all"},
      {{"-maxstep", "0", "-output", "o"}, "option -maxstep needs -all"},
      {{"-joint", "-report", "r"}, "option -joint needs -all"},
      // A scene cut needs a stream and a limit to be cut from, checked after the conflicts.
      {{"-cut", "5", "-maxstep", "1", "-levels", "l"},
       "You may specify only one of -levels and -maxstep"},
      {{"-cut", "5", "-maxstep", "1"}, "option -maxstep needs -all"},
      {{"-cut", "5", "-joint"}, "option -cut needs -all"},
      {{"-all", "-joint", "-cut", "0"}, "option -cut needs -maxstep"},
      {{"-cut", "65536"}, "option -cut: '65536' is too large (at most 65535)"},
      // Their values are the option parser's.
      {{"-smooth", "1001"}, "option -smooth: '1001' is too large (at most 1000)"},
      {{"-maxstep", "65536"}, "option -maxstep: '65536' is too large (at most 65535)"},
      {{"-maxstep", "2.5"}, "option -maxstep takes an unsigned integer, not '2.5'"},
      {{"-levels="}, "option -levels needs a value, not an empty one"},
      {{"-report"}, "option -report needs a value"},
      {{"-m"}, "option '-m' is ambiguous: it could be -measure, -maxstep"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    CommandLine cmdline;
    EXPECT_EQ(parseArgs(args, &cmdline), c.message) << "case " << &c - cases;
  }
}

}  // namespace
