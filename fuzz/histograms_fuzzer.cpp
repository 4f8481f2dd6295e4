// Fuzz target: hostile histogram files for -merge and -fromhist, and histograms that the program
// writes itself. The first byte picks the mode (its high bit) and one of a few option mixes (the
// rest of it); the other bytes are a histogram file, or with the high bit a stream of images.
//
// A file is checked against a model of the format over a second reading of each line
// (fuzz/json_reading.h, written from the grammar alone): -merge accepts the same files, writes
// the model's sum as one line, and names the same line in a refusal, with the file, writing
// nothing; -fromhist takes the same first line or names the same line. An accepted file's merge
// merges to itself, the same lines rotated or swapped merge to the same bytes, and so do the
// merges of its two halves; the merge of a line alone gives the levels of the line itself.
//
// A stream is stretched with -all -joint -histogram and with -all -histogram: the lines they
// write are accepted by the model, the images' lines are checked as a file as above, their
// merge is byte for byte the -joint line, and -all -fromhist of that line writes byte for byte
// what -all -joint writes.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/histogram_file.h"
#include "app/run.h"
#include "fuzz_harness.h"
#include "image/image.h"
#include "json_reading.h"
#include "memory_files.h"

namespace {

constexpr std::uint8_t kStreamMode = 0x80;
// The most lines of a file whose orders and halves are merged again: each costs a merge.
constexpr std::size_t kMaxReorderedLines = 64;
constexpr const char* kBasisNames[4] = {"grey", "brightness", "brightmax", "perchannel"};

// The options of the stretch that every step of a dataset shares, as a command line gives them.
const std::vector<std::vector<std::string>> kMixes = {
    {},
    {"-perchannel"},
    {"-brightmax", "-bpercent", "10", "-wpercent", "30"},
    {"-keephues", "-bpercent", "0", "-wpercent", "0"},
    {"-autostretch"},
    {"-perchannel", "-bmad", "2", "-wsigma", "1.5", "-midtones", "0.3"},
    {"-bpercent", "50", "-wpercent", "50", "-targetmedian", "0.4"},
    {"-ignore", "0", "-ignore", "200-255", "-keephues"},
};

// A mix as three command lines: with -all -joint -histogram, with -all -histogram, and with
// -all -fromhist.
struct Mix {
  CommandLine joint;
  CommandLine each;
  CommandLine fromhist;
};

CommandLine parseArguments(std::vector<std::string> extra, const std::vector<std::string>& mix) {
  // The command line points into its arguments, which are kept for the process.
  static std::vector<std::unique_ptr<std::vector<std::string>>> kept;
  auto args = std::make_unique<std::vector<std::string>>(std::vector<std::string>{"tonestretch"});
  args->insert(args->end(), mix.begin(), mix.end());
  args->insert(args->end(), extra.begin(), extra.end());
  args->push_back("in.pnm");
  std::vector<char*> argv;
  for (std::string& a : *args) argv.push_back(a.data());
  argv.push_back(nullptr);
  CommandLine cmdline;
  parseCommandLine(static_cast<int>(args->size()), argv.data(), &cmdline);
  kept.push_back(std::move(args));
  return cmdline;
}

const Mix& pickMix(std::uint8_t byte) {
  static const std::vector<Mix> mixes = [] {
    std::vector<Mix> all;
    for (const auto& mix : kMixes) {
      all.push_back({parseArguments({"-all", "-joint", "-histogram", "h.jsonl"}, mix),
                     parseArguments({"-all", "-histogram", "h.jsonl"}, mix),
                     parseArguments({"-all", "-fromhist", "f.jsonl"}, mix)});
    }
    return all;
  }();
  return mixes[(byte & ~kStreamMode) % mixes.size()];
}

[[noreturn]] void fail(const char* what) {
  throw std::logic_error(what);
}

// ---------------------------------------------------------------------------------------------
// Files in memory

// A file of the process's own, kept from one input to the next, and a path that opens it.
struct KeptFile {
  int fd = -1;
  std::string path;
};

KeptFile keptPath(const char* name) {
  KeptFile file;
  file.fd = keptFile(name);
  file.path = pathOfFile(file.fd);
  return file;
}

// The file the histogram lines under test are read from.
const KeptFile& linesFile() {
  static const KeptFile file = keptPath("lines.jsonl");
  return file;
}

// ---------------------------------------------------------------------------------------------
// The model of the format

// A histogram line as the model reads it: the counts as maps from value to count, a map a
// channel, and the -ignore specs as bytes.
struct ModelHistogram {
  std::uint64_t images = 0;
  std::uint64_t maxval = 0;
  int basis = 0;
  bool hasIgnore = false;
  IgnoreSpecs ignore;
  std::uint64_t pixels = 0;
  std::vector<std::map<std::uint64_t, std::uint64_t>> bins;
};

struct ModelLine {
  std::uint64_t number = 0;
  std::string_view text;
};

// The lines of a file that hold more than blanks, numbered from 1 among all of them, split at
// '\n' alone.
std::vector<ModelLine> splitLines(std::string_view bytes) {
  std::vector<ModelLine> lines;
  std::uint64_t number = 0;
  for (std::size_t start = 0; start < bytes.size();) {
    const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
    const std::string_view text = bytes.substr(start, end - start);
    ++number;
    if (text.find_first_not_of(" \t\r") != std::string_view::npos) lines.push_back({number, text});
    start = end + 1;
  }
  return lines;
}

// The bytes of a string whose characters are all at most U+00FF, each the byte of its code
// (the writer escapes every byte outside printable ASCII as \u00XX); false for a larger one.
bool bytesOfString(const std::string& utf8, std::string* bytes) {
  bytes->clear();
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      bytes->push_back(static_cast<char>(lead));
    } else if ((lead == 0xc2 || lead == 0xc3) && i + 1 < utf8.size()) {
      const auto next = static_cast<unsigned char>(utf8[++i]);
      bytes->push_back(static_cast<char>(((lead & 0x1f) << 6) | (next & 0x3f)));
    } else {
      return false;
    }
  }
  return true;
}

// One channel's bins: [value, count] pairs of plain integers, strictly ascending values up to
// maxval, counts from 1, summing to pixels.
bool readBins(const JsonValue& value, std::uint64_t maxval, std::uint64_t pixels,
              std::map<std::uint64_t, std::uint64_t>* bins) {
  if (value.kind != JsonValue::Kind::array) return false;
  std::uint64_t total = 0;
  for (const JsonValue& pair : value.items) {
    std::uint64_t v = 0, count = 0;
    if (pair.kind != JsonValue::Kind::array || pair.items.size() != 2 ||
        !pair.items[0].isPlainInteger(maxval, &v) ||
        !pair.items[1].isPlainInteger(UINT64_MAX, &count) || count == 0 ||
        (!bins->empty() && v <= bins->rbegin()->first) || count > UINT64_MAX - total) {
      return false;
    }
    total += count;
    (*bins)[v] = count;
  }
  return total == pixels;
}

// One line on its own, or false when the format refuses it.
bool modelLine(std::string_view text, ModelHistogram* line) {
  *line = ModelHistogram{};
  // The byte order mark that the second reading lets pass is not one of a line's blanks.
  if (text.substr(0, 3) == "\xef\xbb\xbf") return false;
  JsonValue value;
  if (!JsonReading::read(text, 8, &value) || value.kind != JsonValue::Kind::object) return false;
  std::vector<std::string> names = {"images", "maxval", "basis", "pixels", "bins"};
  line->hasIgnore = value.names.size() == 6 && value.names[3] == "ignore";
  if (line->hasIgnore) names.insert(names.begin() + 3, "ignore");
  if (value.names != names) return false;
  if (!value.items[0].isPlainInteger(UINT64_MAX, &line->images) || line->images == 0) {
    return false;
  }
  if (!value.items[1].isPlainInteger(kMaxMaxval, &line->maxval) || line->maxval == 0) {
    return false;
  }
  const JsonValue& basis = value.items[2];
  if (basis.kind != JsonValue::Kind::string) return false;
  line->basis = -1;
  for (int b = 0; b < 4; ++b) line->basis = basis.text == kBasisNames[b] ? b : line->basis;
  if (line->basis < 0) return false;
  if (line->hasIgnore) {
    const JsonValue& specs = value.items[3];
    if (specs.kind != JsonValue::Kind::array || specs.items.empty() ||
        specs.items.size() > kMaxIgnoreSpecs) {
      return false;
    }
    for (const JsonValue& spec : specs.items) {
      std::string& bytes = line->ignore.text[line->ignore.count++];
      if (spec.kind != JsonValue::Kind::string || !bytesOfString(spec.text, &bytes) ||
          bytes.size() > kMaxIgnoreSpecBytes) {
        return false;
      }
    }
  }
  const std::size_t at = line->hasIgnore ? 4 : 3;
  if (!value.items[at].isPlainInteger(UINT64_MAX, &line->pixels)) return false;
  const JsonValue& bins = value.items[at + 1];
  const bool perchannel = line->basis == static_cast<int>(HistogramBasis::perchannel);
  line->bins.resize(perchannel ? 3 : 1);
  if (perchannel) {
    if (bins.kind != JsonValue::Kind::array || bins.items.size() != 3) return false;
    for (std::size_t c = 0; c < 3; ++c) {
      if (!readBins(bins.items[c], line->maxval, line->pixels, &line->bins[c])) return false;
    }
  } else if (!readBins(bins, line->maxval, line->pixels, &line->bins[0])) {
    return false;
  }
  // No line is longer than the one of its maxval, basis and specs without blanks in which
  // every value is present and every number is 2^64 - 1.
  return text.size() <= longestHistogramLine(static_cast<Sample>(line->maxval),
                                             static_cast<HistogramBasis>(line->basis),
                                             line->ignore);
}

bool sameSpecs(const ModelHistogram& a, const ModelHistogram& b) {
  if (a.ignore.count != b.ignore.count) return false;
  for (int i = 0; i < a.ignore.count; ++i) {
    if (a.ignore.text[i] != b.ignore.text[i]) return false;
  }
  return true;
}

// What the model makes of a whole file: the sum of its lines, or the line a fault names (0 for
// a file of no histogram line).
struct ModelFile {
  bool fault = false;
  std::uint64_t faultLine = 0;
  ModelHistogram sum;
};

ModelFile modelFile(const std::vector<ModelLine>& lines) {
  ModelFile model;
  model.fault = lines.empty();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ModelHistogram line;
    ModelHistogram& sum = model.sum;
    const bool fits =
        modelLine(lines[i].text, &line) &&
        (i == 0 ||
         (line.maxval == sum.maxval && line.basis == sum.basis && sameSpecs(line, sum))) &&
        line.images <= UINT64_MAX - sum.images && line.pixels <= UINT64_MAX - sum.pixels;
    if (!fits) {
      model.fault = true;
      model.faultLine = lines[i].number;
      return model;
    }
    if (i == 0) {
      sum = line;
      continue;
    }
    sum.images += line.images;
    sum.pixels += line.pixels;
    // The counts of each value sum to at most the pixels, which did not overflow.
    for (std::size_t c = 0; c < line.bins.size(); ++c) {
      for (const auto& [v, count] : line.bins[c]) sum.bins[c][v] += count;
    }
  }
  return model;
}

bool sameHistogram(const ModelHistogram& a, const ModelHistogram& b) {
  return a.images == b.images && a.maxval == b.maxval && a.basis == b.basis && sameSpecs(a, b) &&
         a.pixels == b.pixels && a.bins == b.bins;
}

// The line a fault's message names ("..., line N: ..."), or 0.
std::uint64_t lineOfFault(const std::string& message) {
  const std::size_t at = message.find("', line ");
  if (at == std::string::npos) return 0;
  return std::strtoull(message.c_str() + at + 8, nullptr, 10);
}

// ---------------------------------------------------------------------------------------------
// The program's reading

struct Merged {
  bool failed = false;
  std::string fault;
  std::string out;
};

// -merge of the bytes as a file.
Merged mergeBytes(std::string_view bytes) {
  static std::string written;
  static TessOutput* const out = tessOpenMemoryOutput(&written);
  written.clear();
  replaceContents(linesFile().fd, bytes);
  Merged merged;
  try {
    mergeHistograms(linesFile().path.c_str(), out);
  } catch (const RunEnded& e) {
    merged.failed = true;
    merged.fault = e.what();
  }
  tessFlush(out);
  merged.out = written;
  return merged;
}

// The merge of the bytes as -merge makes it, into a sum whose tables are kept from one merge to
// the next: the lines in other orders and groupings are merged many times an input, and under
// the sanitizers each new table costs more than the merge.
Merged mergeKept(std::string_view bytes) {
  static HistogramData sum;
  replaceContents(linesFile().fd, bytes);
  Merged merged;
  try {
    HistogramReader reader;
    openHistogramReader(linesFile().path.c_str(), &reader);
    while (readHistogramLine(&reader, &sum)) {
    }
    if (reader.histograms == 0) fail("an accepted file without a line");
    formatHistogramLine(sum.head, sum.counts, merged.out);
  } catch (const RunEnded& e) {
    merged.failed = true;
    merged.fault = e.what();
  }
  return merged;
}

// The levels -fromhist settles from the bytes as a file, as the program does before the input
// is read; false, with the fault, when it refuses the file or the levels.
bool levelsFromFile(std::string_view bytes, const CommandLine& cmdline, ImageLevels* levels,
                    std::string* fault) {
  static HistogramData histogram;
  replaceContents(linesFile().fd, bytes);
  try {
    readSingleHistogram(linesFile().path.c_str(), &histogram);
    *levels = computeJointEndValues(histogram.counts, cmdline, false);
  } catch (const RunEnded& e) {
    *fault = e.what();
    return false;
  }
  return true;
}

bool sameLevels(const ImageLevels& a, const ImageLevels& b) {
  if (a.count != b.count || a.pixels != b.pixels) return false;
  for (int c = 0; c < a.count; ++c) {
    const ChannelLevels &x = a.channel[c], &y = b.channel[c];
    if (x.black != y.black || x.white != y.white || x.midtones != y.midtones) return false;
  }
  return true;
}

// A refusal names the file and the line the model names.
void checkRefusal(const std::string& fault, std::uint64_t line) {
  if (fault.find(linesFile().path) == std::string::npos) fail("a refusal without the file");
  if (lineOfFault(fault) != line) fail("a refusal named another line than the model");
}

std::string joinLines(const std::vector<ModelLine>& lines, std::size_t from, std::size_t to) {
  std::string text;
  for (std::size_t i = from; i < to; ++i) {
    text += lines[i].text;
    text += '\n';
  }
  return text;
}

// The file's merge against the model, and what the format promises of an accepted file.
void checkFile(std::string_view bytes, const CommandLine& cmdline) {
  const std::vector<ModelLine> lines = splitLines(bytes);
  const ModelFile model = modelFile(lines);
  const Merged merged = mergeBytes(bytes);
  if (merged.failed != model.fault) {
    fail(model.fault ? "-merge accepted a file the model refuses"
                     : "-merge refused a file the model accepts");
  }
  if (merged.failed) {
    if (!merged.out.empty()) fail("a refused merge wrote something");
    if (model.faultLine == 0) {
      if (merged.fault.find("has no histogram line") == std::string::npos) {
        fail("a file of no line refused otherwise");
      }
    } else {
      checkRefusal(merged.fault, model.faultLine);
    }
  }

  // -fromhist takes the first line, and no second one.
  ImageLevels levels;
  std::string fault;
  const bool taken = levelsFromFile(bytes, cmdline, &levels, &fault);
  const bool firstFits = !lines.empty() && !(model.fault && model.faultLine == lines[0].number);
  if (taken && (!firstFits || lines.size() > 1)) fail("-fromhist took a file it must refuse");
  if (!taken && firstFits && lines.size() > 1) checkRefusal(fault, lines[1].number);
  if (!taken && !firstFits && !lines.empty()) checkRefusal(fault, lines[0].number);
  if (merged.failed) return;

  // The merge is one line that the model reads as the sum, and that merges to itself.
  if (merged.out.empty() || merged.out.find('\n') != merged.out.size() - 1) {
    fail("a merge that is not one line");
  }
  ModelHistogram sum;
  if (!modelLine(std::string_view(merged.out).substr(0, merged.out.size() - 1), &sum)) {
    fail("a merge that the model refuses");
  }
  if (!sameHistogram(sum, model.sum)) fail("a merge that is not the model's sum");
  const Merged again = mergeKept(merged.out);
  if (again.failed || again.out != merged.out) fail("a merge that does not merge to itself");

  // A line alone gives the levels of its merge.
  if (lines.size() == 1) {
    ImageLevels ofMerge;
    std::string faultOfMerge;
    const bool mergeTaken = levelsFromFile(merged.out, cmdline, &ofMerge, &faultOfMerge);
    if (mergeTaken != taken || (taken && !sameLevels(levels, ofMerge))) {
      fail("a line and its merge gave other levels");
    }
  }

  // Order and grouping free.
  const std::size_t n = lines.size();
  if (n < 2 || n > kMaxReorderedLines) return;
  const std::size_t turn = 1 + bytes.size() % (n - 1);
  std::vector<ModelLine> reordered(lines.begin() + static_cast<std::ptrdiff_t>(turn), lines.end());
  reordered.insert(reordered.end(), lines.begin(),
                   lines.begin() + static_cast<std::ptrdiff_t>(turn));
  const Merged rotated = mergeKept(joinLines(reordered, 0, n));
  if (rotated.failed || rotated.out != merged.out) fail("the lines rotated merged otherwise");
  std::swap(reordered[0], reordered[1]);
  const Merged swapped = mergeKept(joinLines(reordered, 0, n));
  if (swapped.failed || swapped.out != merged.out) fail("two lines swapped merged otherwise");
  const Merged head = mergeKept(joinLines(lines, 0, turn));
  const Merged tail = mergeKept(joinLines(lines, turn, n));
  if (head.failed || tail.failed) fail("a part of an accepted file refused");
  const Merged tree = mergeKept(head.out + tail.out);
  if (tree.failed || tree.out != merged.out) fail("the merge of two merges is not that of all");
  const Merged chain = mergeKept(head.out + joinLines(lines, turn, n));
  if (chain.failed || chain.out != merged.out) fail("a merge and the rest merged otherwise");
}

// ---------------------------------------------------------------------------------------------
// Histograms the program writes

struct Outcome {
  bool failed = false;
  std::string fault;
  std::string out;
  std::string histogram;  // the -histogram file
};

// A run of cmdline on the stream in memory, its -histogram file in memory, its -fromhist file
// (when it has one) the bytes of fromhist.
Outcome runOnce(const CommandLine& cmdline, std::string_view bytes,
                std::string_view fromhist = {}) {
  static const KeptFile histogramFd = keptPath("histogram.jsonl");
  static std::string written;
  static TessOutput* const out = tessOpenMemoryOutput(&written);
  static const auto tables = std::make_unique_for_overwrite<StretchTables>();
  static HistogramData given;
  written.clear();
  replaceContents(histogramFd.fd, "");
  Outcome outcome;
  TessStream* input = nullptr;
  // Its tables kept too, as the program keeps them from one image to the next.
  static HistogramFile histogram;
  LevelFiles files;
  try {
    if (cmdline.histogramFile != nullptr) {
      histogram.name = cmdline.histogramFile;
      histogram.fd = ::dup(histogramFd.fd);
      files.histogram = &histogram;
    }
    if (cmdline.fromhistFile != nullptr) {
      // As the program settles the levels of -fromhist, before it reads the input.
      replaceContents(linesFile().fd, fromhist);
      readSingleHistogram(linesFile().path.c_str(), &given);
      files.fromhistEnds = levelsOfHistogram(given, cmdline);
      files.fromhist = &given;
    }
    input = tessOpenMemory(bytes.data(), bytes.size());
    runStretch(input, out, cmdline, files, tables.get());
  } catch (const RunEnded& e) {
    outcome.failed = true;
    outcome.fault = e.what();
  }
  tessSetMessageContext(nullptr);
  tessClose(input);
  tessFlush(out);
  if (histogram.fd >= 0) ::close(histogram.fd);
  histogram.fd = -1;
  outcome.out = written;
  outcome.histogram = contentsOf(histogramFd.fd);
  return outcome;
}

// Every line the program wrote is whole and one the model accepts.
std::size_t checkWrittenLines(const std::string& text) {
  if (!text.empty() && text.back() != '\n') fail("a histogram line cut short");
  const std::vector<ModelLine> lines = splitLines(text);
  for (const ModelLine& line : lines) {
    ModelHistogram histogram;
    if (!modelLine(line.text, &histogram)) fail("the program wrote a line the model refuses");
  }
  return lines.size();
}

void checkStream(std::string_view bytes, const Mix& mix) {
  const Outcome joint = runOnce(mix.joint, bytes);
  const Outcome each = runOnce(mix.each, bytes);
  const std::size_t jointLines = checkWrittenLines(joint.histogram);
  checkWrittenLines(each.histogram);
  // The images' lines as a file of their own, which a run that failed leaves whole.
  checkFile(each.histogram, mix.fromhist);
  if (joint.failed || each.failed) return;
  if (jointLines != 1) fail("-joint wrote other than one histogram line");
  // The images' lines merge to the stream's, which merges to itself.
  const Merged merged = mergeKept(each.histogram);
  if (merged.failed || merged.out != joint.histogram) {
    fail("the merge of the images' lines is not the -joint line");
  }
  const Merged again = mergeKept(joint.histogram);
  if (again.failed || again.out != joint.histogram)
    fail("the -joint line does not merge to itself");
  // The stream's line gives every image what -joint gives it.
  const Outcome applied = runOnce(mix.fromhist, bytes, joint.histogram);
  if (applied.failed) fail("-fromhist refused the stream whose line it is");
  if (applied.out != joint.out) fail("-fromhist wrote other bytes than -joint");
  checkFile(joint.histogram, mix.fromhist);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  prepareFuzzHarness();
  if (size < 1) return 0;
  const Mix& mix = pickMix(data[0]);
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & kStreamMode) != 0) {
    checkStream(bytes, mix);
  } else {
    checkFile(bytes, mix.fromhist);
  }
  return 0;
}
