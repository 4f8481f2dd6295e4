// A second reading of JSON text, written from the grammar of RFC 8259 alone, for the fuzz
// targets to check what the program's own reading (a JSON library) accepts and what the report
// writes. It builds the whole value, which only a line of bounded length can afford.
//
// Where the RFC leaves a choice to the parser, this reading makes the one the program's library
// makes: a byte order mark is let pass before the text, a number whose value is beyond the range
// of a double is refused, and so is a \u escape of half a surrogate pair; strings must be UTF-8,
// without overlong forms or surrogates. Member names may repeat.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct JsonValue {
  enum class Kind { null, boolean, number, string, array, object };
  Kind kind = Kind::null;
  bool truth = false;
  std::string text;                // a string's bytes, decoded; a number's literal as written
  std::vector<JsonValue> items;    // an array's values, or an object's, in the order of the text
  std::vector<std::string> names;  // an object's member names, those of its items in turn

  // For a number: an integer written without a sign, a fraction or an exponent, whose value is
  // at most limit, into *value.
  bool isPlainInteger(std::uint64_t limit, std::uint64_t* value) const {
    if (kind != Kind::number || text.empty()) return false;
    std::uint64_t v = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
      const auto digit = static_cast<std::uint64_t>(c - '0');
      if (digit > limit || v > (limit - digit) / 10) return false;
      v = v * 10 + digit;
    }
    *value = v;
    return true;
  }

  // The value of the first member named name, or nullptr.
  const JsonValue* member(std::string_view name) const {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return &items[i];
    }
    return nullptr;
  }
};

class JsonReading {
 public:
  // Reads text as one JSON text, values nested at most maxDepth deep (a top-level object or
  // array is depth 1); false when it is not one, or nests deeper.
  static bool read(std::string_view text, int maxDepth, JsonValue* value) {
    JsonReading reading(text, maxDepth);
    if (reading.rest.substr(0, 3) == "\xef\xbb\xbf") reading.rest.remove_prefix(3);
    reading.skipSpace();
    if (!reading.readValue(value, 0)) return false;
    reading.skipSpace();
    return reading.rest.empty();
  }

 private:
  JsonReading(std::string_view text, int depth) : rest(text), maxDepth(depth) {}

  std::string_view rest;
  int maxDepth;

  int peek() const { return rest.empty() ? -1 : static_cast<unsigned char>(rest[0]); }
  int take() {
    const int c = peek();
    if (c >= 0) rest.remove_prefix(1);
    return c;
  }
  bool takeIf(char c) {
    if (peek() != static_cast<unsigned char>(c)) return false;
    rest.remove_prefix(1);
    return true;
  }
  void skipSpace() {
    while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')
      rest.remove_prefix(1);
  }
  bool takeWord(std::string_view word) {
    if (rest.substr(0, word.size()) != word) return false;
    rest.remove_prefix(word.size());
    return true;
  }

  bool readValue(JsonValue* value, int depth) {
    switch (peek()) {
      case '{':
        return readObject(value, depth + 1);
      case '[':
        return readArray(value, depth + 1);
      case '"':
        value->kind = JsonValue::Kind::string;
        return readString(&value->text);
      case 't':
        value->kind = JsonValue::Kind::boolean;
        value->truth = true;
        return takeWord("true");
      case 'f':
        value->kind = JsonValue::Kind::boolean;
        return takeWord("false");
      case 'n':
        value->kind = JsonValue::Kind::null;
        return takeWord("null");
      default:
        value->kind = JsonValue::Kind::number;
        return readNumber(&value->text);
    }
  }

  bool readObject(JsonValue* value, int depth) {
    if (depth > maxDepth) return false;
    value->kind = JsonValue::Kind::object;
    take();
    skipSpace();
    if (takeIf('}')) return true;
    for (;;) {
      std::string key;
      if (peek() != '"' || !readString(&key)) return false;
      skipSpace();
      if (!takeIf(':')) return false;
      skipSpace();
      JsonValue member;
      if (!readValue(&member, depth)) return false;
      value->names.push_back(std::move(key));
      value->items.push_back(std::move(member));
      skipSpace();
      if (takeIf('}')) return true;
      if (!takeIf(',')) return false;
      skipSpace();
    }
  }

  bool readArray(JsonValue* value, int depth) {
    if (depth > maxDepth) return false;
    value->kind = JsonValue::Kind::array;
    take();
    skipSpace();
    if (takeIf(']')) return true;
    for (;;) {
      JsonValue item;
      if (!readValue(&item, depth)) return false;
      value->items.push_back(std::move(item));
      skipSpace();
      if (takeIf(']')) return true;
      if (!takeIf(',')) return false;
      skipSpace();
    }
  }

  bool readDigits(std::string* literal) {
    std::size_t count = 0;
    while (peek() >= '0' && peek() <= '9') {
      literal->push_back(static_cast<char>(take()));
      ++count;
    }
    return count > 0;
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, whose value is a finite double.
  bool readNumber(std::string* literal) {
    if (takeIf('-')) literal->push_back('-');
    if (takeIf('0')) {
      literal->push_back('0');
    } else if (peek() < '1' || peek() > '9' || !readDigits(literal)) {
      return false;
    }
    if (takeIf('.')) {
      literal->push_back('.');
      if (!readDigits(literal)) return false;
    }
    if (peek() == 'e' || peek() == 'E') {
      literal->push_back(static_cast<char>(take()));
      if (peek() == '+' || peek() == '-') literal->push_back(static_cast<char>(take()));
      if (!readDigits(literal)) return false;
    }
    return std::isfinite(std::strtod(literal->c_str(), nullptr));
  }

  // Four hexadecimal digits of a \u escape.
  bool readHex4(std::uint32_t* unit) {
    *unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int c = take();
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) return false;
      *unit = *unit * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  static void appendUtf8(std::string* into, std::uint32_t code) {
    if (code < 0x80) {
      into->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      into->push_back(static_cast<char>(0xc0 | (code >> 6)));
      into->push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else if (code < 0x10000) {
      into->push_back(static_cast<char>(0xe0 | (code >> 12)));
      into->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
      into->push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else {
      into->push_back(static_cast<char>(0xf0 | (code >> 18)));
      into->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
      into->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
      into->push_back(static_cast<char>(0x80 | (code & 0x3f)));
    }
  }

  // One UTF-8 character of two to four bytes whose first byte is lead, already taken
  // (RFC 3629: no overlong form, no surrogate, nothing above U+10FFFF).
  bool readUtf8Tail(int lead, std::string* into) {
    int count = 0;
    std::uint32_t code = 0, least = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
      count = 1, code = static_cast<std::uint32_t>(lead & 0x1f), least = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      count = 2, code = static_cast<std::uint32_t>(lead & 0x0f), least = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      count = 3, code = static_cast<std::uint32_t>(lead & 0x07), least = 0x10000;
    } else {
      return false;
    }
    into->push_back(static_cast<char>(lead));
    for (int i = 0; i < count; ++i) {
      const int c = take();
      if (c < 0x80 || c > 0xbf) return false;
      code = code << 6 | static_cast<std::uint32_t>(c & 0x3f);
      into->push_back(static_cast<char>(c));
    }
    return code >= least && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
  }

  bool readString(std::string* into) {
    take();
    for (;;) {
      const int c = take();
      if (c < 0x20) return false;  // the end of the text, or a control byte
      if (c == '"') return true;
      if (c >= 0x80) {
        if (!readUtf8Tail(c, into)) return false;
        continue;
      }
      if (c != '\\') {
        into->push_back(static_cast<char>(c));
        continue;
      }
      const int e = take();
      const char* simple = "\"\"\\\\//b\bf\fn\nr\rt\t";
      bool found = false;
      for (const char* p = simple; *p != '\0'; p += 2) {
        if (e == *p) {
          into->push_back(p[1]);
          found = true;
        }
      }
      if (found) continue;
      if (e != 'u') return false;
      std::uint32_t unit = 0;
      if (!readHex4(&unit)) return false;
      if (unit >= 0xdc00 && unit <= 0xdfff) return false;
      if (unit >= 0xd800 && unit <= 0xdbff) {
        std::uint32_t low = 0;
        if (!takeWord("\\u") || !readHex4(&low) || low < 0xdc00 || low > 0xdfff) return false;
        unit = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
      }
      appendUtf8(into, unit);
    }
  }
};
