// The files a run reads and writes: a report or an output that could destroy data is refused
// before anything is read, the output replaces its file only after a complete run, and a
// terminal on either side is refused.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "pnm_fixture.h"
#include "run_program.h"
#include "temp_files.h"

namespace {

// Runs the program with standard input read from inPath ("" for /dev/null) and standard output
// written to outPath, emptied first as a shell's > does; collects the error stream.
RunResult runOnFiles(const std::vector<std::string>& args, const std::string& inPath,
                     const std::string& outPath) {
  const std::string errPath = outPath + ".err";
  const int in = ::open(inPath.empty() ? "/dev/null" : inPath.c_str(), O_RDONLY);
  const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const pid_t pid = startProgram(args, in, out, err);
  ::close(in);
  ::close(out);
  ::close(err);
  RunResult result = waitProgram(pid);
  result.err = readFile(errPath);
  ::unlink(errPath.c_str());
  return result;
}

// The files of dir and what they hold.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : listDirectory(dir)) files[name] = readFile(dir + "/" + name);
  return files;
}

// waitProgram, but a program still running after seconds is killed, as one that waits on a
// terminal would be: its run then ends with the signal.
RunResult waitProgramFor(pid_t pid, int seconds) {
  for (int tick = 0; tick < seconds * 100; ++tick) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return resultOfStatus(status);
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  return waitProgram(pid);
}

mode_t modeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(Files, AReportNeverDestroysAFileAndIsMadeOnlyForItsFirstLine) {
  const std::string dir = makeTempDir();
  const std::string image = dir + "/dim.pgm", photo = dir + "/photo.ppm", levels = dir + "/L.jsonl",
                    old = dir + "/old.jsonl", fresh = dir + "/new.jsonl";
  const std::string bytes = encodePnm(randomImage(kRawPgm, 6, 4, 255, 3));
  writeFile(image, bytes);
  writeFile(photo, bytes);
  writeFile(levels, "{\"black\":10,\"white\":200}\n");
  writeFile(old, "{\"image\":1}\n");
  const std::string out = dir + "/o.pgm", stdoutFile = makeTempDir() + "/stdout";
  const struct {
    std::vector<std::string> args;
    std::string in, out;
    std::string message;
  } refused[] = {
      // The report's name forgotten, the image taken as it.
      {{"-report", photo},
       "",
       stdoutFile,
       "'" + photo + "' exists and is not a report: remove it or name another file"},
      {{"-report", image, image},
       "",
       stdoutFile,
       "'" + image + "' is the input file: name another file"},
      {{"-report", image},
       image,
       stdoutFile,
       "'" + image + "' is the input file: name another file"},
      {{"-measure", "-report", dir + "/./dim.pgm"},
       image,
       stdoutFile,
       "'" + dir + "/./dim.pgm' is the input file: name another file"},
      {{"-all", "-report", levels, "-levels", levels, image},
       "",
       stdoutFile,
       "'" + levels + "' is the input file: name another file"},
      // Lines inside the image stream.
      {{"-report", out, image},
       "",
       out,
       "'" + out +
           "' is standard output, which carries the image: name another file, or /dev/stderr "
           "for the error stream"},
      {{"-report", "/dev/stdout", image},
       "",
       out,
       "'/dev/stdout' is standard output, which carries the image: name another file, or "
       "/dev/stderr for the error stream"},
  };
  for (const auto& c : refused) {
    const auto before = snapshot(dir);
    const RunResult run = runOnFiles(c.args, c.in, c.out);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tonestretch: " + c.message + "\n");
    EXPECT_EQ(readFile(c.out), "");
    auto after = snapshot(dir);
    if (c.out == out) after[out.substr(dir.size() + 1)] = before.at("o.pgm");
    EXPECT_EQ(after, before) << c.message;
    writeFile(out, "x");
  }

  // A run that fails before its first line leaves the report as it was, or makes none.
  EXPECT_EQ(runOnFiles({"-report", old}, "", stdoutFile).status, 1);
  EXPECT_EQ(readFile(old), "{\"image\":1}\n");
  EXPECT_EQ(runOnFiles({"-report", fresh}, "", stdoutFile).status, 1);
  EXPECT_FALSE(std::filesystem::exists(fresh));
  // A run that writes no image may share standard output, and a device is written as it is.
  RunResult measure = runOnFiles({"-measure", "-report", out, image}, "", out);
  EXPECT_EQ(measure.status, 0) << measure.err;
  EXPECT_EQ(readFile(out).rfind("{\"image\":1,", 0), 0u);
  EXPECT_EQ(runOnFiles({"-report", "/dev/null", image}, "", "/dev/null").status, 0);
  // An old report is replaced by the new one.
  ASSERT_EQ(runOnFiles({"-report", old, image}, "", stdoutFile).status, 0);
  EXPECT_EQ(readFile(old), readFile(out));
}

TEST(Files, TheOutputReplacesItsFileOnlyAfterACompleteRun) {
  const std::string dir = makeTempDir();
  const std::string image = dir + "/in.pgm", broken = dir + "/broken.pgm",
                    target = dir + "/out.pgm", stdoutFile = makeTempDir() + "/stdout";
  const std::string one = encodePnm(randomImage(kRawPgm, 30, 20, 255, 4));
  const std::string stream = one + encodePnm(randomImage(kPlainPgm, 5, 3, 255, 5));
  writeFile(image, one);
  writeFile(broken, one.substr(0, one.size() - 7));
  const std::string expected = runProgram({}, one, InputVia::pipe).out;
  const mode_t mask = ::umask(022);

  // A new file, with a new file's permissions, and nothing else left in the directory.
  RunResult run = runOnFiles({"-output", target, image}, "", stdoutFile);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readFile(stdoutFile), "");
  EXPECT_TRUE(readFile(target) == expected);
  EXPECT_EQ(modeOf(target), 0644u);
  EXPECT_EQ(listDirectory(dir).size(), 3u);
  // An existing file keeps its permissions; a failed run leaves it, or leaves no file.
  writeFile(target, "old");
  ::chmod(target.c_str(), 0640);
  run = runOnFiles({"-output", target, broken}, "", stdoutFile);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(readFile(target), "old");
  ASSERT_EQ(runOnFiles({"-output", target, image}, "", stdoutFile).status, 0);
  EXPECT_TRUE(readFile(target) == expected);
  EXPECT_EQ(modeOf(target), 0640u);
  ::unlink(target.c_str());
  EXPECT_EQ(runOnFiles({"-output", target, broken}, "", stdoutFile).status, 1);
  EXPECT_EQ(listDirectory(dir).size(), 2u);
  // A stream with -all from a pipe, and "-" for standard output.
  run = runProgram({"-all", "-output", target}, stream, InputVia::pipe);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(readFile(target) == runProgram({"-all"}, stream, InputVia::pipe).out);
  EXPECT_TRUE(runProgram({"-output", "-"}, one, InputVia::pipe).out == expected);
  ::umask(mask);

  // A run ended by a signal, here while it waits for a raster, leaves no temporary file either.
  const auto before = snapshot(dir);
  int feed[2];
  ASSERT_EQ(::pipe(feed), 0);
  const int quiet = ::open("/dev/null", O_WRONLY);
  const pid_t pid = startProgram({"-output", target}, feed[0], quiet, quiet);
  ::close(feed[0]);
  ::close(quiet);
  ASSERT_EQ(::write(feed[1], "P5 4 4 255\n", 11), 11);
  for (int tick = 0; tick < 3000 && listDirectory(dir).size() == before.size(); ++tick) {
    ::usleep(10000);
  }
  EXPECT_EQ(listDirectory(dir).size(), before.size() + 1) << "no temporary file was made";
  ::kill(pid, SIGTERM);
  EXPECT_EQ(waitProgram(pid).signal, SIGTERM);
  ::close(feed[1]);
  EXPECT_EQ(snapshot(dir), before);

  // Refused before anything is read: the broken input would have another message.
  const struct {
    std::vector<std::string> args;
    std::string in;
    std::string message;
  } refused[] = {
      {{"-measure", "-output", target, image},
       "",
       "You may specify only one of -measure and -output"},
      {{"-output", image, image}, "", "'" + image + "' is the input file: name another file"},
      {{"-output", dir + "/./in.pgm"},
       image,
       "'" + dir + "/./in.pgm' is the input file: name another file"},
      {{"-output", target, "-report", target, broken},
       "",
       "'" + target + "' is the report file: name another file"},
      {{"-output", image, "-levels", image, broken},
       "",
       "'" + image + "' is the input file: name another file"},
      {{"-output", dir + "/none/out.pgm", broken},
       "",
       "cannot create a temporary file for the output file '" + dir + "/none/out.pgm' in '" + dir +
           "/none': No such file or directory"},
      {{"-output", dir, broken}, "", "cannot write the output file '" + dir + "': Is a directory"},
  };
  for (const auto& c : refused) {
    const auto files = snapshot(dir);
    run = runOnFiles(c.args, c.in, stdoutFile);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tonestretch: " + c.message + "\n");
    EXPECT_EQ(snapshot(dir), files) << c.message;
  }
}

// A terminal gives no image and takes none; a measuring run writes none, so it may have one.
TEST(Files, ATerminalOnEitherSideIsRefusedBeforeAnythingIsRead) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  const std::string dir = makeTempDir();
  const std::string image = dir + "/in.pgm", errPath = dir + "/err", outPath = dir + "/out";
  writeFile(image, encodePnm(randomImage(kRawPgm, 6, 4, 255, 6)));
  const std::string toOutput =
      "tonestretch: standard output is a terminal: redirect it to a file or a pipe, or use "
      "-output\n";
  const std::string fromInput =
      "tonestretch: standard input is a terminal: name an image file or pipe one in "
      "(tonestretch -help)\n";
  const struct {
    std::vector<std::string> args;
    bool inTerminal, outTerminal;
    int status;
    std::string err;
  } cases[] = {
      {{image}, false, true, 1, toOutput},
      {{"-output", "-", image}, false, true, 1, toOutput},
      {{"-quiet", "-measure", image}, false, true, 0, ""},
      {{"-quiet", "-output", outPath, image}, false, true, 0, ""},
      {{}, true, false, 1, fromInput},
      {{"-measure", "-"}, true, true, 1, fromInput},
      {{"-quiet", image}, true, false, 0, ""},
  };
  for (const auto& c : cases) {
    const int in = c.inTerminal ? terminal : ::open("/dev/null", O_RDONLY);
    const int out = c.outTerminal ? terminal : ::open(outPath.c_str(), O_WRONLY | O_CREAT, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const RunResult run = waitProgramFor(startProgram(c.args, in, out, err), 20);
    if (!c.inTerminal) ::close(in);
    if (!c.outTerminal) ::close(out);
    ::close(err);
    EXPECT_EQ(run.status, c.status) << readFile(errPath);
    EXPECT_EQ(readFile(errPath), c.err);
  }
  ::close(terminal);
  ::close(master);
}

// Without -all, images after the first are most likely a forgotten -all: a note says so after
// a complete run, when whitespace (at most 16 bytes) and a 'P' follow the first image.
TEST(Files, MoreImagesAfterTheFirstWithoutAllAreNoted) {
  const std::string dir = makeTempDir();
  const std::string first = encodePnm(randomImage(kRawPgm, 6, 4, 255, 7));
  const std::string range = runProgram({}, first, InputVia::pipe).err;
  const std::string note = "holds more images after the first; -all stretches every one\n";
  const struct {
    std::vector<std::string> args;
    std::string after;
    std::string err;
  } cases[] = {
      {{}, first, range + "tonestretch: standard input " + note},
      {{}, std::string(16, ' ') + "P", range + "tonestretch: standard input " + note},
      {{"-measure"}, "\n\t\r\nP5 junk", range + "tonestretch: standard input " + note},
      {{}, std::string(17, ' ') + "P", range},
      {{}, "\nGIF89a", range},
      {{}, "\n", range},
      {{"-quiet"}, first, ""},
  };
  for (const auto& c : cases) {
    const RunResult run = runProgram(c.args, first + c.after, InputVia::pipe);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, c.err);
  }
  const std::string file = dir + "/two.pgm";
  writeFile(file, first + first);
  EXPECT_EQ(runProgram({file}, "", InputVia::none).err,
            range + "tonestretch: '" + file + "' " + note);
}

}  // namespace
