// The -report file: the JSON line of each image, and how it is written.

#include "app/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <type_traits>

namespace {

// The capacity reserved for a line, enough for any line without a long tuple type. The string
// keeps it from one line to the next, so that writing a line allocates nothing.
constexpr std::size_t kLineRoom = 1024;

void appendNumber(std::string& text, std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  text.append(digits, end);
}

// Appends the shortest text that reads back as the same finite double, which JSON takes as a
// number.
void appendDecimal(std::string& text, double value) {
  char digits[32];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  text.append(digits, end);
}

template <typename Value>
void appendValue(std::string& text, Value value) {
  if constexpr (std::is_same_v<Value, double>) {
    appendDecimal(text, value);
  } else {
    appendNumber(text, std::uint64_t{value});
  }
}

// Appends "name": followed by one number, or by an array of the first count values.
template <typename Value>
void appendMember(std::string& text, const char* name, const Value* values, int count) {
  text += ",\"";
  text += name;
  text += "\":";
  if (count == 1) {
    appendValue(text, values[0]);
    return;
  }
  text += '[';
  for (int c = 0; c < count; ++c) {
    if (c > 0) text += ',';
    appendValue(text, values[c]);
  }
  text += ']';
}

// Appends the bytes of the value as a JSON string: the quote and the backslash escaped, control
// characters in their short forms or as \u00XX, and every byte outside ASCII as \u00XX.
void appendString(std::string& text, const char* value) {
  constexpr char kHex[] = "0123456789abcdef";
  text += '"';
  for (const char* p = value; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    switch (c) {
      case '"':
        text += "\\\"";
        break;
      case '\\':
        text += "\\\\";
        break;
      case '\b':
        text += "\\b";
        break;
      case '\f':
        text += "\\f";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\r':
        text += "\\r";
        break;
      case '\t':
        text += "\\t";
        break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
          text.append(escape, sizeof escape);
        } else {
          text += static_cast<char>(c);
        }
    }
  }
  text += '"';
}

// Returns whether the file described by the stat information is the one that the standard
// stream on the descriptor goes to.
bool isStandardStream(const struct stat& info, int fd) {
  struct stat stream;
  return ::fstat(fd, &stream) == 0 && info.st_dev == stream.st_dev && info.st_ino == stream.st_ino;
}

// Ends the run unless the report file, which does not exist yet, can be created in its
// directory, so that a name that can never be written is found before the run starts.
void checkReportDirectory(const ReportFile& file) {
  const char* name = file.name;
  const char* slash = std::strrchr(name, '/');
  std::string dir = slash == nullptr ? "." : slash == name ? "/" : std::string(name, slash);
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    tessError("cannot open the report file %s: %s", file.shownName.c_str(), std::strerror(errno));
  }
}

// Returns whether the existing file begins as a report does, with '{'. A file that cannot be
// read is given the benefit of the doubt.
bool beginsLikeReport(const char* name) {
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return true;
  char first = '{';
  ssize_t got;
  do {
    got = ::read(fd, &first, 1);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  return got != 1 || first == '{';
}

// Creates the file, or empties the one already open, just before its first line is written.
void prepareReportFile(ReportFile* file) {
  file->pending = false;
  if (file->fd < 0) {
    file->fd = ::open(file->name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (file->fd < 0) {
      tessError("cannot open the report file %s: %s", file->shownName.c_str(),
                std::strerror(errno));
    }
  } else if (::ftruncate(file->fd, 0) != 0) {
    tessError("cannot open the report file %s: %s", file->shownName.c_str(), std::strerror(errno));
  }
}

[[noreturn]] void endWithWriteFault(const ReportFile& file, int error) {
  tessError("cannot write the report file %s: %s", file.shownName.c_str(), std::strerror(error));
}

}  // namespace

ReportLine reportLineOf(int number, const ImageHeader& image, const ImageLevels& ends) {
  ReportLine line;
  line.image = number;
  line.format = image.format;
  line.width = image.cols;
  line.height = image.rows;
  line.maxval = image.maxval;
  if (image.format == kPam && image.tupleTypeNamed) line.tupleType = tupleTypeName(image.tupleType);
  line.pixels = ends.pixels;
  line.channels = ends.count;
  for (int c = 0; c < ends.count; ++c) {
    line.black[c] = line.rawBlack[c] = ends.channel[c].black;
    line.white[c] = line.rawWhite[c] = ends.channel[c].white;
    line.toBlack[c] = ends.channel[c].report.toBlack;
    line.toWhite[c] = ends.channel[c].report.toWhite;
    line.median[c] = ends.channel[c].median;
    line.mad[c] = ends.channel[c].mad;
    line.midtones[c] = ends.channel[c].midtones;
  }
  line.hasMedian = ends.hasMedian;
  if (ends.midtonesOrigin != MidtonesOrigin::none) line.midtonesCount = ends.midtonesCount;
  return line;
}

void formatReportLine(const ReportLine& line, std::string& text) {
  text.clear();
  text += "{\"image\":";
  appendNumber(text, static_cast<std::uint64_t>(line.image));
  const char magic[] = {static_cast<char>(line.format >> 8), static_cast<char>(line.format & 0xff),
                        '\0'};
  text += ",\"format\":";
  appendString(text, magic);
  const std::uint64_t shape[] = {static_cast<std::uint64_t>(line.width),
                                 static_cast<std::uint64_t>(line.height), line.maxval};
  appendMember(text, "width", &shape[0], 1);
  appendMember(text, "height", &shape[1], 1);
  appendMember(text, "maxval", &shape[2], 1);
  if (line.format == kPam) {
    text += ",\"tupltype\":";
    if (line.tupleType != nullptr) {
      appendString(text, line.tupleType);
    } else {
      text += "null";
    }
  }
  appendMember(text, "pixels", &line.pixels, 1);
  if (line.hasIgnored) appendMember(text, "ignored", &line.ignored, 1);
  appendMember(text, "black", line.black, line.channels);
  appendMember(text, "white", line.white, line.channels);
  if (line.hasRawLevels) {
    appendMember(text, "raw_black", line.rawBlack, line.channels);
    appendMember(text, "raw_white", line.rawWhite, line.channels);
  }
  if (line.hasMedian) {
    appendMember(text, "median", line.median, line.channels);
    appendMember(text, "mad", line.mad, line.channels);
  }
  if (line.midtonesCount > 0) appendMember(text, "midtones", line.midtones, line.midtonesCount);
  if (line.hasCounts) {
    appendMember(text, "to_black", line.toBlack, line.channels);
    appendMember(text, "to_white", line.toWhite, line.channels);
  }
  text += "}\n";
}

ReportFile::~ReportFile() {
  if (fd >= 0) ::close(fd);
}

void openReportFile(const char* name, ReportFile* file, bool mayShareOutput) {
  file->name = name;
  {
    AllocationName allocating("the name of the report file");
    file->shownName = tessQuoteName(name);
  }
  AllocationName allocating("the report line");
  file->text.reserve(kLineRoom);
  file->fd = ::open(name, O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (file->fd < 0 && errno == ENOENT) {
    checkReportDirectory(*file);
    file->pending = true;
    return;
  }
  struct stat opened;
  if (file->fd < 0 || ::fstat(file->fd, &opened) != 0) {
    tessError("cannot open the report file %s: %s", file->shownName.c_str(), std::strerror(errno));
  }
  if (isStandardStream(opened, STDERR_FILENO) && file->fd != STDERR_FILENO) {
    ::close(file->fd);
    file->fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (file->fd < 0) {
      tessError("cannot open the report file %s: %s", file->shownName.c_str(),
                std::strerror(errno));
    }
    return;
  }
  // A device such as /dev/null may be standard output too, because it keeps nothing.
  if (!mayShareOutput && !S_ISCHR(opened.st_mode) && isStandardStream(opened, STDOUT_FILENO)) {
    tessError(
        "%s is standard output, which carries the image: name another file, or /dev/stderr "
        "for the error stream",
        file->shownName.c_str());
  }
  if (S_ISREG(opened.st_mode)) {
    if (opened.st_size > 0 && !beginsLikeReport(name)) {
      tessError("%s exists and is not a report: remove it or name another file",
                file->shownName.c_str());
    }
    file->pending = true;
  }
}

int writeWholeLine(int fd, const std::string& text) {
  // Records where the line starts, so that a line cut short can be removed again. Where the
  // file has no position (a pipe, a terminal), what was written stays.
  const off_t start = ::lseek(fd, 0, SEEK_CUR);
  const char* next = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t put = ::write(fd, next, left);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      const int error = put < 0 ? errno : EIO;
      if (start >= 0 && left < text.size()) {
        // Best effort only: the message about the failed write is what matters.
        if (::ftruncate(fd, start) == 0) ::lseek(fd, start, SEEK_SET);
      }
      return error;
    }
    next += put;
    left -= static_cast<std::size_t>(put);
  }
  return 0;
}

void writeReportLine(ReportFile* file, const ReportLine& line) {
  if (file->pending) prepareReportFile(file);
  formatReportLine(line, file->text);
  if (const int error = writeWholeLine(file->fd, file->text)) endWithWriteFault(*file, error);
}

void closeReportFile(ReportFile* file) {
  const int fd = file->fd;
  file->fd = -1;
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) endWithWriteFault(*file, errno);
}
