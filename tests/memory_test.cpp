// Running out of memory at each allocation of a run in turn: whole runs of the program in this
// process, from the command line to the last byte of output, with the first, then the second,
// then the third allocation made to fail, and so on until a run makes fewer allocations than
// the number chosen. Each must end with the complete image or with the out-of-memory message
// naming what was being allocated, and leave no memory, descriptor or temporary file behind.
// This binary links failing_new.cpp, so that operator new can fail too.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/run.h"
#include "failing_allocations.h"
#include "image/image.h"
#include "pnm_fixture.h"
#include "run_ended.h"
#include "temp_files.h"

namespace {

constexpr const char* kOutOfMemory = "out of memory: cannot allocate ";

// The library as the program starts it: tessInit makes a failed operator new end the run.
void initLibraryOnce() {
  static bool initialised = false;
  if (initialised) return;
  char name[] = "tonestretch";
  char* argv[] = {name, nullptr};
  int argc = 1;
  tessInit(&argc, argv);
  initialised = true;
}

std::size_t countOpenDescriptors() {
  return listDirectory("/proc/self/fd").size();
}

// The reports of a run. Reserved before each run, so that keeping a report allocates nothing
// that would count as the program's.
std::string gReports;

void keepReport(const char* message) {
  gReports.append(message).append("\n");
}

// The end of a run in the harness: counting stops, as what follows is the harness's, and the
// message is thrown to it.
void endRunInHarness(const char* message) {
  tAllocationCount.armed = false;
  throwRunEnded(message);
}

// The harness's handlers and $TMPDIR for the lifetime of the object.
struct HarnessScope {
  explicit HarnessScope(const std::string& tmpdir) {
    const char* previous = std::getenv("TMPDIR");
    hadTmpdir = previous != nullptr;
    if (hadTmpdir) savedTmpdir = previous;
    ::setenv("TMPDIR", tmpdir.c_str(), 1);
    tessSetErrorHandler(endRunInHarness);
    tessSetMessageHandler(keepReport);
  }
  ~HarnessScope() {
    tessSetErrorHandler(nullptr);
    tessSetMessageHandler(nullptr);
    if (hadTmpdir) {
      ::setenv("TMPDIR", savedTmpdir.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  bool hadTmpdir = false;
  std::string savedTmpdir;
};

// Standard input from a pipe that holds bytes and then ends, for the lifetime of the object, as
// `cat image | tonestretch` has it.
struct PipedStandardInput {
  explicit PipedStandardInput(const std::string& bytes) {
    int ends[2];
    if (::pipe(ends) != 0) std::abort();
    if (bytes.size() > 65536) ::fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(bytes.size()));
    if (::write(ends[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      std::abort();
    }
    ::close(ends[1]);
    saved = ::dup(STDIN_FILENO);
    ::dup2(ends[0], STDIN_FILENO);
    ::close(ends[0]);
  }
  ~PipedStandardInput() {
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
  }
  int saved = -1;
};

struct Mix {
  const char* name;
  std::vector<std::string> options;
  bool piped;  // the input comes through standard input, a pipe, and is spooled
  int frames;  // the image this many times, one after another
  // How many images before the one a fault names may be unwritten: a window of frames writes an
  // image once the first pass of the images after it is done, a joint run only once every
  // image's is.
  int lag = 0;
};

struct Outcome {
  std::string out;      // what the run wrote
  std::string reports;  // its reports on the error stream
  std::string error;    // the message it ended with, "" after a complete run
  AllocationCount count;
};

// A run as app/main.cpp makes it, but into memory: the command line, the input (the file at
// path, or bytes through standard input), the stretch and the output, with allocation failAt
// made to fail (0: none).
Outcome runFailing(const Mix& mix, const std::string& path, const std::string& bytes,
                   std::uint64_t failAt) {
  std::vector<std::string> words = {"tonestretch"};
  words.insert(words.end(), mix.options.begin(), mix.options.end());
  if (!mix.piped) words.push_back(path);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  auto argc = static_cast<int>(words.size());

  std::unique_ptr<PipedStandardInput> piped;
  if (mix.piped) piped = std::make_unique<PipedStandardInput>(bytes);
  Outcome outcome;
  outcome.out.reserve(1 << 16);
  gReports.clear();
  gReports.reserve(1 << 16);
  TessStream* input = nullptr;
  TessOutput* output = nullptr;
  armAllocationFailure(failAt);
  try {
    CommandLine cmdline;
    parseCommandLine(argc, argv.data(), &cmdline);
    input = tessOpenSeekable(cmdline.inputFilespec);
    output = tessOpenMemoryOutput(&outcome.out);
    runStretch(input, output, cmdline);
    tessFlush(output);
  } catch (const RunEnded& e) {
    outcome.error = e.what();
  }
  outcome.count = disarmAllocationFailure();
  // What the program had written before the fault stays, as tessError flushes standard output.
  tessCloseMemoryOutput(output);
  tessClose(input);
  tessSetMessageContext(nullptr);
  outcome.reports = gReports;
  return outcome;
}

// The image of a stream that a message names ("image 2: ..."), 0 for none; *rest is the message
// after the name.
int imageNamed(const std::string& message, std::string* rest) {
  *rest = message;
  int number = 0;
  if (std::sscanf(message.c_str(), "image %d: ", &number) != 1) return 0;
  *rest = message.substr(message.find(": ") + 2);
  return number;
}

struct SweepImage {
  const char* name;
  std::string bytes;
};

std::vector<SweepImage> sweepImages() {
  TestImage bilevelAlpha = randomPam(TupleType::blackAndWhiteAlpha, 13, 4, 1, 14);
  return {
      {"plain PBM", encodePnm(randomImage(kPlainPbm, 23, 5, 1, 1))},
      {"raw PBM", encodePnm(randomImage(kRawPbm, 23, 5, 1, 2))},
      {"plain PGM 8-bit", encodePnm(randomImage(kPlainPgm, 23, 5, 255, 3, true))},
      {"plain PGM 16-bit", encodePnm(randomImage(kPlainPgm, 23, 5, 65535, 4, true))},
      {"raw PGM 8-bit", encodePnm(randomImage(kRawPgm, 23, 5, 255, 5, true))},
      {"raw PGM 16-bit", encodePnm(randomImage(kRawPgm, 23, 5, 65535, 6, true))},
      {"plain PPM 8-bit", encodePnm(randomImage(kPlainPpm, 23, 5, 255, 7, true))},
      {"plain PPM 16-bit", encodePnm(randomImage(kPlainPpm, 23, 5, 65535, 8, true))},
      {"raw PPM 8-bit", encodePnm(randomImage(kRawPpm, 23, 5, 255, 9, true))},
      {"raw PPM 16-bit", encodePnm(randomImage(kRawPpm, 23, 5, 65535, 10, true))},
      {"PAM RGB_ALPHA 8-bit", encodePnm(randomPam(TupleType::rgbAlpha, 23, 5, 255, 11, true))},
      {"PAM RGB_ALPHA 16-bit", encodePnm(randomPam(TupleType::rgbAlpha, 23, 5, 65535, 12, true))},
      {"PAM GRAYSCALE 16-bit", encodePnm(randomPam(TupleType::grayscale, 23, 5, 65535, 13, true))},
      {"PAM BLACKANDWHITE_ALPHA", encodePnm(bilevelAlpha)},
  };
}

const Mix kMixes[] = {
    {"file", {}, false, 1},
    {"-keephues", {"-keephues"}, false, 1},
    {"-verbose", {"-verbose"}, false, 1},
    {"-perchannel -verbose", {"-perchannel", "-verbose"}, false, 1},
    {"-all, 3 images", {"-all"}, false, 3},
    {"piped", {}, true, 1},
    {"-all -keephues, 3 images piped", {"-all", "-keephues"}, true, 3},
    {"-all -smooth 1 -maxstep 2, 3 images", {"-all", "-smooth", "1", "-maxstep", "2"}, false, 3, 1},
    {"-all -joint, 3 images piped", {"-all", "-joint", "-verbose"}, true, 3, 3},
};

TEST(OutOfMemory, EachAllocationOfARunFailingInTurnEndsItWithTheMessageAndLeavesNothing) {
  initLibraryOnce();
  const std::string dir = makeTempDir();
  const std::string tmpdir = dir + "/tmp";
  ASSERT_EQ(::mkdir(tmpdir.c_str(), 0700), 0);
  HarnessScope harness(tmpdir);
  // The allocation points of each image under each mix, and the messages of each mix.
  std::map<std::string, std::map<std::string, std::uint64_t>> points;
  std::map<std::string, std::set<std::string>> messages;
  for (const SweepImage& image : sweepImages()) {
    for (const Mix& mix : kMixes) {
      SCOPED_TRACE(std::string(image.name) + ", " + mix.name);
      std::string bytes;
      for (int i = 0; i < mix.frames; ++i) bytes += (i > 0 ? "\n" : "") + image.bytes;
      const std::string path = dir + "/input-image-with-a-long-name.pnm";
      writeFile(path, bytes);
      const std::size_t descriptors = countOpenDescriptors();

      const Outcome complete = runFailing(mix, path, bytes, 0);
      ASSERT_EQ(complete.error, "");
      ASSERT_FALSE(complete.out.empty());
      ASSERT_GT(complete.count.counted, 0u);
      std::uint64_t failAt = 1;
      for (;; ++failAt) {
        SCOPED_TRACE("allocation " + std::to_string(failAt));
        const Outcome run = runFailing(mix, path, bytes, failAt);
        EXPECT_EQ(listDirectory(tmpdir), std::vector<std::string>{});
        EXPECT_EQ(countOpenDescriptors(), descriptors);
        if (!run.count.reached) {
          // Fewer allocations than the number chosen: the run is whole.
          EXPECT_EQ(run.error, "");
          EXPECT_TRUE(run.out == complete.out);
          EXPECT_EQ(run.reports, complete.reports);
          break;
        }
        // A failed allocation is never a success, and what was written before it is a start of
        // the image (with -all, every image before the one named, whole).
        std::string rest;
        const int number = imageNamed(run.error, &rest);
        EXPECT_TRUE(rest.rfind(kOutOfMemory, 0) == 0 && rest.size() > std::strlen(kOutOfMemory))
            << "the run ended with '" << run.error << "'";
        EXPECT_EQ(complete.out.compare(0, run.out.size(), run.out), 0);
        const int written = number - 1 - mix.lag;
        if (written > 0) {
          EXPECT_GE(run.out.size(), static_cast<std::size_t>(written) * complete.out.size() /
                                        static_cast<std::size_t>(mix.frames));
        }
        messages[mix.name].insert(rest);
        if (failAt > complete.count.counted) break;
      }
      // Every allocation was failed once, and the sweep ended where the complete run's count
      // said it would.
      EXPECT_EQ(failAt, complete.count.counted + 1);
      points[image.name][mix.name] = complete.count.counted;
    }
  }

  std::printf("allocation points of a run, by image and option mix:\n%-24s", "");
  for (const Mix& mix : kMixes) std::printf(" | %s", mix.name);
  std::printf("\n");
  for (const auto& [image, byMix] : points) {
    std::printf("%-24s", image.c_str());
    for (const Mix& mix : kMixes) {
      std::printf(" | %*llu", static_cast<int>(std::strlen(mix.name)),
                  static_cast<unsigned long long>(byMix.at(mix.name)));
    }
    std::printf("\n");
  }
  for (const Mix& mix : kMixes) {
    std::printf("messages of %s:\n", mix.name);
    for (const std::string& message : messages[mix.name]) std::printf("  %s\n", message.c_str());
  }
}

// In the second image of a stream, with no allocation left that could succeed: reports the
// range, then ends the run through fail.
void failWithNoMemoryLeft(void (*fail)()) {
  tessSetMessageContext("image 7");
  armAllocationFailure(1, true);
  tessMessage("remapping %u..%u to 0..%u", 1u, 2u, 255u);
  fail();
}

// The report of running out of memory, and of any other fault, comes out whole even when no
// allocation at all succeeds any more: every one fails from the first after the arming. The
// report of the range before it too.
TEST(OutOfMemoryDeathTest, TheReportsNeedNoMemoryWhenNoneIsLeft) {
  initLibraryOnce();
  const struct {
    const char* name;
    void (*fail)();
    std::string ending;
  } cases[] = {
      {"a table", [] { tessAllocateTable<std::array<char, 100>>("the test table"); },
       "image 7: out of memory: cannot allocate the test table"},
      {"tables too many to count",
       [] { tessAllocateTables<std::array<char, 100>>(SIZE_MAX / 10, "the test tables"); },
       "image 7: out of memory: cannot allocate the test tables"},
      {"a row", [] { tessAllocRow(5000, 12); },
       "image 7: out of memory: cannot allocate a row of 5000 pixels"},
      {"a named operator new",
       [] {
         AllocationName name("the test text");
         std::string text(100, 'x');
         tessMessage("%s", text.c_str());
       },
       "image 7: out of memory: cannot allocate the test text"},
      {"an unnamed operator new",
       [] {
         std::string text(100, 'x');
         tessMessage("%s", text.c_str());
       },
       "image 7: out of memory"},
      {"another fault", [] { tessError("cannot write the output: %s", std::strerror(EFBIG)); },
       "image 7: cannot write the output: File too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        failWithNoMemoryLeft(c.fail), testing::ExitedWithCode(1),
        testing::Matcher<const std::string&>("tonestretch: image 7: remapping 1..2 to 0..255\n"
                                             "tonestretch: " +
                                             c.ending + "\n"));
  }
}

}  // namespace
