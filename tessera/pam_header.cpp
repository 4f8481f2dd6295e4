// Reading PAM (P7) headers: lines of a keyword and a value up to ENDHDR, as the published PAM
// format defines them. Every field must be there once, each number stops at its cap while its
// digits are read, and the tuple type must be one whose samples the stretch knows.

#include <cstdint>
#include <cstring>
#include <string>

#include "image/image.h"
#include "tessera/pnm.h"
#include "tessera/reader.h"
#include "tessera/stream.h"

namespace {

// Longer keywords and tuple types are none that the format knows; they are cut for messages.
constexpr std::size_t kMaxKeyword = 16;
constexpr std::size_t kMaxTupleType = 64;

constexpr int kMaxDepth = 4;

struct TupleTypeInfo {
  TupleType type;
  const char* name;
  int depth;
};

constexpr TupleTypeInfo kTupleTypes[] = {
    {TupleType::blackAndWhite, "BLACKANDWHITE", 1},
    {TupleType::grayscale, "GRAYSCALE", 1},
    {TupleType::rgb, "RGB", 3},
    {TupleType::blackAndWhiteAlpha, "BLACKANDWHITE_ALPHA", 2},
    {TupleType::grayscaleAlpha, "GRAYSCALE_ALPHA", 2},
    {TupleType::rgbAlpha, "RGB_ALPHA", 4},
};

[[noreturn]] void pamError(TessStream* s, const std::string& detail) {
  reportBadHeader(s, "PAM", "", detail);
}

// Blanks within a header line: whitespace but the line feed, so that lines may end in CR LF.
bool isBlank(int c) {
  return c >= 0 && c != '\n' && isPnmSpace(c);
}

void skipBlanks(TessStream* s) {
  while (isBlank(peekByte(s))) ++s->cur;
}

// After a line's value: nothing but blanks up to the line feed, which is taken.
void endLine(TessStream* s, const std::string& line) {
  skipBlanks(s);
  int c = readByte(s);
  if (c == '\n') return;
  if (c < 0) pamError(s, "the input ends after " + line + ", before ENDHDR");
  pamError(s, line + " is followed by " + describeByte(c) + " on its line");
}

// The next run of non-blank bytes on the line, at most kMaxKeyword of them shown.
std::string readWord(TessStream* s) {
  std::string word;
  for (int c = peekByte(s); c >= 0 && c != '\n' && !isBlank(c); c = peekByte(s)) {
    if (word.size() == kMaxKeyword) {
      pamError(s, "unknown keyword '" + word + "...'");
    }
    word.push_back(static_cast<char>(c));
    ++s->cur;
  }
  return word;
}

struct Field {
  const char* keyword;
  std::uint32_t cap;
  std::uint32_t value;
  bool seen;
};

void readNumberField(TessStream* s, Field& field) {
  if (field.seen) pamError(s, std::string("a second ") + field.keyword + " line");
  skipBlanks(s);
  field.value = readHeaderDigits(s, "PAM", field.keyword, field.cap);
  field.seen = true;
  std::string line = std::string(field.keyword) + " " + std::to_string(field.value);
  int c = peekByte(s);
  if (c >= 0 && !isPnmSpace(c)) {
    pamError(s, line + " is followed by " + describeByte(c) + " on its line");
  }
  if (field.value == 0) {
    pamError(s, std::string(field.keyword) + " 0 is out of range 1.." + std::to_string(field.cap));
  }
  endLine(s, line);
}

// The rest of a TUPLTYPE line, blanks trimmed, joined to what earlier lines said.
void readTupleTypeLine(TessStream* s, std::string& tupleType) {
  skipBlanks(s);
  std::string text;
  std::size_t kept = 0;  // the length without trailing blanks
  for (int c = readByte(s); c != '\n'; c = readByte(s)) {
    if (c < 0) pamError(s, "the input ends in a TUPLTYPE line, before ENDHDR");
    if (text.size() + tupleType.size() < kMaxTupleType) text.push_back(static_cast<char>(c));
    if (!isBlank(c)) kept = text.size();
  }
  text.resize(kept);
  if (text.empty()) return;
  if (!tupleType.empty()) tupleType += ' ';
  tupleType += text;
}

TupleType resolveTupleType(TessStream* s, const std::string& named, std::uint32_t depth,
                           std::uint32_t maxval) {
  const std::string depthText = "DEPTH " + std::to_string(depth);
  if (named.empty()) {
    // Without a tuple type, one sample is grey and three are red, green and blue.
    if (depth == 1) return TupleType::grayscale;
    if (depth == 3) return TupleType::rgb;
    pamError(s, depthText +
                    " without a TUPLTYPE: a depth of 2 or 4 needs one, such as GRAYSCALE_ALPHA "
                    "or RGB_ALPHA");
  }
  for (const TupleTypeInfo& info : kTupleTypes) {
    if (named != info.name) continue;
    if (static_cast<std::uint32_t>(info.depth) != depth) {
      pamError(s, "TUPLTYPE " + named + " with " + depthText + ": " + info.name + " has depth " +
                      std::to_string(info.depth));
    }
    bool bilevel =
        info.type == TupleType::blackAndWhite || info.type == TupleType::blackAndWhiteAlpha;
    if (bilevel && maxval != 1) {
      pamError(s, "TUPLTYPE " + named + " with MAXVAL " + std::to_string(maxval) +
                      ": its samples are 0 and 1, so its MAXVAL is 1");
    }
    return info.type;
  }
  std::string shown = named.size() >= kMaxTupleType ? named + "..." : named;
  pamError(s, "TUPLTYPE " + shown + " with " + depthText +
                  " is not one that tonestretch stretches: BLACKANDWHITE, GRAYSCALE or RGB, each "
                  "also with _ALPHA");
}

}  // namespace

const char* tupleTypeName(TupleType type) {
  for (const TupleTypeInfo& info : kTupleTypes) {
    if (info.type == type) return info.name;
  }
  return "";
}

ImageHeader readPamHeader(TessStream* s) {
  endLine(s, "the magic number P7");
  Field fields[] = {{"WIDTH", kMaxDimension, 0, false},
                    {"HEIGHT", kMaxDimension, 0, false},
                    {"DEPTH", kMaxDepth, 0, false},
                    {"MAXVAL", kMaxMaxval, 0, false}};
  Field& width = fields[0];
  Field& height = fields[1];
  Field& depth = fields[2];
  Field& maxval = fields[3];
  std::string tupleType;
  for (;;) {
    skipBlanks(s);
    int c = peekByte(s);
    if (c < 0) pamError(s, "the input ends before ENDHDR");
    if (c == '\n') {
      ++s->cur;
      continue;
    }
    if (c == '#') {
      do {
        c = readByte(s);
      } while (c >= 0 && c != '\n');
      if (c < 0) pamError(s, "the input ends inside a comment, before ENDHDR");
      continue;
    }
    std::string keyword = readWord(s);
    if (keyword == "ENDHDR") {
      endLine(s, keyword);
      break;
    }
    if (keyword == "TUPLTYPE") {
      readTupleTypeLine(s, tupleType);
      continue;
    }
    bool known = false;
    for (Field& field : fields) {
      if (keyword != field.keyword) continue;
      readNumberField(s, field);
      known = true;
    }
    if (!known) pamError(s, "unknown keyword '" + keyword + "'");
  }
  for (const Field& field : fields) {
    if (!field.seen) pamError(s, std::string("no ") + field.keyword + " line before ENDHDR");
  }
  ImageHeader image;
  image.cols = static_cast<int>(width.value);
  image.rows = static_cast<int>(height.value);
  image.maxval = maxval.value;
  image.format = kPam;
  image.tupleType = resolveTupleType(s, tupleType, depth.value, maxval.value);
  // A TUPLTYPE line with nothing on it names nothing.
  image.tupleTypeNamed = !tupleType.empty();
  return image;
}
