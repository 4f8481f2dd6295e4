// Long options with one or two dashes, their values, and the arguments between them.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image/image.h"
#include "tessera/message.h"

using namespace tessera;

namespace {

// The options that the library itself takes, which are not in the program's table.
constexpr const char* kLibraryOptions[] = {"help", "version", "quiet"};

// Returns whether the two names differ by one edit: a byte inserted, removed or replaced, or two
// neighbouring bytes swapped.
bool isOneEditApart(std::string_view a, std::string_view b) {
  if (a.size() > b.size()) std::swap(a, b);
  if (b.size() - a.size() > 1) return false;
  std::size_t i = 0;
  while (i < a.size() && a[i] == b[i]) ++i;
  if (a.size() < b.size()) return a.substr(i) == b.substr(i + 1);
  if (i == a.size()) return false;  // the same text
  if (a.substr(i + 1) == b.substr(i + 1)) return true;
  return i + 1 < a.size() && a[i] == b[i + 1] && a[i + 1] == b[i] &&
         a.substr(i + 2) == b.substr(i + 2);
}

// Returns " (did you mean -NAME?)" when exactly one option is one edit away from the name, and
// "" otherwise.
std::string suggestOption(const OptionEntry* table, const std::string& name) {
  const char* found = nullptr;
  int close = 0;
  auto consider = [&](const char* option) {
    if (isOneEditApart(name, option)) {
      found = option;
      ++close;
    }
  };
  for (const OptionEntry* entry = table; entry->kind != kOptEnd; ++entry) {
    if (entry->longName != nullptr) consider(entry->longName);
  }
  for (const char* option : kLibraryOptions) consider(option);
  if (close != 1) return "";
  return std::string(" (did you mean -") + found + "?)";
}

const OptionEntry* findOption(const OptionEntry* table, const std::string& name,
                              const std::string& written) {
  std::vector<const OptionEntry*> candidates;
  for (const OptionEntry* entry = table; entry->kind != kOptEnd; ++entry) {
    if (entry->longName == nullptr) continue;
    if (name == entry->longName) return entry;
    if (std::strncmp(entry->longName, name.c_str(), name.size()) == 0) {
      candidates.push_back(entry);
    }
  }
  if (candidates.empty()) {
    endWithOptionFault("unknown option " + quoteForMessage(written) + suggestOption(table, name));
  }
  // Only the options of the earliest release among the candidates compete for the prefix.
  int earliest = candidates[0]->since;
  for (const OptionEntry* entry : candidates) earliest = std::min(earliest, entry->since);
  // The library's own options must be written in full, so their prefixes named no option before.
  // A later option does not take them either, so that -h stays unknown rather than naming an
  // option that happens to begin with h.
  if (earliest > 0) {
    for (const char* own : {"help", "version", "quiet"}) {
      if (std::strncmp(own, name.c_str(), name.size()) == 0) {
        endWithOptionFault("unknown option " + quoteForMessage(written));
      }
    }
  }
  std::erase_if(candidates,
                [earliest](const OptionEntry* entry) { return entry->since != earliest; });
  if (candidates.size() == 1) return candidates[0];
  std::string names;
  for (const OptionEntry* entry : candidates) {
    names += (names.empty() ? "-" : ", -") + std::string(entry->longName);
  }
  endWithOptionFault("option " + quoteForMessage(written) + " is ambiguous: it could be " + names);
}

unsigned parseUnsigned(const std::string& option, const std::string& text, unsigned maximum) {
  if (text.empty()) endWithOptionFault("option -" + option + " needs a value, not an empty one");
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      endWithOptionFault("option -" + option + " takes an unsigned integer, not " +
                         quoteForMessage(text));
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > maximum) {
      endWithOptionFault("option -" + option + ": " + quoteForMessage(text) +
                         " is too large (at most " + std::to_string(maximum) + ")");
    }
  }
  return static_cast<unsigned>(value);
}

// Returns whether the text is a decimal number: an optional sign, digits with an optional
// point, and an optional exponent.
bool isDecimalNumber(const std::string& text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponentDigits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  return i == text.size();
}

float parseFloat(const std::string& option, const std::string& text) {
  if (text.empty()) endWithOptionFault("option -" + option + " needs a value, not an empty one");
  if (!isDecimalNumber(text)) {
    endWithOptionFault("option -" + option + " takes a number, not " + quoteForMessage(text));
  }
  errno = 0;
  float value = std::strtof(text.c_str(), nullptr);
  if (!std::isfinite(value)) {
    endWithOptionFault("option -" + option + ": " + quoteForMessage(text) +
                       " is too large for a single-precision number");
  }
  return value;
}

// Reads a number as strtod does, which must take the whole text. The caller checks the range, so
// infinities and NaN are kept for its message.
double parseDouble(const std::string& option, const std::string& text) {
  if (text.empty()) endWithOptionFault("option -" + option + " needs a value, not an empty one");
  const char* begin = text.c_str();
  char* end = nullptr;
  const double value = std::strtod(begin, &end);
  // strtod skips leading white space, which no number here begins with.
  if (end != begin + text.size() || std::isspace(static_cast<unsigned char>(text[0]))) {
    endWithOptionFault("option -" + option + " takes a number, not " + quoteForMessage(text));
  }
  return value;
}

// Converts the text, which lies in the argument vector, and stores it where the entry says.
void storeValue(const OptionEntry* entry, const char* text) {
  switch (entry->kind) {
    case kOptText:
      if (*text == '\0') {
        endWithOptionFault(std::string("option -") + entry->longName +
                           " needs a value, not an empty one");
      }
      if (entry->value != nullptr) *static_cast<const char**>(entry->value) = text;
      break;
    case kOptTextList: {
      if (*text == '\0') {
        endWithOptionFault(std::string("option -") + entry->longName +
                           " needs a value, not an empty one");
      }
      const auto* list = static_cast<const OptionTextList*>(entry->value);
      if (*list->count >= list->room) {
        endWithOptionFault(std::string("option -") + entry->longName + " may be given at most " +
                           std::to_string(list->room) + " times");
      }
      list->texts[(*list->count)++] = text;
      break;
    }
    case kOptUnsigned:
    case kOptUnsignedUpTo: {
      unsigned value = parseUnsigned(entry->longName, text,
                                     entry->kind == kOptUnsigned ? UINT32_MAX : entry->maximum);
      if (entry->value != nullptr) *static_cast<unsigned*>(entry->value) = value;
      break;
    }
    case kOptFloat: {
      float value = parseFloat(entry->longName, text);
      if (entry->value != nullptr) *static_cast<float*>(entry->value) = value;
      break;
    }
    case kOptDouble: {
      double value = parseDouble(entry->longName, text);
      if (entry->value != nullptr) *static_cast<double*>(entry->value) = value;
      break;
    }
    default:
      tessError("internal error: option -%s has the unknown kind %d", entry->longName, entry->kind);
  }
}

}  // namespace

void tessParseOptions(int* argc, char** argv, OptionSet options, unsigned optionSetSize,
                      unsigned reserved) {
  (void)reserved;
  AllocationName allocating("the command line");
  if (optionSetSize != sizeof(OptionSet) || options.table == nullptr) {
    tessError("internal error: the option set passed to the option parser is not valid");
  }
  for (const OptionEntry* entry = options.table; entry->kind != kOptEnd; ++entry) {
    if (entry->given != nullptr) *entry->given = 0;
  }

  if (*argc < 1) return;
  int kept = 1;  // argv[0], the program name, stays
  bool optionsEnded = false;
  for (int i = 1; i < *argc; ++i) {
    std::string arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      argv[kept++] = argv[i];
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::size_t dashes = arg[1] == '-' ? 2 : 1;
    std::string body = arg.substr(dashes);
    std::size_t equals = body.find('=');
    std::string name = body.substr(0, equals);
    std::string written = arg.substr(0, dashes + name.size());
    if (name.empty()) endWithOptionFault("unknown option " + quoteForMessage(arg));
    const OptionEntry* entry = findOption(options.table, name, written);

    if (entry->kind == kOptFlag) {
      if (equals != std::string::npos) {
        endWithOptionFault(std::string("option -") + entry->longName +
                           " takes no value, but was given " +
                           quoteForMessage(body.substr(equals + 1)));
      }
    } else if (equals != std::string::npos) {
      storeValue(entry, argv[i] + dashes + equals + 1);
    } else if (i + 1 < *argc) {
      // The next argument is the value, even when it starts with a dash.
      storeValue(entry, argv[++i]);
    } else {
      endWithOptionFault(std::string("option -") + entry->longName + " needs a value");
    }
    if (entry->given != nullptr) *entry->given = 1;
  }
  argv[kept] = nullptr;
  *argc = kept;
}
