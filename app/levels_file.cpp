// The -levels file: each line is read in turn into a fixed buffer and parsed by the events of a
// JSON parser that keeps only "black", "white", "maxval" and "midtones".

#include "app/levels_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

namespace {

// Why a line is not one JSON object with a "black" and a "white".
enum class LineFault {
  none,
  syntax,     // not valid JSON
  notObject,  // valid, but not an object
  tooDeep,    // nested deeper than kMaxLevelsDepth
  twice,      // "black" or "white" given twice
  badValue,   // "black" or "white" is not an integer 0..4294967295 nor an array of three, or
              // "maxval" is not an integer 1..65535
};

constexpr const char* kMemberNames[4] = {"black", "white", "maxval", "midtones"};
constexpr int kMaxvalMember = 2;
constexpr int kMidtones = 3;  // the member of the midtones value, which may be left out

// The events of the parser on one line. The object of the line is depth 1; the value of one of
// its members "black" (0), "white" (1), "maxval" (2) and "midtones" (3) is the only thing kept.
// Returning false stops the parser at once, so that nesting and faults cost no more than the line
// read so far.
struct LineEvents {
  using json = nlohmann::json;

  LineFault fault = LineFault::none;
  std::size_t faultPosition = 0;  // where a syntax fault is, counting from 1
  int faultMember = 0;            // which member a fault of a value is in
  int depth = 0;
  int member = -1;       // the member of the line's object whose value comes next, or -1
  bool inArray = false;  // inside the array that is that member's value
  int arrayCount = 0;    // the values of that array so far
  bool seen[4] = {};     // which members the line gives
  int count[4] = {};     // how many values each has: 1 for a number, 3 for an array
  std::uint32_t values[3][3] = {};
  double midtones[3] = {};

  bool stop(LineFault why) {
    fault = why;
    return false;
  }
  bool badValue() {
    faultMember = member;
    return stop(LineFault::badValue);
  }

  // Handles a value that is not a non-negative integer. It is a fault as the value of a level,
  // and it is ignored anywhere else.
  bool otherValue() {
    if (depth == 0) return stop(LineFault::notObject);
    if (member >= 0 || inArray) return badValue();
    return true;
  }

  bool null() { return otherValue(); }
  bool boolean(bool) { return otherValue(); }
  bool number_integer(json::number_integer_t) { return otherValue(); }
  bool number_float(json::number_float_t value, const json::string_t&) {
    if (depth == 0 || member != kMidtones) return otherValue();
    if (!(value > 0.0 && value < 1.0) || (inArray && arrayCount == 3)) return badValue();
    if (inArray) {
      midtones[arrayCount++] = value;
      return true;
    }
    midtones[0] = midtones[1] = midtones[2] = value;
    count[member] = 1;
    member = -1;
    return true;
  }
  bool string(json::string_t&) { return otherValue(); }
  bool binary(json::binary_t&) { return otherValue(); }

  bool number_unsigned(json::number_unsigned_t value) {
    if (depth == 0) return stop(LineFault::notObject);
    if (member < 0 && !inArray) return true;
    if (value > UINT32_MAX || member == kMidtones) return badValue();
    if (member == kMaxvalMember && (value < 1 || value > kMaxMaxval)) return badValue();
    const auto level = static_cast<std::uint32_t>(value);
    if (inArray) {
      if (arrayCount == 3) return badValue();
      values[member][arrayCount++] = level;
      return true;
    }
    values[member][0] = values[member][1] = values[member][2] = level;
    count[member] = 1;
    member = -1;
    return true;
  }

  // Handles the start of an object or, when isArray is true, of an array.
  bool enter(bool isArray) {
    if (depth == 0 && isArray) return stop(LineFault::notObject);
    if (inArray) return badValue();
    if (member >= 0) {
      if (!isArray || member == kMaxvalMember) return badValue();
      inArray = true;
      arrayCount = 0;
    }
    if (++depth > kMaxLevelsDepth) return stop(LineFault::tooDeep);
    return true;
  }

  bool start_object(std::size_t) { return enter(false); }
  bool start_array(std::size_t) { return enter(true); }

  bool end_object() {
    --depth;
    return true;
  }

  bool end_array() {
    --depth;
    if (inArray) {
      if (arrayCount != 3) return badValue();
      count[member] = 3;
      inArray = false;
      member = -1;
    }
    return true;
  }

  bool key(json::string_t& name) {
    if (depth != 1) return true;
    member = -1;
    for (int m = 0; m < 4; ++m) {
      if (name == kMemberNames[m]) {
        if (seen[m]) {
          faultMember = m;
          return stop(LineFault::twice);
        }
        seen[m] = true;
        member = m;
      }
    }
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    faultPosition = position;
    return stop(LineFault::syntax);
  }
};

[[noreturn]] void endWithLineFault(const LevelsFile& file, std::uint64_t line, const char* what) {
  tessError("the levels file %s, line %llu: %s", file.shownName.c_str(),
            static_cast<unsigned long long>(line), what);
}

// Parses the line held in the file's text into levels, or ends the run with a message that says
// what is wrong with the line.
FileLevels parseLevelsLine(const LevelsFile& file) {
  if (file.tooLong) endWithLineFault(file, file.lineNumber, "longer than 65536 bytes");
  static_assert(kMaxLevelsLine == 65536, "the message names the length");
  LineEvents events;
  {
    AllocationName allocating("a line of the levels file");
    // The parser takes a zero byte for the end of its input, so a line cut there would pass for
    // the JSON before it. Only the part before the zero byte is parsed, and the byte itself is
    // reported as the fault unless a fault comes before it.
    const char* begin = file.text.get();
    const void* zero = std::memchr(begin, '\0', file.length);
    const char* end = zero != nullptr ? static_cast<const char*>(zero) : begin + file.length;
    nlohmann::json::sax_parse(begin, end, &events);
    const auto zeroPosition = static_cast<std::size_t>(end - begin) + 1;
    if (zero != nullptr &&
        (events.fault == LineFault::none || events.faultPosition > zeroPosition)) {
      events.fault = LineFault::syntax;
      events.faultPosition = zeroPosition;
    }
  }
  static_assert(kMaxLevelsDepth == 32, "the message names the depth");
  char what[96];
  const char* member = kMemberNames[events.faultMember];
  switch (events.fault) {
    case LineFault::none:
      break;
    case LineFault::syntax:
      std::snprintf(what, sizeof what, "not valid JSON (at byte %zu)", events.faultPosition);
      endWithLineFault(file, file.lineNumber, what);
    case LineFault::notObject:
      endWithLineFault(file, file.lineNumber, "not a JSON object");
    case LineFault::tooDeep:
      endWithLineFault(file, file.lineNumber, "nested deeper than 32 levels");
    case LineFault::twice:
      std::snprintf(what, sizeof what, "\"%s\" given twice", member);
      endWithLineFault(file, file.lineNumber, what);
    case LineFault::badValue:
      if (events.faultMember == kMaxvalMember) {
        endWithLineFault(file, file.lineNumber, "\"maxval\" is not an integer from 1 to 65535");
      }
      std::snprintf(what, sizeof what, "\"%s\" is neither %s nor an array of three", member,
                    events.faultMember == kMidtones ? "a number strictly between 0 and 1"
                                                    : "an integer from 0 to 4294967295");
      endWithLineFault(file, file.lineNumber, what);
  }
  for (int m = 0; m < 2; ++m) {
    if (!events.seen[m]) {
      std::snprintf(what, sizeof what, "no \"%s\"", kMemberNames[m]);
      endWithLineFault(file, file.lineNumber, what);
    }
  }
  FileLevels levels;
  levels.line = file.lineNumber;
  levels.levelLine = file.levelLines;
  if (events.seen[kMaxvalMember]) levels.maxval = events.values[kMaxvalMember][0];
  levels.blackCount = events.count[0];
  levels.whiteCount = events.count[1];
  levels.midtonesCount = events.count[kMidtones];
  for (int c = 0; c < 3; ++c) {
    levels.black[c] = events.values[0][c];
    levels.white[c] = events.values[1][c];
    levels.midtones[c] = events.midtones[c];
  }
  return levels;
}

bool isBlank(const char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r') return false;
  }
  return true;
}

// Reads the next line of levels into the file's text, skipping blank lines. Returns false at the
// end of the file. A line longer than the buffer is marked as too long, and the rest of it is
// not read.
bool readLevelsLine(LevelsFile* file) {
  std::FILE* stream = file->stream.get();
  char* text = file->text.get();
  for (;;) {
    std::size_t length = 0;
    bool tooLong = false;
    int c = 0;
    while ((c = getc_unlocked(stream)) != EOF && c != '\n') {
      if (length == kMaxLevelsLine) {
        tooLong = true;
        break;
      }
      text[length++] = static_cast<char>(c);
    }
    if (c == EOF && std::ferror(stream)) {
      tessError("cannot read the levels file %s: %s", file->shownName.c_str(),
                std::strerror(errno));
    }
    if (c == EOF && length == 0) return false;
    ++file->lineNumber;
    if (!tooLong && isBlank(text, length)) continue;
    ++file->levelLines;
    file->length = length;
    file->tooLong = tooLong;
    file->held = true;
    return true;
  }
}

}  // namespace

void openLevelsStream(std::FILE* stream, const char* name, LevelsFile* file) {
  file->stream.reset(stream);
  file->name = name;
  {
    AllocationName allocating("the name of the levels file");
    file->shownName = tessQuoteName(name);
  }
  file->text = tessAllocateTables<char>(kMaxLevelsLine, "the line of the levels file");
  if (!readLevelsLine(file))
    tessError("the levels file %s has no line of levels", file->shownName.c_str());
  file->first = parseLevelsLine(*file);
  file->held = false;
  file->single = !readLevelsLine(file);
}

void openLevelsFile(const char* name, LevelsFile* file) {
  std::FILE* stream = std::fopen(name, "rbe");
  if (stream == nullptr) {
    const int error = errno;
    tessError("cannot open the levels file %s: %s", tessQuoteName(name).c_str(),
              std::strerror(error));
  }
  openLevelsStream(stream, name, file);
}

FileLevels levelsOfImage(LevelsFile* file, int image) {
  if (image != file->nextImage) {
    tessError("internal error: the levels of image %d asked for out of turn (image %d is next)",
              image, file->nextImage);
  }
  ++file->nextImage;
  if (image == 1 || file->single) return file->first;
  if (!file->held && !readLevelsLine(file)) {
    tessError("the levels file %s has %llu lines of levels, and none for image %d",
              file->shownName.c_str(), static_cast<unsigned long long>(file->levelLines), image);
  }
  file->held = false;
  return parseLevelsLine(*file);
}

void checkLevelsFitImage(const LevelsFile& file, const FileLevels& levels, int image,
                         bool perchannel, bool colour) {
  const int counts[4] = {levels.blackCount, levels.whiteCount, 1, levels.midtonesCount};
  for (int m = 0; m < 4; ++m) {
    if (counts[m] != 3) continue;
    char what[160];
    if (!perchannel) {
      std::snprintf(what, sizeof what,
                    "\"%s\" is an array of three, which needs -perchannel (image %d)",
                    kMemberNames[m], image);
    } else if (!colour) {
      std::snprintf(what, sizeof what,
                    "\"%s\" is an array of three, which needs a colour image, and image %d is grey",
                    kMemberNames[m], image);
    } else {
      continue;
    }
    endWithLineFault(file, levels.line, what);
  }
}

bool scaleLevelsToMaxval(FileLevels* levels, Sample maxval) {
  const std::uint64_t from = levels->maxval;
  if (from == 0 || from == maxval) return false;
  for (std::uint32_t* level : {levels->black, levels->white}) {
    for (int c = 0; c < 3; ++c) {
      const std::uint64_t scaled = (std::uint64_t{level[c]} * maxval + from / 2) / from;
      level[c] = static_cast<std::uint32_t>(std::min<std::uint64_t>(scaled, UINT32_MAX));
    }
  }
  return true;
}
