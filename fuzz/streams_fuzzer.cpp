// Fuzz target: a stream of images under the options whose levels go across frames (-smooth N,
// -maxstep D with or without -cut T, -joint), with -perchannel or -keephues, a -report written
// to memory and read back with -levels from memory. The first byte picks the options (below),
// the second N, D and T; the rest is the stream. Invariants that need no model of the stretch:
//
// - -smooth 0 writes exactly the bytes of plain -all, and -maxstep 65535 too unless it ends with
//   the message that the images must be alike; -cut 65535, which no jump passes, writes the
//   bytes of the run without it;
// - a run across frames never succeeds where plain -all fails, and never fails where it
//   succeeds except with that message;
// - the stream in memory, in a file and through a pipe gives the same bytes and the same end;
// - every report line is one JSON object (read by fuzz/json_reading.h) with the members in
//   their order and the images numbered in turn, and the report of a run that succeeded, read
//   back with -levels by plain -all, gives the same bytes.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/levels_file.h"
#include "app/report_file.h"
#include "app/run.h"
#include "fuzz_harness.h"
#include "image/image.h"
#include "json_reading.h"
#include "memory_files.h"

namespace {

// Streams above this size are not sent through a pipe, which holds at most this much unread.
constexpr std::size_t kMaxPipedBytes = 60000;

// The message that a run across frames may end with where plain -all succeeds.
constexpr std::string_view kAlikeMessage = "needs every image to share the first's maxval and kind";

// Percentiles of black and white whose sum is at most 100, so that no image's levels overlap.
constexpr float kPercents[4][2] = {{2.0f, 1.0f}, {0.0f, 0.0f}, {50.0f, 50.0f}, {10.0f, 30.0f}};
constexpr unsigned kSteps[8] = {0, 1, 2, 5, 40, 255, 1000, 65534};
// The -cut of a run with -maxstep: none, or a threshold; the last one no jump passes.
constexpr int kNoCut = -1;
constexpr int kCuts[4] = {kNoCut, 0, 30, 65535};

enum class Mode { smooth, maxstep, smoothAndMaxstep, joint, smoothZero, maxstepAll };

struct Choice {
  CommandLine base;  // plain -all with the options every run shares
  CommandLine across;
  Mode mode = Mode::smooth;
};

// Byte 0: bit 0 -perchannel, bit 1 -keephues (which -perchannel excludes), bits 2-3 the
// percentiles, bits 4-6 the mode (its remainder by six). Byte 1: N (its low three bits), T (the
// next two, from kCuts, with -maxstep) and D (its high three bits, from kSteps).
Choice pickChoice(std::uint8_t options, std::uint8_t amount) {
  Choice choice;
  CommandLine& base = choice.base;
  base.all = 1;
  base.perchannel = options & 1;
  base.keephues = base.perchannel ? 0 : (options >> 1) & 1;
  base.bpercent = kPercents[(options >> 2) & 3][0];
  base.wpercent = kPercents[(options >> 2) & 3][1];
  choice.mode = static_cast<Mode>(((options >> 4) & 7) % 6);
  CommandLine& across = choice.across = base;
  const unsigned n = amount % 8, d = kSteps[amount >> 5];
  const int cut = kCuts[(amount >> 3) & 3];
  switch (choice.mode) {
    case Mode::smooth:
      across.smoothSpec = 1, across.smooth = n;
      break;
    case Mode::maxstep:
      across.maxstepSpec = 1, across.maxstep = d;
      break;
    case Mode::smoothAndMaxstep:
      across.smoothSpec = 1, across.smooth = n;
      across.maxstepSpec = 1, across.maxstep = d;
      break;
    case Mode::joint:
      across.joint = 1;
      break;
    case Mode::smoothZero:
      across.smoothSpec = 1, across.smooth = 0;
      break;
    case Mode::maxstepAll:
      across.maxstepSpec = 1, across.maxstep = 65535;
      break;
  }
  if (across.maxstepSpec && cut != kNoCut) {
    across.cutSpec = 1;
    across.cut = static_cast<unsigned>(cut);
  }
  return choice;
}

enum class Source { memory, file, pipe };

// How a run ended: what it wrote, its fault (empty when it succeeded) and its report.
struct Outcome {
  std::string out;
  std::string fault;
  std::string report;
  bool failed = false;
};

// The input of a run from source: the bytes themselves, a file holding them, or standard input
// made a pipe that holds them, its writing end closed.
TessStream* openSource(Source source, std::string_view bytes) {
  if (source == Source::memory) return tessOpenMemory(bytes.data(), bytes.size());
  if (source == Source::file) {
    static const int file = keptFile("stream.pnm");
    static const std::string path = "/proc/self/fd/" + std::to_string(file);
    replaceContents(file, bytes);
    return tessOpenSeekable(path.c_str());
  }
  int ends[2];
  if (::pipe(ends) != 0) std::abort();
  if (::write(ends[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    std::abort();
  }
  ::close(ends[1]);
  if (::dup2(ends[0], STDIN_FILENO) < 0) std::abort();
  ::close(ends[0]);
  return tessOpenSeekable("-");
}

// A run of cmdline over bytes from source; with report, its -report written to memory; with
// levels, its -levels read from memory.
Outcome runOnce(CommandLine cmdline, std::string_view bytes, Source source, bool report,
                const std::string* levels = nullptr) {
  static const int reportFd = keptFile("report.jsonl");
  // Kept from one run to the next, as the tables below: under the sanitizers a new allocation of
  // its buffer, or of the large tables, costs far more than a run on a few small images.
  static std::string written;
  static TessOutput* const out = tessOpenMemoryOutput(&written);
  written.clear();
  Outcome outcome;
  TessStream* input = nullptr;
  ReportFile reportFile;
  LevelsFile levelsFile;
  LevelFiles files;
  try {
    if (report) {
      replaceContents(reportFd, "");
      cmdline.reportFile = "report.jsonl";
      reportFile.name = cmdline.reportFile;
      reportFile.shownName = "'report.jsonl'";
      reportFile.fd = ::dup(reportFd);
      files.report = &reportFile;
    }
    if (levels != nullptr) {
      cmdline.levelsFile = "levels.jsonl";
      std::FILE* stream = fmemopen(const_cast<char*>(levels->data()), levels->size(), "r");
      if (stream == nullptr) std::abort();
      openLevelsStream(stream, cmdline.levelsFile, &levelsFile);
      files.levels = &levelsFile;
    }
    input = openSource(source, bytes);
    static const auto tables = std::make_unique_for_overwrite<StretchTables>();
    runStretch(input, out, cmdline, files, tables.get());
  } catch (const RunEnded& e) {
    outcome.failed = true;
    outcome.fault = e.what();
  }
  tessSetMessageContext(nullptr);
  tessClose(input);
  // What the run left in the buffer, as the program writes it out when it ends.
  tessFlush(out);
  outcome.out = written;
  if (report) outcome.report = contentsOf(reportFd);
  return outcome;
}

[[noreturn]] void fail(const char* what) {
  throw std::logic_error(what);
}

bool endsAlike(const Outcome& outcome) {
  return outcome.fault.find(kAlikeMessage) != std::string::npos;
}

// The members of a line in their order, for a run whose lines have raw levels (windowed) or
// counts (plain).
void checkReportLine(std::string_view line, int number, bool raw, bool counts) {
  JsonValue value;
  if (!JsonReading::read(line, 64, &value) || value.kind != JsonValue::Kind::object) {
    fail("a report line that is not one JSON object");
  }
  std::vector<std::string> want = {"image", "format", "width", "height", "maxval"};
  const JsonValue* format = value.member("format");
  if (format == nullptr || format->kind != JsonValue::Kind::string) fail("a line's format");
  if (format->text == "P7") want.push_back("tupltype");
  for (const char* name : {"pixels", "black", "white"}) want.push_back(name);
  if (raw) want.insert(want.end(), {"raw_black", "raw_white"});
  if (counts) want.insert(want.end(), {"to_black", "to_white"});
  if (value.names != want) fail("a report line whose members are other or out of order");
  std::uint64_t image = 0;
  if (!value.items[0].isPlainInteger(UINT32_MAX, &image) ||
      image != static_cast<std::uint64_t>(number)) {
    fail("a report line of another image");
  }
}

// Every line of a report, the last one ending in a newline.
int checkReport(const std::string& report, bool raw, bool counts) {
  int number = 0;
  for (std::size_t start = 0; start < report.size();) {
    const std::size_t end = report.find('\n', start);
    if (end == std::string::npos) fail("a report line cut short");
    checkReportLine(std::string_view(report).substr(start, end - start), ++number, raw, counts);
    start = end + 1;
  }
  return number;
}

// The report of a run that succeeded, read back by plain -all with -levels, gives its bytes.
void checkReadBack(const CommandLine& base, std::string_view bytes, const Outcome& run) {
  if (run.failed || run.report.empty()) return;
  CommandLine readBack = base;
  const Outcome again = runOnce(readBack, bytes, Source::memory, false, &run.report);
  if (again.failed) fail("the report of a run could not be read back");
  if (again.out != run.out) fail("the report read back gave other bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  prepareFuzzHarness();
  if (size < 2) return 0;
  const Choice choice = pickChoice(data[0], data[1]);
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

  const Outcome plain = runOnce(choice.base, bytes, Source::memory, true);
  const Outcome across = runOnce(choice.across, bytes, Source::memory, true);
  const bool windowed = choice.mode != Mode::joint;
  checkReport(plain.report, false, true);
  checkReport(across.report, windowed, false);

  if (plain.failed && !across.failed) fail("a run across frames succeeded where -all fails");
  if (!plain.failed && across.failed && !endsAlike(across)) {
    fail("a run across frames failed where -all succeeds");
  }
  if (choice.mode == Mode::smoothZero || (choice.mode == Mode::maxstepAll && !endsAlike(across))) {
    if (across.out != plain.out) fail("-smooth 0 or -maxstep 65535 wrote other bytes");
    if (across.failed != plain.failed) fail("-smooth 0 or -maxstep 65535 ended otherwise");
  }

  if (choice.across.cutSpec && choice.across.cut == 65535) {
    CommandLine uncut = choice.across;
    uncut.cutSpec = 0;
    uncut.cut = 0;
    const Outcome without = runOnce(uncut, bytes, Source::memory, false);
    if (without.out != across.out || without.failed != across.failed) {
      fail("-cut 65535 changed the run");
    }
  }

  for (Source source : {Source::file, Source::pipe}) {
    if (source == Source::pipe && bytes.size() > kMaxPipedBytes) continue;
    const Outcome other = runOnce(choice.across, bytes, source, true);
    if (other.out != across.out) fail("a file or a pipe gave other bytes than memory");
    if (other.failed != across.failed) fail("a file or a pipe ended otherwise than memory");
    if (other.report != across.report) fail("a file or a pipe gave another report");
  }

  checkReadBack(choice.base, bytes, plain);
  checkReadBack(choice.base, bytes, across);
  return 0;
}
