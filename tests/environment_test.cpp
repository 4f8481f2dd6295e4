// The program in a careless or hostile environment: names that hold control bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pnm_fixture.h"
#include "run_program.h"
#include "temp_files.h"

namespace {

// A name that holds control bytes keeps the message on its one line and sends no control
// sequence to a terminal: such bytes are shown as \xHH, the rest of the name as it is.
TEST(Environment, NamesWithControlBytesAreShownEscapedInMessages) {
  const std::string dir = makeTempDir();
  const std::string odd = dir + "/two\nlines\x1b[2J.pgm";
  const std::string oddShown = dir + "/two\\x0alines\\x1b[2J.pgm";
  writeFile(odd, "");
  const std::string image = encodePnm(randomImage(kRawPgm, 8, 8, 255, 47));
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string message;
  } cases[] = {
      {{odd}, {}, "'" + oddShown + "': empty input: expected a PBM, PGM, PPM or PAM image"},
      {{odd + "-missing"}, {}, "cannot open '" + oddShown + "-missing': No such file or directory"},
      {{dir + "/caf\xc3\xa9.pgm"},
       {},
       "cannot open '" + dir + "/caf\xc3\xa9.pgm': No such file or directory"},
      {{},
       {"TMPDIR=" + dir + "/tmp\t\x9b"},
       "cannot create a temporary file in '" + dir +
           "/tmp\\x09\\x9b' to hold standard input: No such file or directory"},
  };
  for (const auto& c : cases) {
    RunResult run = runProgram(c.args, image, InputVia::pipe, "", c.env, false);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tonestretch: " + c.message + "\n");
  }
}

}  // namespace
