// Faults around the program rather than in its input: where its output goes, what its input
// is, its temporary copy of a pipe, and many runs at once.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "library_harness.h"
#include "pnm_fixture.h"
#include "run_program.h"

namespace {

std::vector<std::string> listDirectory(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(path.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  return names;
}

std::string stretchInProcess(const std::string& image) {
  std::string out;
  EXPECT_EQ(runWithLibrary(image, CommandLine{}, &out), "");
  return out;
}

TEST(Faults, AClosedOutputPipeWithSigpipeIgnoredIsAnErrorWithStatusOne) {
  std::string image = encodePnm(randomImage(kRawPgm, 300, 300, 255, 4));
  int input[2], output[2];
  ASSERT_EQ(::pipe(input), 0);
  ASSERT_EQ(::pipe(output), 0);
  std::string errPath = makeTempDir() + "/err";
  int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = startProgram({}, input[0], output[1], err, {}, true);
  ::close(input[0]);
  ::close(output[1]);
  ::close(err);
  // Nobody reads the output: the first write finds the pipe closed.
  ::close(output[0]);
  feedAndClose(input[1], image);
  RunResult run = waitProgram(pid);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.status, 1);
  std::string messages = readFile(errPath);
  EXPECT_NE(messages.find("tonestretch: cannot write the output: Broken pipe\n"), std::string::npos)
      << messages;
}

TEST(Faults, InputsThatAreNoImageNameThePath) {
  std::string dir = makeTempDir();
  writeFile(dir + "/empty.pgm", "");
  const struct {
    std::vector<std::string> args;
    InputVia via;
    std::string message;
  } cases[] = {
      {{dir + "/missing.pgm"},
       InputVia::none,
       "cannot open '" + dir + "/missing.pgm': No such file or directory"},
      {{dir}, InputVia::none, "cannot read '" + dir + "': it is a directory"},
      {{dir + "/empty.pgm"},
       InputVia::none,
       "'" + dir + "/empty.pgm': empty input: expected a PBM, PGM or PPM image"},
      {{}, InputVia::pipe, "standard input: empty input: expected a PBM, PGM or PPM image"},
      {{}, InputVia::file, "standard input: empty input: expected a PBM, PGM or PPM image"},
  };
  for (const auto& c : cases) {
    RunResult run = runProgram(c.args, "", c.via);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tonestretch: " + c.message + "\n");
  }
  // Standard input closed altogether.
  std::string errPath = dir + "/err";
  int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int out = ::open("/dev/null", O_WRONLY);
  RunResult closed = waitProgram(startProgram({}, -1, out, err));
  ::close(err);
  ::close(out);
  EXPECT_EQ(closed.status, 1);
  EXPECT_EQ(readFile(errPath), "tonestretch: cannot read standard input: Bad file descriptor\n");
}

// Rows wider than the stream's buffer from a pipe: the check that the first row fits reads
// ahead into the copy, and both passes read the rows back from it across buffer boundaries.
TEST(Faults, RowsWiderThanTheBufferReadBackFromTheCopyOfAPipe) {
  for (FormatCode format : {kRawPpm, kPlainPgm}) {
    std::string image = encodePnm(randomImage(format, 100000, 3, 65535, 21, true));
    RunResult run = runProgram({}, image, InputVia::pipe);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out == stretchInProcess(image)) << "format " << format;
  }
}

// A named pipe given as the file argument is copied like standard input from a pipe.
TEST(Faults, ANamedPipeArgumentIsReadLikeAPipe) {
  std::string image = encodePnm(randomImage(kRawPpm, 200, 150, 255, 8, true));
  std::string fifo = makeTempDir() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { feedAndClose(::open(fifo.c_str(), O_WRONLY), image); });
  RunResult run = runProgram({fifo}, "", InputVia::none);
  writer.join();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, stretchInProcess(image));
}

TEST(Faults, AnUnusableTemporaryDirectoryForPipedInputNamesThePath) {
  std::string image = encodePnm(randomImage(kRawPgm, 16, 16, 255, 4));
  std::string dir = makeTempDir();
  writeFile(dir + "/a-file", "");
  // A regular file, a path that does not exist and a path under a regular file are unusable for
  // anyone, on any host. A directory without write permission is unusable only for a user
  // other than root. (Without the wrapper: valgrind needs $TMPDIR for files of its own.)
  std::vector<std::string> tmpdirs = {dir + "/a-file", dir + "/missing", dir + "/a-file/sub"};
  if (::geteuid() != 0) {
    ASSERT_EQ(::mkdir((dir + "/read-only").c_str(), 0500), 0);
    tmpdirs.push_back(dir + "/read-only");
  }
  for (const std::string& tmpdir : tmpdirs) {
    RunResult run = runProgram({}, image, InputVia::pipe, "", {"TMPDIR=" + tmpdir}, false);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("tonestretch: cannot create a temporary file in '" + tmpdir +
                                "' to hold standard input: ",
                            0),
              0u)
        << run.err;
  }
}

// The copy of a pipe is made without a name (or unlinked at once), so that nothing is left in
// the temporary directory while the program runs, after it ends, or after it is killed.
TEST(Faults, TheTemporaryCopyOfAPipeNeverAppearsInTheDirectory) {
  const bool procIsMounted = ::access("/proc/self/fd", F_OK) == 0;
  if (!procIsMounted) std::cout << "no /proc here: the program's descriptors are not looked at\n";
  std::string tmpdir = makeTempDir();
  std::string image = encodePnm(randomImage(kRawPgm, 500, 500, 255, 6));
  for (bool kill : {false, true}) {
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    int out = ::open("/dev/null", O_WRONLY);
    int err = ::open("/dev/null", O_WRONLY);
    pid_t pid = startProgram({}, input[0], out, err, {"TMPDIR=" + tmpdir});
    ::close(input[0]);
    ::close(out);
    ::close(err);
    // Half the image: the program is now copying and waits for the rest.
    std::string half = image.substr(0, image.size() / 2);
    ASSERT_EQ(::write(input[1], half.data(), half.size()), static_cast<ssize_t>(half.size()));
    // The copy exists and lives in tmpdir, as an open descriptor whose name is gone. That is
    // seen in /proc, which a chroot may lack; there only the directory is looked at. (The
    // write above returns once the program has read most of it, long after it made the copy.)
    bool found = !procIsMounted;
    for (int attempt = 0; attempt < 500 && !found; ++attempt) {
      std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
      for (const std::string& fd : listDirectory(fdDir)) {
        char target[4096] = {};
        ssize_t length = ::readlink((fdDir + "/" + fd).c_str(), target, sizeof target - 1);
        std::string link(target, length > 0 ? static_cast<std::size_t>(length) : 0);
        found = found ||
                (link.rfind(tmpdir + "/", 0) == 0 && link.find("(deleted)") != std::string::npos);
      }
      if (!found) ::usleep(10000);
    }
    EXPECT_TRUE(found) << "no unlinked copy in " << tmpdir;
    EXPECT_EQ(listDirectory(tmpdir), std::vector<std::string>{});
    if (kill) {
      ::kill(pid, SIGKILL);
      ::close(input[1]);
      EXPECT_EQ(waitProgram(pid).signal, SIGKILL);
    } else {
      feedAndClose(input[1], image.substr(half.size()));
      EXPECT_EQ(waitProgram(pid).status, 0);
    }
    EXPECT_EQ(listDirectory(tmpdir), std::vector<std::string>{}) << "kill " << kill;
  }
}

// Fifty runs at once, each from its own pipe fed by its own writer, in one temporary directory:
// each output is that of its own input.
TEST(Faults, FiftyConcurrentRunsFromPipesDoNotDisturbEachOther) {
  constexpr int kRuns = 50;
  std::string dir = makeTempDir();
  std::vector<std::string> images, expected;
  std::vector<pid_t> pids;
  std::vector<std::thread> writers;
  for (int i = 0; i < kRuns; ++i) {
    // Larger than a pipe's buffer, and different in size, content and format.
    FormatCode format = i % 2 == 0 ? kRawPgm : kPlainPpm;
    images.push_back(encodePnm(randomImage(format, 200 + i, 120, 255, 100 + i, true)));
    expected.push_back(stretchInProcess(images.back()));
  }
  for (int i = 0; i < kRuns; ++i) {
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    std::string stem = dir + "/" + std::to_string(i);
    int out = ::open((stem + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open((stem + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pids.push_back(startProgram({}, input[0], out, err, {"TMPDIR=" + dir}));
    ::close(input[0]);
    ::close(out);
    ::close(err);
    writers.emplace_back([fd = input[1], &bytes = images[i]] { feedAndClose(fd, bytes); });
  }
  for (std::thread& w : writers) w.join();
  for (int i = 0; i < kRuns; ++i) {
    RunResult run = waitProgram(pids[i]);
    std::string stem = dir + "/" + std::to_string(i);
    EXPECT_EQ(run.status, 0) << readFile(stem + ".err");
    EXPECT_TRUE(readFile(stem + ".out") == expected[i]) << "run " << i;
  }
}

}  // namespace
