// The program in a careless or hostile environment: standard descriptors closed, standard output
// that is the input file, names that hold control bytes.

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "pnm_fixture.h"
#include "run_program.h"
#include "temp_files.h"

namespace {

// The link of descriptor fd of process pid ("/dev/null", "/tmp/#123 (deleted)"), or "".
std::string readDescriptorLink(pid_t pid, const std::string& fd) {
  char target[4096] = {};
  std::string path = "/proc/" + std::to_string(pid) + "/fd/" + fd;
  ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
  return std::string(target, length > 0 ? static_cast<std::size_t>(length) : 0);
}

// The descriptor of the program's unlinked temporary copy, waiting up to five seconds for it to
// be made; "" when there is none.
std::string findTemporaryCopy(pid_t pid) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    for (const std::string& fd : listDirectory("/proc/" + std::to_string(pid) + "/fd")) {
      if (readDescriptorLink(pid, fd).find("(deleted)") != std::string::npos) return fd;
    }
    ::usleep(10000);
  }
  return "";
}

// A closed standard error or output must stay closed to the program's own files: the temporary
// copy of a pipe that took descriptor 2 would receive the range report over its first raster
// bytes, and read them back as pixels; one that took descriptor 1 would receive the output.
TEST(Environment, ClosedStandardDescriptorsAreNeverTakenByTheFilesOfTheProgram) {
  const std::string image = encodePnm(randomImage(kRawPpm, 1000, 1000, 255, 41, true));
  RunResult complete = runProgram({}, image, InputVia::pipe);
  ASSERT_EQ(complete.status, 0) << complete.err;
  const std::string dir = makeTempDir();

  // Standard error closed: nothing is said, and the image is whole. (Without the wrapper:
  // valgrind does not start without standard error.)
  {
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    int out = ::open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = startProgram({}, input[0], out, -1, {}, false, false);
    ::close(input[0]);
    ::close(out);
    feedAndClose(input[1], image);
    EXPECT_EQ(waitProgram(pid).status, 0);
    EXPECT_TRUE(readFile(dir + "/out") == complete.out) << "the image differs";
  }

  // Standard output closed: the output fails as on the closed descriptor, and the copy is not
  // where it would have gone.
  {
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    int err = ::open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = startProgram({}, input[0], -1, err);
    ::close(input[0]);
    ::close(err);
    // Half the image: the program is now copying it and waits for the rest.
    const std::string half = image.substr(0, image.size() / 2);
    ASSERT_EQ(::write(input[1], half.data(), half.size()), static_cast<ssize_t>(half.size()));
    if (::access("/proc/self/fd", F_OK) == 0 && readWrapper() == nullptr) {
      const std::string copy = findTemporaryCopy(pid);
      EXPECT_NE(copy, "") << "no temporary copy";
      EXPECT_GT(std::stoi(copy.empty() ? "3" : copy), 2);
      EXPECT_EQ(readDescriptorLink(pid, "1"), "/dev/null");
    }
    feedAndClose(input[1], image.substr(half.size()));
    EXPECT_EQ(waitProgram(pid).status, 1);
    const std::string messages = readFile(dir + "/err");
    EXPECT_NE(messages.find("tonestretch: cannot write the output: Bad file descriptor\n"),
              std::string::npos)
        << messages;
  }
}

// Runs script under sh, with "$@" the command (the binary after the wrapper, if any) and $F the
// path of file, after a file size limit that ends a run writing endlessly into file.
RunResult runScript(const std::string& script, const std::string& file, const std::string& dir) {
  std::vector<std::string> command = {"sh", "-c", "ulimit -f 65536 && " + script, "sh"};
  for (const std::string& word : buildCommand({}, true)) command.push_back(word);
  const std::string errPath = dir + "/script.err";
  int in = ::open("/dev/null", O_RDONLY);
  int out = ::open("/dev/null", O_WRONLY);
  int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = startCommand(command, in, out, err, {"F=" + file});
  ::close(in);
  ::close(out);
  ::close(err);
  RunResult result = waitProgram(pid);
  result.err = readFile(errPath);
  return result;
}

// Standard output into the input file where the input is still to be read would have the run
// read its own output back, an appended one endlessly as the next image of a stream: refused
// before anything is read or written. Output at or before the reading position writes over what
// was read, and the run stays right; where a plain image's output outgrows its input and passes
// the reading, the run ends before it reads what the output overwrote.
TEST(Environment, StandardOutputIntoTheInputFileIsRefusedWhereItWouldBeReadBack) {
  const std::string dir = makeTempDir();
  const std::string file = dir + "/f.pnm";
  const std::string stream = encodePnm(randomImage(kRawPgm, 300, 200, 255, 42, true)) +
                             encodePnm(randomImage(kRawPpm, 120, 80, 255, 43, true)) +
                             encodePnm(randomImage(kRawPbm, 77, 30, 1, 44));
  // Larger than the input's buffer, so that the second pass reads the file again.
  const std::string large = encodePnm(randomImage(kRawPpm, 700, 600, 65535, 45, true));
  // Plain samples of one digit that become three.
  TestImage grown = randomImage(kPlainPgm, 2000, 300, 255, 46, false);
  for (Pixel& p : grown.pixels) p.blue = 1 + p.blue % 8;
  const std::string plain = encodePnm(grown);
  const std::string refused = "tonestretch: '" + file + "': input file is output file\n";
  enum class After { unchanged, output, anything };
  const struct {
    std::string script;
    std::string input;
    int status;
    std::string message;  // the end of the error stream
    After after;          // what the file holds afterwards
  } cases[] = {
      {"exec \"$@\" -all \"$F\" >> \"$F\"", stream, 1, refused, After::unchanged},
      {"exec \"$@\" \"$F\" >> \"$F\"", stream, 1, refused, After::unchanged},
      {"exec \"$@\" -all < \"$F\" >> \"$F\"", stream, 1,
       "tonestretch: standard input: input file is output file\n", After::unchanged},
      // Output ahead of the reading: the byte written first is the file's own first byte.
      {"exec 1<> \"$F\" && printf P && exec \"$@\" -all \"$F\"", stream, 1, refused,
       After::unchanged},
      {"exec \"$@\" -all \"$F\" 1<> \"$F\"", stream, 0, "", After::output},
      {"exec \"$@\" -all < \"$F\" 1<> \"$F\"", stream, 0, "", After::output},
      {"exec \"$@\" \"$F\" 1<> \"$F\"", large, 0, "", After::output},
      {"exec \"$@\" \"$F\" 1<> \"$F\"", plain, 1,
       "tonestretch: '" + file +
           "': input file is output file, and the output has overtaken the reading\n",
       After::anything},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    writeFile(file, c.input);
    RunResult expected = runProgram({"-all"}, c.input, InputVia::pipe);
    ASSERT_EQ(expected.status, 0) << expected.err;
    RunResult run = runScript(c.script, file, dir);
    EXPECT_EQ(run.status, c.status) << run.err;
    const std::size_t shown = std::min(run.err.size(), c.message.size());
    EXPECT_EQ(run.err.substr(run.err.size() - shown), c.message) << run.err;
    const std::string after = readFile(file);
    if (c.after == After::unchanged) {
      EXPECT_TRUE(after == c.input) << "the file was changed";
    }
    if (c.after == After::output) {
      EXPECT_TRUE(after == expected.out) << "not the output";
    }
  }
}

// Reads and writes go by pages of the files: an image that starts at any offset of its file,
// after what an earlier command read, and output that lands at any offset of its own file,
// after what an earlier command wrote, keep every byte where it belongs. The images span many
// pages and more than one buffer.
TEST(Environment, InputAndOutputAtAnyOffsetOfTheirFilesKeepEveryByte) {
  const std::string dir = makeTempDir();
  const std::string file = dir + "/f.pnm";
  const std::string stream = encodePnm(randomImage(kRawPpm, 700, 300, 255, 51, true)) +
                             encodePnm(randomImage(kRawPgm, 333, 1001, 65535, 52, true)) +
                             encodePnm(randomImage(kPlainPgm, 900, 300, 255, 53, false));
  RunResult expected = runProgram({"-all"}, stream, InputVia::pipe);
  ASSERT_EQ(expected.status, 0) << expected.err;
  for (const int lead : {1, 4095, 4097}) {
    SCOPED_TRACE(lead);
    const std::string skipped(static_cast<std::size_t>(lead), ' ');
    writeFile(file, skipped + stream);
    const std::string count = std::to_string(lead);
    RunResult run =
        runScript("{ dd bs=" + count + " count=1 of=/dev/null status=none && printf '%" + count +
                      "s' '' && exec \"$@\" -all; } < \"$F\" > \"$F.out\"",
                  file, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(readFile(file + ".out") == skipped + expected.out) << "bytes out of place";
  }
}

// A name that holds control bytes keeps the message on its one line and sends no control
// sequence to a terminal: such bytes are shown as \xHH, the rest of the name as it is.
TEST(Environment, NamesWithControlBytesAreShownEscapedInMessages) {
  const std::string dir = makeTempDir();
  const std::string odd = dir + "/two\nlines\x1b[2J.pgm";
  const std::string oddShown = dir + "/two\\x0alines\\x1b[2J.pgm";
  writeFile(odd, "");
  writeFile(odd + ".jsonl", "{}");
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
      // The names of the output and of the files of levels, the same way.
      {{"-output", odd + "/o"},
       {},
       "cannot create a temporary file for the output file '" + oddShown + "/o' in '" + oddShown +
           "': Not a directory"},
      {{odd, "-output", odd}, {}, "'" + oddShown + "' is the input file: name another file"},
      {{"-report", odd + "/r"},
       {},
       "cannot open the report file '" + oddShown + "/r': Not a directory"},
      {{"-levels", odd + "-missing"},
       {},
       "cannot open the levels file '" + oddShown + "-missing': No such file or directory"},
      {{"-levels", odd}, {}, "the levels file '" + oddShown + "' has no line of levels"},
      {{"-levels", odd + ".jsonl"},
       {},
       "the levels file '" + oddShown + ".jsonl', line 1: no \"black\""},
      {{"-levels", dir + "/\xff\xfe"},
       {},
       "cannot open the levels file '" + dir + "/\\xff\\xfe': No such file or directory"},
  };
  for (const auto& c : cases) {
    RunResult run = runProgram(c.args, image, InputVia::pipe, "", c.env, false);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tonestretch: " + c.message + "\n");
  }
}

// What a terminal on the error stream received from a run: the bytes read from the master side
// of a pseudo-terminal, in raw mode (no newline made a carriage return and a newline), until the
// run closed its side.
struct TerminalRun {
  RunResult run;
  std::string screen;
  double seconds = 0;  // how long the run took, at least
};

// Runs the program with args, the error stream a pseudo-terminal, standard input a pipe fed with
// the first half of input, then after a pause with the rest; standard output goes to a file.
TerminalRun runOnTerminal(const std::vector<std::string>& args, const std::string& input) {
  TerminalRun result;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) std::abort();
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  termios mode{};
  if (terminal < 0 || ::tcgetattr(terminal, &mode) != 0) std::abort();
  ::cfmakeraw(&mode);
  ::tcsetattr(terminal, TCSANOW, &mode);
  const winsize size{24, 200, 0, 0};
  ::ioctl(terminal, TIOCSWINSZ, &size);
  const std::string dir = makeTempDir();
  const int out = ::open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int feed[2];
  if (out < 0 || ::pipe(feed) != 0) std::abort();
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = startProgram(args, feed[0], out, terminal);
  ::close(feed[0]);
  ::close(out);
  ::close(terminal);
  const std::size_t half = input.size() / 2;
  feedAndClose(::dup(feed[1]), input.substr(0, half));
  ::usleep(300000);
  feedAndClose(feed[1], input.substr(half));
  char bytes[4096];
  for (ssize_t got; (got = ::read(master, bytes, sizeof bytes)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;  // EIO: the run has closed the terminal
    result.screen.append(bytes, static_cast<std::size_t>(got));
  }
  ::close(master);
  result.run = waitProgram(pid);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.run.out = readFile(dir + "/out");
  return result;
}

// -progress draws one line over itself on a terminal, the range line above it and the line erased
// at the end, at most ten times a second; on anything but a terminal it writes nothing at all.
TEST(Environment, ProgressIsOneLineRewrittenOnATerminalAndNothingElsewhere) {
  const std::string image = encodePnm(randomImage(kRawPgm, 2000, 1000, 255, 48, true));
  const RunResult plain = runProgram({}, image, InputVia::pipe);
  ASSERT_EQ(plain.status, 0) << plain.err;
  const TerminalRun shown = runOnTerminal({"-progress"}, image);
  EXPECT_EQ(shown.run.status, 0);
  EXPECT_TRUE(shown.run.out == plain.out);
  // Every status line goes back to the start of the line and erases what was left after it.
  const std::regex status("\r(tonestretch: [^\r\n\x1b]*)?\x1b\\[K");
  EXPECT_EQ(std::regex_replace(shown.screen, status, ""), plain.err) << shown.screen;
  const std::regex row(
      "\rtonestretch: row [0-9]+ of 1000, pass [12], [0-9]+\\.[0-9] MB read, "
      "[0-9]+\\.[0-9] MB/s\x1b\\[K");
  const auto draws = std::distance(
      std::sregex_iterator(shown.screen.begin(), shown.screen.end(), row), std::sregex_iterator());
  // At least the line drawn after the pause, and again below the range line.
  EXPECT_GE(draws, 2) << shown.screen;
  EXPECT_LE(draws, 10 * shown.seconds + 2) << shown.screen;
  const std::string erase = "\r\x1b[K";
  EXPECT_EQ(shown.screen.substr(shown.screen.size() - erase.size()), erase) << shown.screen;
  EXPECT_LT(shown.screen.find("\r\x1b[Ktonestretch: remapping "), shown.screen.size());

  const std::string stream = image + image;
  const RunResult two = runProgram({"-all"}, stream, InputVia::pipe);
  for (InputVia via : {InputVia::pipe, InputVia::file}) {
    RunResult quiet = runProgram({"-progress"}, image, via);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, plain.err);
    EXPECT_TRUE(quiet.out == plain.out);
    RunResult all = runProgram({"-all", "-progress"}, stream, via);
    EXPECT_EQ(all.err, two.err);
    EXPECT_TRUE(all.out == two.out);
  }
}

}  // namespace
