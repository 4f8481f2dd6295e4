// Histograms as data: the line of a histogram, its file, and how lines are read back. The
// reader has a parser of its own that adds the bins into the sum as it reads them, so that no
// line is ever held in memory.

#include "app/histogram_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "app/report_file.h"

namespace {

constexpr const char* kBasisNames[4] = {"grey", "brightness", "brightmax", "perchannel"};
constexpr const char* kChannelNames[3] = {"red", "green", "blue"};
constexpr std::uint64_t kMaxCount = UINT64_MAX;
// The number of digits of 2^64 - 1, the longest number that a line may hold.
constexpr std::size_t kLongestNumber = 20;
// The longest key that the parser reads. Every valid key fits in the small buffer inside a
// string, so that reading a line allocates nothing for its keys.
constexpr std::size_t kKeyRoom = 15;

int channelsOf(HistogramBasis basis) {
  return basis == HistogramBasis::perchannel ? 3 : 1;
}

void appendNumber(std::string& text, std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  text.append(digits, end);
}

// Appends the bytes of the value as a JSON string: the quote and the backslash escaped, and
// every other byte below 0x20 or above 0x7e as \u00XX, so that the line is ASCII.
void appendString(std::string& text, const std::string& value) {
  constexpr char kHex[] = "0123456789abcdef";
  text += '"';
  for (const char byte : value) {
    const auto c = static_cast<unsigned char>(byte);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += byte;
    } else if (c < 0x20 || c >= 0x7f) {
      const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
      text.append(escape, sizeof escape);
    } else {
      text += byte;
    }
  }
  text += '"';
}

// Returns the number of decimal digits of the value.
std::size_t digitsOf(std::uint64_t value) {
  std::size_t digits = 1;
  for (; value >= 10; value /= 10) ++digits;
  return digits;
}

// The two digits of each number from 0 to 99, in turn.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    pairs[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// Writes the digits of the value into a buffer that is large enough, and returns their end.
// Most numbers of a line are below 10,000, and those are written from the table of digit pairs.
[[gnu::always_inline]] inline char* putNumber(char* out, std::uint64_t value) {
  if (value >= 10000) return std::to_chars(out, out + kLongestNumber, value).ptr;
  const auto v = static_cast<std::uint32_t>(value);
  auto putPair = [&](std::uint32_t pair) {
    std::memcpy(out, &kDigitPairs[2 * pair], 2);
    out += 2;
  };
  if (v < 10) {
    *out++ = static_cast<char>('0' + v);
  } else if (v < 100) {
    putPair(v);
  } else if (v < 1000) {
    *out++ = static_cast<char>('0' + v / 100);
    putPair(v % 100);
  } else {
    putPair(v / 100);
    putPair(v % 100);
  }
  return out;
}

// Appends the nonzero counts of entries 0..maxval as an array of [value,count] pairs. The string
// is first grown to hold every pair at the length of the largest value and count, and the digits
// are written in place, because writing one line for each image must cost little beside the
// passes over a small image.
void appendBins(std::string& text, const Histogram& hist, Sample maxval) {
  std::size_t present = 0;
  std::uint64_t any = 0;  // at least the largest count, and less than twice it
  for (std::uint32_t v = 0; v <= maxval; ++v) {
    present += hist[v] != 0 ? 1 : 0;
    any |= hist[v];
  }
  // The longest text of one pair, "[v,c],".
  const std::size_t pair = 4 + digitsOf(maxval) + digitsOf(any);
  const std::size_t start = text.size();
  text.resize(start + 2 + present * pair);
  char* out = text.data() + start;
  *out++ = '[';
  for (std::uint32_t v = 0; v <= maxval; ++v) {
    if (hist[v] == 0) continue;
    *out++ = '[';
    out = putNumber(out, v);
    *out++ = ',';
    out = putNumber(out, hist[v]);
    *out++ = ']';
    *out++ = ',';
  }
  // The comma after the last pair becomes the bracket that closes the array.
  if (present > 0) --out;
  *out++ = ']';
  text.resize(static_cast<std::size_t>(out - text.data()));
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

[[noreturn]] void endWithWriteFault(const HistogramFile& file, int error) {
  tessError("cannot write the histogram file %s: %s", tessQuoteName(file.name).c_str(),
            std::strerror(error));
}

// Creates or empties the file before its first line. A file that is the error stream itself is
// written at the error stream's own position, as the report file is.
void createHistogramFile(HistogramFile* file) {
  file->fd = ::open(file->name, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  struct stat opened;
  if (file->fd < 0 || ::fstat(file->fd, &opened) != 0) {
    {
      const int error = errno;
      tessError("cannot open the histogram file %s: %s", tessQuoteName(file->name).c_str(),
                std::strerror(error));
    }
  }
  struct stat messages;
  if (file->fd != STDERR_FILENO && ::fstat(STDERR_FILENO, &messages) == 0 &&
      sameFile(opened, messages)) {
    ::close(file->fd);
    file->fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (file->fd < 0) {
      {
        const int error = errno;
        tessError("cannot open the histogram file %s: %s", tessQuoteName(file->name).c_str(),
                  std::strerror(error));
      }
    }
  } else if (S_ISREG(opened.st_mode) && ::ftruncate(file->fd, 0) != 0) {
    {
      const int error = errno;
      tessError("cannot open the histogram file %s: %s", tessQuoteName(file->name).c_str(),
                std::strerror(error));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The parser of a line

// One line of a histogram file, read a byte at a time from the stream and checked as it goes.
struct LineParser {
  HistogramReader* reader = nullptr;
  std::FILE* stream = nullptr;
  int c = 0;               // the current byte; '\n' or EOF once the line has ended
  std::size_t bytes = 0;   // the bytes of the line read so far
  std::size_t limit = 0;   // the longest line allowed, once its maxval and basis are known
  std::size_t column = 0;  // the column of the current byte, counting from 1

  [[noreturn]] void fault(const char* what) const {
    if (std::strcmp(reader->name, "-") == 0) {
      tessError("standard input, line %llu: %s",
                static_cast<unsigned long long>(reader->lineNumber), what);
    }
    tessError("the histogram file %s, line %llu: %s", tessQuoteName(reader->name).c_str(),
              static_cast<unsigned long long>(reader->lineNumber), what);
  }

  [[noreturn]] void syntaxFault() const {
    char what[64];
    std::snprintf(what, sizeof what, "not valid JSON (at byte %zu)", column);
    fault(what);
  }

  bool ended() const { return c == '\n' || c == EOF; }

  void advance() {
    if (ended()) return;
    c = getc_unlocked(stream);
    if (c == EOF && std::ferror(stream)) {
      {
        const int error = errno;
        tessError("cannot read the histogram file %s: %s", tessQuoteName(reader->name).c_str(),
                  std::strerror(error));
      }
    }
    ++column;
    if (ended()) return;
    ++bytes;
    checkLength();
  }

  void checkLength() const {
    if (bytes <= limit) return;
    char what[80];
    std::snprintf(what, sizeof what, "longer than the %zu bytes of the longest histogram line",
                  limit);
    fault(what);
  }

  void skipBlanks() {
    while (c == ' ' || c == '\t' || c == '\r') advance();
  }

  // Takes the next token, which must be the given byte.
  void expect(char want) {
    skipBlanks();
    if (c != want) syntaxFault();
    advance();
  }

  // Returns whether the next token is the given byte, and takes it if so.
  bool take(char want) {
    skipBlanks();
    if (c != want) return false;
    advance();
    return true;
  }

  // Reads a JSON string of at most the given number of bytes into the text, with the escapes
  // decoded. A longer string ends the run with the message given for it.
  void readString(std::string& text, std::size_t room, const char* tooLong) {
    text.clear();
    expect('"');
    for (;;) {
      if (ended()) syntaxFault();
      // A string is bytes, as the writer escapes them: characters up to U+00FF, each the byte
      // of its code, whether written as \u00XX or as UTF-8.
      unsigned code = 0;
      if (c >= 0x80) {
        code = readUtf8();
      } else {
        const int byte = c;
        advance();
        if (byte == '"') return;
        if (byte < 0x20) syntaxFault();
        code = byte == '\\' ? readEscape() : static_cast<unsigned>(byte);
      }
      if (code >= 0x100) fault("a string holds a character above \\u00ff");
      if (text.size() == room) fault(tooLong);
      text += static_cast<char>(code);
    }
  }

  // Returns the code of the character of two to four bytes that begins at the current byte. A byte
  // that cannot be there in UTF-8 (a lone continuation byte, an overlong form, a surrogate, a
  // code above U+10FFFF, a sequence cut short) is not JSON.
  unsigned readUtf8() {
    const int lead = c;
    int more = 0;
    int low = 0x80, high = 0xbf;  // the range of the next byte
    if (lead >= 0xc2 && lead <= 0xdf) {
      more = 1;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      more = 2;
      low = lead == 0xe0 ? 0xa0 : low;
      high = lead == 0xed ? 0x9f : high;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      more = 3;
      low = lead == 0xf0 ? 0x90 : low;
      high = lead == 0xf4 ? 0x8f : high;
    } else {
      syntaxFault();
    }
    unsigned code = static_cast<unsigned>(lead) & (0x3fu >> more);
    advance();
    for (int i = 0; i < more; ++i) {
      if (c < low || c > high) syntaxFault();
      code = (code << 6) | (static_cast<unsigned>(c) & 0x3fu);
      low = 0x80, high = 0xbf;
      advance();
    }
    return code;
  }

  unsigned readEscape() {
    if (ended()) syntaxFault();
    const int kind = c;
    advance();
    switch (kind) {
      case '"':
      case '\\':
      case '/':
        return static_cast<unsigned>(kind);
      case 'b':
        return '\b';
      case 'f':
        return '\f';
      case 'n':
        return '\n';
      case 'r':
        return '\r';
      case 't':
        return '\t';
      case 'u': {
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
          const int h = c;
          const int digit = h >= '0' && h <= '9'   ? h - '0'
                            : h >= 'a' && h <= 'f' ? h - 'a' + 10
                            : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                   : -1;
          if (digit < 0) syntaxFault();
          code = code * 16 + static_cast<unsigned>(digit);
          advance();
        }
        return code;
      }
      default:
        syntaxFault();
    }
  }

  // Reads the key of the next member, which must be the given name, and its colon.
  void expectKey(const char* name, std::string& key) {
    readString(key, kKeyRoom, "a member that the line may not have");
    if (key != name) {
      char what[160];
      std::snprintf(what, sizeof what,
                    "\"%s\" where \"%s\" belongs (the members are \"images\", \"maxval\", "
                    "\"basis\", \"pixels\" and \"bins\", in this order)",
                    key.c_str(), name);
      fault(what);
    }
    expect(':');
  }

  // Reads a JSON number, which must be an integer from 0 to 2^64 - 1. The messages call the
  // number by the given text.
  std::uint64_t readCount(const char* what) {
    skipBlanks();
    char message[128];
    if (c == '-' || (c >= '0' && c <= '9')) {
      const bool negative = c == '-';
      if (negative) advance();
      if (!(c >= '0' && c <= '9')) syntaxFault();
      const bool zero = c == '0';
      std::uint64_t value = 0;
      bool above = false;
      while (c >= '0' && c <= '9') {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (kMaxCount - digit) / 10) above = true;
        value = value * 10 + digit;
        advance();
        if (zero) break;
      }
      if (zero && c >= '0' && c <= '9') syntaxFault();
      const bool fraction = c == '.' || c == 'e' || c == 'E';
      if (!negative && !fraction && !above) return value;
      if (!negative && !fraction) {
        std::snprintf(message, sizeof message, "%s is above 2^64 - 1", what);
        fault(message);
      }
    } else if (c != '"' && c != '[' && c != '{' && c != 't' && c != 'f' && c != 'n') {
      syntaxFault();
    }
    std::snprintf(message, sizeof message, "%s is not an integer from 0 to 2^64 - 1", what);
    fault(message);
  }
};

// Returns whether a byte is a blank within a line: a space, a tab or a carriage return.
bool isBlankByte(int c) {
  return c == ' ' || c == '\t' || c == '\r';
}

// Reads up to the first byte that is not blank on the next line that is not blank, counting the
// lines it passes, and leaves that byte in parser.c. Returns false at the end of the file.
bool startLine(HistogramReader* reader, LineParser& parser) {
  std::FILE* stream = reader->stream.get();
  for (;;) {
    int c = getc_unlocked(stream);
    std::size_t bytes = 0;
    while (isBlankByte(c)) {
      c = getc_unlocked(stream);
      ++bytes;
    }
    if (c == EOF && std::ferror(stream)) {
      {
        const int error = errno;
        tessError("cannot read the histogram file %s: %s", tessQuoteName(reader->name).c_str(),
                  std::strerror(error));
      }
    }
    if (c == EOF && bytes == 0) return false;
    ++reader->lineNumber;
    if (c == EOF) return false;
    if (c == '\n') continue;
    parser.reader = reader;
    parser.stream = stream;
    parser.c = c;
    parser.bytes = bytes + 1;
    parser.column = bytes + 1;
    return true;
  }
}

// Finds the basis that the text names. Returns false when it names none.
bool parseBasis(const std::string& text, HistogramBasis* basis) {
  for (int b = 0; b < 4; ++b) {
    if (text == kBasisNames[b]) {
      *basis = static_cast<HistogramBasis>(b);
      return true;
    }
  }
  return false;
}

bool sameSpecs(const IgnoreSpecs& a, const IgnoreSpecs& b) {
  if (a.count != b.count) return false;
  for (int i = 0; i < a.count; ++i) {
    if (a.text[i] != b.text[i]) return false;
  }
  return true;
}

// Reads the bins of one channel and adds them into the histogram. The pairs must be strictly
// ascending in value, each value at most maxval and each count at least 1, and their counts must
// add up to the line's pixels.
void addBins(LineParser& parser, Histogram& hist, Sample maxval, std::uint64_t pixels,
             const char* channel) {
  char what[160];
  parser.expect('[');
  std::uint64_t total = 0;
  bool first = true;
  std::uint64_t previous = 0;
  if (!parser.take(']')) {
    do {
      parser.expect('[');
      const std::uint64_t value = parser.readCount("a value");
      parser.expect(',');
      const std::uint64_t count = parser.readCount("a count");
      parser.expect(']');
      if (value > maxval) {
        std::snprintf(what, sizeof what, "value %llu is above maxval %u",
                      static_cast<unsigned long long>(value), maxval);
        parser.fault(what);
      }
      if (!first && value <= previous) {
        std::snprintf(what, sizeof what, "value %llu does not follow %llu in ascending order",
                      static_cast<unsigned long long>(value),
                      static_cast<unsigned long long>(previous));
        parser.fault(what);
      }
      if (count == 0) {
        std::snprintf(what, sizeof what, "the count of value %llu is 0",
                      static_cast<unsigned long long>(value));
        parser.fault(what);
      }
      if (count > kMaxCount - total) {
        std::snprintf(what, sizeof what, "the %scounts sum to more than \"pixels\" %llu", channel,
                      static_cast<unsigned long long>(pixels));
        parser.fault(what);
      }
      total += count;
      std::uint64_t& into = hist[static_cast<std::size_t>(value)];
      if (count > kMaxCount - into) {
        std::snprintf(what, sizeof what, "the %scount of value %llu in the sum is above 2^64 - 1",
                      channel, static_cast<unsigned long long>(value));
        parser.fault(what);
      }
      into += count;
      previous = value;
      first = false;
    } while (parser.take(','));
    parser.expect(']');
  }
  if (total != pixels) {
    std::snprintf(what, sizeof what, "the %scounts sum to %llu, not to \"pixels\" %llu", channel,
                  static_cast<unsigned long long>(total), static_cast<unsigned long long>(pixels));
    parser.fault(what);
  }
}

// Prepares the sum of the lines: empty tables for the given maxval and basis, allocated the
// first time.
void prepareSum(HistogramData* sum, Sample maxval, HistogramBasis basis,
                const IgnoreSpecs& ignore) {
  sum->head.images = 0;
  sum->head.basis = basis;
  sum->head.ignore = ignore;
  JointHistograms& counts = sum->counts;
  counts.count = channelsOf(basis);
  counts.maxval = maxval;
  counts.pixels = 0;
  for (int c = 0; c < counts.count; ++c) {
    if (counts.hist[c] == nullptr) {
      counts.hist[c] = tessAllocateTable<Histogram>("the histogram of the lines");
    }
    std::fill(counts.hist[c]->begin(), counts.hist[c]->begin() + maxval + 1, 0);
  }
}

// Writes the text to the output in pieces that the output can reserve.
void writeLine(TessOutput* out, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const std::size_t count = std::min(text.size() - done, kOutputReserveLimit);
    unsigned char* room = tessReserveOutput(out, count);
    std::memcpy(room, text.data() + done, count);
    tessCommitOutput(out, count);
    done += count;
  }
}

}  // namespace

const char* histogramBasisName(HistogramBasis basis) {
  return kBasisNames[static_cast<int>(basis)];
}

HistogramBasis histogramBasisOf(const RowLayout& layout, const CommandLine& cmdline) {
  if (layout.colours != 3) return HistogramBasis::grey;
  if (cmdline.perchannel) return HistogramBasis::perchannel;
  if (cmdline.brightmax) return HistogramBasis::brightmax;
  return HistogramBasis::brightness;
}

IgnoreSpecs ignoreSpecsOf(const CommandLine& cmdline) {
  IgnoreSpecs specs;
  AllocationName allocating("the -ignore values of a histogram line");
  specs.count = cmdline.ignoreCount;
  for (int k = 0; k < cmdline.ignoreCount; ++k) specs.text[k] = cmdline.ignoreSpecs[k];
  return specs;
}

void formatHistogramLine(const HistogramHead& head, const JointHistograms& counts,
                         std::string& text) {
  text.clear();
  text += "{\"images\":";
  appendNumber(text, head.images);
  text += ",\"maxval\":";
  appendNumber(text, counts.maxval);
  text += ",\"basis\":\"";
  text += histogramBasisName(head.basis);
  text += '"';
  if (head.ignore.count > 0) {
    text += ",\"ignore\":[";
    for (int i = 0; i < head.ignore.count; ++i) {
      if (i > 0) text += ',';
      appendString(text, head.ignore.text[i]);
    }
    text += ']';
  }
  text += ",\"pixels\":";
  appendNumber(text, counts.pixels);
  text += ",\"bins\":";
  if (counts.count == 1) {
    appendBins(text, *counts.hist[0], counts.maxval);
  } else {
    text += '[';
    for (int c = 0; c < counts.count; ++c) {
      if (c > 0) text += ',';
      appendBins(text, *counts.hist[c], counts.maxval);
    }
    text += ']';
  }
  text += "}\n";
}

std::size_t longestHistogramLine(Sample maxval, HistogramBasis basis, const IgnoreSpecs& ignore) {
  // {"images":N,"maxval":N,"basis":"perchannel","pixels":N,"bins":B}
  std::size_t length =
      std::strlen("{\"images\":,\"maxval\":,\"basis\":\"\",\"pixels\":,\"bins\":}") +
      3 * kLongestNumber + std::strlen(histogramBasisName(basis));
  if (ignore.count > 0) {
    // ,"ignore":["S","S"], where each byte of a value takes at most six bytes, as \u00XX.
    length += std::strlen(",\"ignore\":[]") + static_cast<std::size_t>(ignore.count) * 3 - 1;
    for (int i = 0; i < ignore.count; ++i) length += 6 * ignore.text[i].size();
  }
  // An array of maxval + 1 pairs [N,N], with commas between them.
  const std::size_t values = std::size_t{maxval} + 1;
  const std::size_t bins = 2 + values * (2 * kLongestNumber + 3) + (values - 1);
  const auto channels = static_cast<std::size_t>(channelsOf(basis));
  length += channels == 1 ? bins : 2 + channels * bins + (channels - 1);
  return length;
}

// ---------------------------------------------------------------------------------------------
// The -histogram file

HistogramFile::~HistogramFile() {
  if (fd >= 0) ::close(fd);
}

void openHistogramFile(const char* name, const CommandLine& cmdline, HistogramFile* file) {
  file->name = name;
  {
    AllocationName allocating("the histogram line");
    file->text.reserve(4096);
  }
  // "-output -" is standard output, which is checked below as such.
  const char* output = cmdline.outputFile != nullptr && std::strcmp(cmdline.outputFile, "-") != 0
                           ? cmdline.outputFile
                           : nullptr;
  // None of the other files of the run may have this name, even before they exist.
  const struct {
    const char* name;
    const char* role;
  } others[] = {{cmdline.levelsFile, "the -levels file"},
                {cmdline.fromhistFile, "the -fromhist file"},
                {cmdline.reportFile, "the -report file"},
                {output, "the -output file"}};
  for (const auto& other : others) {
    if (other.name != nullptr && std::strcmp(other.name, name) == 0) {
      tessError("%s is %s: name another file", tessQuoteName(name).c_str(), other.role);
    }
  }
  struct stat target;
  if (::stat(name, &target) != 0 || !S_ISREG(target.st_mode)) return;
  struct stat seen;
  const bool fromStdin = std::strcmp(cmdline.inputFilespec, "-") == 0;
  if (fromStdin ? ::fstat(STDIN_FILENO, &seen) == 0 : ::stat(cmdline.inputFilespec, &seen) == 0) {
    if (sameFile(seen, target))
      tessError("%s is the input file: name another file", tessQuoteName(name).c_str());
  }
  for (const auto& other : others) {
    if (other.name != nullptr && ::stat(other.name, &seen) == 0 && sameFile(seen, target)) {
      tessError("%s is %s: name another file", tessQuoteName(name).c_str(), other.role);
    }
  }
  if (!cmdline.measure && ::fstat(STDOUT_FILENO, &seen) == 0 && sameFile(seen, target)) {
    tessError("%s is the file standard output goes to: name another file",
              tessQuoteName(name).c_str());
  }
  if (target.st_size == 0) return;
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  char first = 0;
  const bool read = fd >= 0 && ::read(fd, &first, 1) == 1;
  if (fd >= 0) ::close(fd);
  if (!read || first != '{')
    tessError("%s exists and is not a histogram file", tessQuoteName(name).c_str());
}

void writeHistogramLine(HistogramFile* file, const HistogramHead& head,
                        const JointHistograms& counts) {
  {
    AllocationName allocating("the histogram line");
    formatHistogramLine(head, counts, file->text);
  }
  if (file->fd < 0) createHistogramFile(file);
  if (const int error = writeWholeLine(file->fd, file->text)) endWithWriteFault(*file, error);
}

void closeHistogramFile(HistogramFile* file) {
  const int fd = file->fd;
  file->fd = -1;
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) endWithWriteFault(*file, errno);
}

// ---------------------------------------------------------------------------------------------
// Reading histogram lines back

void openHistogramReader(const char* name, HistogramReader* reader) {
  reader->name = name;
  std::FILE* stream =
      std::strcmp(name, "-") == 0 ? fdopen(dup(STDIN_FILENO), "rb") : std::fopen(name, "rbe");
  if (stream == nullptr) {
    if (std::strcmp(name, "-") == 0) {
      tessError("cannot read the histograms on standard input: %s", std::strerror(errno));
    }
    const int error = errno;
    tessError("cannot open the histogram file %s: %s", tessQuoteName(name).c_str(),
              std::strerror(error));
  }
  reader->stream.reset(stream);
}

bool readHistogramLine(HistogramReader* reader, HistogramData* sum) {
  LineParser parser;
  if (!startLine(reader, parser)) return false;
  const bool first = reader->histograms == 0;
  ++reader->histograms;
  // Until the maxval and the basis are known, the limit is the longest line of any histogram.
  static const std::size_t longestOfAny = [] {
    IgnoreSpecs most;
    most.count = kMaxIgnoreSpecs;
    for (std::string& text : most.text) text.assign(kMaxIgnoreSpecBytes, ' ');
    return longestHistogramLine(kMaxMaxval, HistogramBasis::perchannel, most);
  }();
  parser.limit = longestOfAny;
  parser.checkLength();

  char what[160];
  std::string key;
  if (parser.c != '{') {
    if (parser.c == '[' || parser.c == '"' || (parser.c >= '0' && parser.c <= '9') ||
        parser.c == '-' || parser.c == 't' || parser.c == 'f' || parser.c == 'n') {
      parser.fault("not a JSON object");
    }
    parser.syntaxFault();
  }
  parser.advance();
  parser.expectKey("images", key);
  const std::uint64_t images = parser.readCount("\"images\"");
  if (images == 0) parser.fault("\"images\" is 0");
  parser.expect(',');
  parser.expectKey("maxval", key);
  const std::uint64_t maxval = parser.readCount("\"maxval\"");
  if (maxval < 1 || maxval > kMaxMaxval) parser.fault("\"maxval\" is not from 1 to 65535");
  parser.expect(',');
  parser.expectKey("basis", key);
  std::string basisText;
  parser.readString(basisText, 16, "\"basis\" is not one of the four bases");
  HistogramBasis basis = HistogramBasis::grey;
  if (!parseBasis(basisText, &basis)) {
    parser.fault("\"basis\" is not \"grey\", \"brightness\", \"brightmax\" or \"perchannel\"");
  }
  parser.expect(',');
  IgnoreSpecs ignore;
  parser.readString(key, kKeyRoom, "a member that the line may not have");
  if (key == "ignore") {
    parser.expect(':');
    parser.expect('[');
    if (parser.take(']')) parser.fault("\"ignore\" is an empty array");
    do {
      if (ignore.count == kMaxIgnoreSpecs) parser.fault("\"ignore\" holds more than 16 specs");
      parser.readString(ignore.text[ignore.count++], kMaxIgnoreSpecBytes,
                        "a spec of \"ignore\" is longer than 64 bytes");
    } while (parser.take(','));
    parser.expect(']');
    parser.expect(',');
    parser.readString(key, kKeyRoom, "a member that the line may not have");
  }
  if (key != "pixels") {
    std::snprintf(what, sizeof what,
                  "\"%s\" where \"pixels\" belongs (the members are \"images\", \"maxval\", "
                  "\"basis\", \"pixels\" and \"bins\", in this order)",
                  key.c_str());
    parser.fault(what);
  }
  parser.expect(':');
  const std::uint64_t pixels = parser.readCount("\"pixels\"");
  const auto lineMaxval = static_cast<Sample>(maxval);
  parser.limit = std::min(parser.limit, longestHistogramLine(lineMaxval, basis, ignore));
  parser.checkLength();

  if (first) {
    prepareSum(sum, lineMaxval, basis, ignore);
  } else {
    if (lineMaxval != sum->counts.maxval) {
      std::snprintf(what, sizeof what, "maxval %u differs from the first line's %u", lineMaxval,
                    sum->counts.maxval);
      parser.fault(what);
    }
    if (basis != sum->head.basis) {
      std::snprintf(what, sizeof what, "basis %s differs from the first line's %s",
                    histogramBasisName(basis), histogramBasisName(sum->head.basis));
      parser.fault(what);
    }
    if (!sameSpecs(ignore, sum->head.ignore)) {
      parser.fault("\"ignore\" differs from the first line's");
    }
  }
  if (images > kMaxCount - sum->head.images)
    parser.fault("the sum of \"images\" is above 2^64 - 1");
  if (pixels > kMaxCount - sum->counts.pixels) {
    parser.fault("the sum of \"pixels\" is above 2^64 - 1");
  }
  sum->head.images += images;
  sum->counts.pixels += pixels;

  parser.expect(',');
  parser.expectKey("bins", key);
  const int channels = channelsOf(basis);
  if (channels == 1) {
    addBins(parser, *sum->counts.hist[0], lineMaxval, pixels, "");
  } else {
    parser.expect('[');
    for (int c = 0; c < channels; ++c) {
      if (c > 0) parser.expect(',');
      char channel[16];
      std::snprintf(channel, sizeof channel, "%s ", kChannelNames[c]);
      addBins(parser, *sum->counts.hist[c], lineMaxval, pixels, channel);
    }
    parser.expect(']');
  }
  parser.skipBlanks();
  if (parser.c == ',') parser.fault("a member after \"bins\"");
  parser.expect('}');
  parser.skipBlanks();
  if (!parser.ended()) parser.fault("text after the object");
  return true;
}

void readSingleHistogram(const char* name, HistogramData* histogram) {
  HistogramReader reader;
  openHistogramReader(name, &reader);
  if (!readHistogramLine(&reader, histogram)) {
    tessError("the histogram file %s has no histogram line", tessQuoteName(name).c_str());
  }
  LineParser parser;
  if (startLine(&reader, parser)) {
    tessError(
        "the histogram file %s, line %llu: a second histogram, where -fromhist takes one: "
        "merge it first (tonestretch -merge)",
        tessQuoteName(name).c_str(), static_cast<unsigned long long>(reader.lineNumber));
  }
}

void mergeHistograms(const char* name, TessOutput* out) {
  HistogramReader reader;
  openHistogramReader(name, &reader);
  HistogramData sum;
  while (readHistogramLine(&reader, &sum)) {
  }
  if (reader.histograms == 0) {
    if (std::strcmp(name, "-") == 0) tessError("standard input holds no histogram line");
    tessError("the histogram file %s has no histogram line", tessQuoteName(name).c_str());
  }
  std::string text;
  {
    AllocationName allocating("the histogram line");
    formatHistogramLine(sum.head, sum.counts, text);
  }
  writeLine(out, text);
}

GivenLevels levelsOfHistogram(const HistogramData& histogram, const CommandLine& cmdline) {
  const ImageLevels ends = computeJointEndValues(histogram.counts, cmdline, false);
  GivenLevels given;
  if (midtonesOriginOf(cmdline) != MidtonesOrigin::none) given.midtonesCount = ends.count;
  for (int c = 0; c < 3; ++c) {
    const ChannelLevels& channel = ends.channel[c < ends.count ? c : 0];
    given.black[c] = channel.black;
    given.white[c] = channel.white;
    given.midtones[c] = channel.midtones;
  }
  return given;
}
