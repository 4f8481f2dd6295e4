// Reading PAM (P7) headers: lines of a keyword and a value up to ENDHDR, as the published PAM
// format defines them. The reading of a number stops at its limit while its digits are read. The
// rules of the fields, and the tuple types that the program knows, are in header_rules.cpp.

#include <cstdint>
#include <cstring>
#include <string>

#include "image/image.h"
#include "tessera/header_rules.h"
#include "tessera/message.h"
#include "tessera/pnm.h"
#include "tessera/reader.h"
#include "tessera/stream.h"

using namespace tessera;

namespace {

// The longest keyword shown in a message. The format knows no longer keyword.
constexpr std::size_t kMaxKeyword = 16;

[[noreturn]] void pamError(TessStream* s, const std::string& detail) {
  reportBadHeader(s, "PAM", "", detail);
}

// Returns whether a byte is a blank within a header line: whitespace other than the line feed,
// so that lines may end in CR LF.
bool isBlank(int c) {
  return c >= 0 && c != '\n' && isPnmSpace(c);
}

void skipBlanks(TessStream* s) {
  while (isBlank(peekByte(s))) ++s->cur;
}

// Takes the rest of a line after its value, which must be blanks up to the line feed.
void endLine(TessStream* s, const std::string& line) {
  skipBlanks(s);
  int c = readByte(s);
  if (c == '\n') return;
  if (c < 0) pamError(s, "the input ends after " + line + ", before ENDHDR");
  pamError(s, line + " is followed by " + describeByte(c) + " on its line");
}

// Reads the next run of non-blank bytes on the line. Ends the run when it is longer than
// kMaxKeyword bytes, which no keyword is.
std::string readWord(TessStream* s) {
  std::string word;
  for (int c = peekByte(s); c >= 0 && c != '\n' && !isBlank(c); c = peekByte(s)) {
    if (word.size() == kMaxKeyword) {
      pamError(s, "unknown keyword '" + escapeForMessage(word) + "...'");
    }
    word.push_back(static_cast<char>(c));
    ++s->cur;
  }
  return word;
}

// A number field of the header: its keyword, its limit, and where the header fields keep it.
struct Field {
  const char* keyword;
  std::uint32_t limit;
  bool* seen;
  std::uint32_t* value;
};

void readNumberField(TessStream* s, const Field& field, HeaderFields& fields) {
  if (*field.seen) pamError(s, std::string("a second ") + field.keyword + " line");
  skipBlanks(s);
  *field.value = readHeaderDigits(s, "PAM", field.keyword, field.limit);
  *field.seen = true;
  std::string line = std::string(field.keyword) + " " + std::to_string(*field.value);
  int c = peekByte(s);
  if (c >= 0 && !isPnmSpace(c)) {
    pamError(s, line + " is followed by " + describeByte(c) + " on its line");
  }
  checkImageHeader(s, fields);
  endLine(s, line);
}

// Reads the rest of a TUPLTYPE line, trims its blanks, and appends it to what earlier TUPLTYPE
// lines said.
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

}  // namespace

ImageHeader tessera::readPamHeader(TessStream* s) {
  endLine(s, "the magic number P7");
  HeaderFields header;
  header.format = kPam;
  const Field fields[] = {
      {"WIDTH", kImageLimits.width, &header.widthSeen, &header.width},
      {"HEIGHT", kImageLimits.height, &header.heightSeen, &header.height},
      {"DEPTH", kImageLimits.depth, &header.depthSeen, &header.depth},
      {"MAXVAL", kImageLimits.maxval, &header.maxvalSeen, &header.maxval},
  };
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
      readTupleTypeLine(s, header.tupleType);
      continue;
    }
    bool known = false;
    for (const Field& field : fields) {
      if (keyword != field.keyword) continue;
      readNumberField(s, field, header);
      known = true;
    }
    if (!known) pamError(s, "unknown keyword '" + escapeForMessage(keyword) + "'");
  }
  header.complete = true;
  return checkImageHeader(s, header);
}
