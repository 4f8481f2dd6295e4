// Faults around the program rather than in its input: where its output goes, what its input
// is, its temporary copy of a pipe, and many runs at once.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "library_harness.h"
#include "pnm_fixture.h"
#include "run_program.h"
#include "temp_files.h"

namespace {

std::string stretchInProcess(const std::string& image) {
  std::string out;
  EXPECT_EQ(runWithLibrary(image, CommandLine{}, &out), "");
  return out;
}

// AddressSanitizer reserves terabytes of address space for its shadow: no address space limit
// lets a program built with it start.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

std::string readAll(int fd) {
  std::string bytes;
  char block[4096];
  for (;;) {
    ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return bytes;
    bytes.append(block, static_cast<std::size_t>(got));
  }
}

// Runs the program (under the wrapper, if any) after bash's `ulimit -OPTION limit`: its
// standard output goes into outPath, a regular file, which a file size limit applies to; its
// error stream through a pipe, which none does.
RunResult runUnderLimit(char option, std::uint64_t limit, const std::vector<std::string>& args,
                        const std::string& input, InputVia via, const std::string& outPath,
                        const std::vector<std::string>& env) {
  std::vector<std::string> command = {
      "bash", "-c",
      "ulimit -" + std::string(1, option) + " " + std::to_string(limit) + " && exec \"$@\"",
      "bash"};
  for (const std::string& word : buildCommand(args, true)) command.push_back(word);
  std::string inPath = outPath + ".in";
  if (via == InputVia::file) writeFile(inPath, input);
  int feed[2] = {-1, -1};
  int errors[2] = {-1, -1};
  if ((via == InputVia::pipe && ::pipe(feed) != 0) || ::pipe(errors) != 0) std::abort();
  int in = via == InputVia::pipe   ? feed[0]
           : via == InputVia::file ? ::open(inPath.c_str(), O_RDONLY)
                                   : ::open("/dev/null", O_RDONLY);
  int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = startCommand(command, in, out, errors[1], env);
  ::close(in);
  ::close(out);
  ::close(errors[1]);
  if (via == InputVia::pipe) feedAndClose(feed[1], input);
  std::string err = readAll(errors[0]);
  ::close(errors[0]);
  RunResult result = waitProgram(pid);
  result.out = readFile(outPath);
  result.err = err;
  return result;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// A run that a limit ended early against the complete one: status 1, the reports of the complete
// run up to the fault, then the fault on a line of its own; and a start of the complete output.
// Returns the fault's line.
std::string expectEndedByFault(const RunResult& run, const RunResult& complete) {
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(complete.out.compare(0, run.out.size(), run.out), 0) << "not a start of the image";
  std::vector<std::string> lines = splitLines(run.err);
  std::vector<std::string> reports = splitLines(complete.err);
  EXPECT_FALSE(lines.empty()) << "no message";
  if (lines.empty()) return "";
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_TRUE(i < reports.size() && lines[i] == reports[i]) << run.err;
  }
  EXPECT_EQ(lines.back().rfind("tonestretch: ", 0), 0u) << run.err;
  return lines.back();
}

// A line of the error stream without the image of a stream that it names: "tonestretch: image
// 2: X" is "tonestretch: X".
std::string withoutImageNumber(const std::string& line) {
  const std::string named = "tonestretch: image ";
  if (line.rfind(named, 0) != 0) return line;
  return "tonestretch: " + line.substr(line.find(": ", named.size()) + 2);
}

struct LimitCase {
  std::vector<std::string> args;
  std::string input;
  InputVia via;
};

// Three images of a stream, each of another format.
std::string threeImages() {
  return encodePnm(randomImage(kRawPpm, 61, 40, 255, 31, true)) + "\n" +
         encodePnm(randomImage(kPlainPgm, 37, 20, 65535, 32, true)) +
         encodePnm(randomImage(kRawPbm, 45, 9, 1, 33));
}

std::vector<LimitCase> limitCases(const std::string& dir) {
  std::string ppm16 = encodePnm(randomImage(kRawPpm, 60, 40, 65535, 34, true));
  writeFile(dir + "/image.ppm", ppm16);
  return {
      {{"-keephues", "-verbose", dir + "/image.ppm"}, "", InputVia::none},
      {{"-perchannel", "-verbose"},
       encodePnm(randomPam(TupleType::rgbAlpha, 80, 50, 255, 35, true)),
       InputVia::pipe},
      {{}, encodePnm(randomImage(kPlainPpm, 50, 30, 65535, 36, true)), InputVia::file},
      {{"-all", "-keephues"}, threeImages(), InputVia::pipe},
  };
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
       "'" + dir + "/empty.pgm': empty input: expected a PBM, PGM, PPM or PAM image"},
      {{}, InputVia::pipe, "standard input: empty input: expected a PBM, PGM, PPM or PAM image"},
      {{}, InputVia::file, "standard input: empty input: expected a PBM, PGM, PPM or PAM image"},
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

// From a limit on the address space too small for the loader to map the C library up to one that
// is enough: each run ends with the complete image or with status 1 and a message (out of
// memory, and what was being allocated), never with a signal; below what the program needs, the
// loader's own message and status 127. Only below every limit that the loader answers may the
// exec itself end in a signal, the kernel being unable to map the program at all.
TEST(Faults, AnAddressSpaceLimitEndsTheRunWithAMessageAndNeverASignal) {
  if (readWrapper() != nullptr) GTEST_SKIP() << "the wrapper needs address space of its own";
#ifdef TONESTRETCH_EMULATOR
  GTEST_SKIP() << "the emulator, " TONESTRETCH_EMULATOR ", needs address space of its own";
#endif
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer's shadow takes terabytes of it";
  // Coarse steps below the program, fine ones over its first, small allocations (the band in
  // which they fail is about 90 kB wide), medium ones over its tables, the smallest of 256 kB.
  constexpr std::uint64_t kCoarseKb = 512, kFineKb = 16, kFineBandKb = 256, kTableStepKb = 128,
                          kMostKb = 65536;
  const std::string dir = makeTempDir();
  std::set<std::string> messages;
  for (const LimitCase& c : limitCases(dir)) {
    SCOPED_TRACE(c.args.empty() ? "no options" : c.args[0]);
    RunResult complete = runProgram(c.args, c.input, c.via);
    ASSERT_EQ(complete.status, 0) << complete.err;
    std::uint64_t lowestAnswered = UINT64_MAX, highestSignal = 0;
    bool lowestWasLoader = false;
    // Runs under limit and checks how it ended; returns 0 when only the loader ran, 1 when the
    // program ran and ended with a fault, 2 when it was enough.
    auto runUnder = [&](std::uint64_t limit) {
      SCOPED_TRACE("ulimit -v " + std::to_string(limit));
      RunResult run = runUnderLimit('v', limit, c.args, c.input, c.via, dir + "/out", {});
      if (run.signal != 0) {
        highestSignal = std::max(highestSignal, limit);
        return 0;
      }
      // The program's own messages all begin with its name; the loader's do not.
      const bool loader = run.status == 127 && run.err.rfind("tonestretch: ", 0) != 0;
      if (limit < lowestAnswered) {
        lowestAnswered = limit;
        lowestWasLoader = loader;
      }
      if (loader) {
        std::string shown = run.err.substr(0, run.err.find('\n'));
        if (shown.rfind(TONESTRETCH_BINARY ": ", 0) == 0) {
          shown = shown.substr(std::strlen(TONESTRETCH_BINARY ": "));
        }
        messages.insert("(the loader) " + shown);
        return 0;
      }
      if (run.status == 0) {
        EXPECT_TRUE(run.out == complete.out);
        EXPECT_EQ(run.err, complete.err);
        return 2;
      }
      std::string fault = expectEndedByFault(run, complete);
      EXPECT_NE(fault.find("out of memory: cannot allocate "), std::string::npos) << fault;
      messages.insert(fault);
      return 1;
    };
    std::uint64_t below = 0, limit = kCoarseKb;
    while (limit <= kMostKb && runUnder(limit) == 0) below = limit, limit += kCoarseKb;
    ASSERT_LE(limit, kMostKb) << "the program never ran";
    // The lowest limit at which the program runs, to within a fine step.
    while (limit - below > kFineKb) {
      std::uint64_t middle = (below + limit) / 2 / 4 * 4;
      (runUnder(middle) == 0 ? below : limit) = middle;
    }
    const std::uint64_t start = limit;
    int outcome = 0;
    for (; limit <= kMostKb && outcome != 2;
         limit += limit < start + kFineBandKb ? kFineKb : kTableStepKb) {
      outcome = runUnder(limit);
    }
    EXPECT_EQ(outcome, 2) << "no limit up to " << kMostKb << " kB was enough";
    EXPECT_TRUE(lowestWasLoader) << "the sweep must start where the loader fails";
    EXPECT_LT(highestSignal, lowestAnswered) << "a signal where the loader had run";
  }
  std::printf("messages of the address space limits:\n");
  for (const std::string& message : messages) std::printf("  %s\n", message.c_str());
}

// From a file size limit of nothing up to one that the output fits in, on the output and on the
// temporary copy of a pipe: each run ends with the complete image or with status 1 and the
// message of the write that failed, never with SIGXFSZ; what was written stays, and no
// temporary file is left.
// Each pass holds a row as the file stores it, so that memory follows the bytes of a row: a bit
// a pixel of raw PBM, a byte a sample of 8-bit PGM. Under a limit of 300 MB of address space,
// rows of 200 million pixels (25 MB of PBM, 40 MB of PGM for a fifth of them) stretch whole, where
// rows of twelve bytes a pixel would need gigabytes.
TEST(Faults, WideRowsTakeTheMemoryOfTheirBytesInTheFile) {
  if (readWrapper() != nullptr) GTEST_SKIP() << "the wrapper needs address space of its own";
#ifdef TONESTRETCH_EMULATOR
  GTEST_SKIP() << "the emulator, " TONESTRETCH_EMULATOR ", needs address space of its own";
#endif
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer's shadow takes terabytes of it";
  const std::string dir = makeTempDir();
  const struct {
    std::string header;
    std::size_t bytes;
    char fill;
  } cases[] = {{"P4\n200000000 1\n", 25000000, '\x5a'}, {"P5\n40000000 1\n255\n", 40000000, 'x'}};
  for (const auto& c : cases) {
    const std::string image = c.header + std::string(c.bytes, c.fill);
    RunResult run = runUnderLimit('v', 300000, {}, image, InputVia::file, dir + "/out", {});
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(dir + "/out").size(), image.size()) << c.header;
  }
}

TEST(Faults, AFileSizeLimitEndsTheRunWithAMessageAndNeverASignal) {
  const std::string dir = makeTempDir();
  const std::string tmpdir = dir + "/tmp";
  ASSERT_EQ(::mkdir(tmpdir.c_str(), 0700), 0);
  std::set<std::string> messages;
  std::size_t caseNumber = 0;
  for (const LimitCase& c : limitCases(dir)) {
    SCOPED_TRACE(c.args.empty() ? "no options" : c.args[0]);
    RunResult complete = runProgram(c.args, c.input, c.via);
    ASSERT_EQ(complete.status, 0) << complete.err;
    const std::uint64_t enoughBlocks = std::max(complete.out.size(), c.input.size()) / 1024 + 1;
    for (std::uint64_t blocks = 0; blocks <= enoughBlocks; ++blocks) {
      if (isSkippedUnderWrapper(++caseNumber) && blocks != enoughBlocks) continue;
      SCOPED_TRACE("ulimit -f " + std::to_string(blocks));
      RunResult run =
          runUnderLimit('f', blocks, c.args, c.input, c.via, dir + "/out", {"TMPDIR=" + tmpdir});
      EXPECT_EQ(run.signal, 0);
      EXPECT_LE(run.out.size(), blocks * 1024);
      EXPECT_EQ(listDirectory(tmpdir), std::vector<std::string>{});
      if (blocks == enoughBlocks) {
        EXPECT_EQ(run.status, 0) << run.err;
      }
      if (run.status == 0) {
        EXPECT_TRUE(run.out == complete.out);
        EXPECT_EQ(run.err, complete.err);
        continue;
      }
      std::string fault = expectEndedByFault(run, complete);
      std::string shown = withoutImageNumber(fault);
      EXPECT_TRUE(shown == "tonestretch: cannot write the output: File too large" ||
                  shown == "tonestretch: cannot write the temporary copy of standard input in '" +
                               tmpdir + "': File too large")
          << fault;
      messages.insert(fault);
    }
  }
  std::printf("messages of the file size limits:\n");
  for (const std::string& message : messages) std::printf("  %s\n", message.c_str());
}

}  // namespace

// A report that a file size limit cuts short ends at its last whole line: a reader of JSON Lines
// finds whole lines only, each as the complete run wrote it.
TEST(Faults, AReportCutShortByAFileSizeLimitEndsAtItsLastWholeLine) {
  const std::string dir = makeTempDir();
  const std::string report = dir + "/report.jsonl";
  std::string stream;
  for (int i = 0; i < 40; ++i) stream += encodePnm(randomImage(kRawPgm, 7, 5, 255, 60 + i));
  const std::vector<std::string> args = {"-all", "-measure", "-report", report};
  ASSERT_EQ(runProgram(args, stream, InputVia::pipe).status, 0);
  const std::string complete = readFile(report);
  ASSERT_GT(complete.size(), 3 * 1024u);
  // A wrapper (valgrind) writes small files of its own as it starts, which a limit of 0 forbids.
  const std::uint64_t fewest = readWrapper() != nullptr ? 1 : 0;
  for (std::uint64_t blocks = fewest; blocks <= 3; ++blocks) {
    SCOPED_TRACE("ulimit -f " + std::to_string(blocks));
    RunResult run = runUnderLimit('f', blocks, args, stream, InputVia::pipe, dir + "/out", {});
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot write the report file '" + report + "': File too large"),
              std::string::npos)
        << run.err;
    const std::string written = readFile(report);
    EXPECT_GT(written.size() + 1024, blocks * 1024) << "more than one line taken back";
    EXPECT_EQ(complete.compare(0, written.size(), written), 0);
    EXPECT_TRUE(written.empty() || written.back() == '\n') << "a line cut short";
  }
}
