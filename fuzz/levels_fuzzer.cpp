// Fuzz target: a hostile -levels file. The first byte picks how many images ask for their levels
// (its low four bits, plus one) and the facts the fit check is given (-perchannel, a colour
// image); the rest is the file. Every line the reader accepts is parsed again as a whole JSON
// document, which must be an object whose "black", "white" and "maxval" are what the reader
// gave; the levels are then scaled to a maxval of 255 (or 65535 for a colour image).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "app/levels_file.h"
#include "fuzz_harness.h"

namespace {

// Line number (from 1) of the bytes, lines split at '\n'.
std::string lineOf(const std::uint8_t* data, std::size_t size, std::uint64_t number) {
  std::size_t start = 0;
  for (std::uint64_t line = 1; line < number; ++line) {
    while (start < size && data[start] != '\n') ++start;
    ++start;
  }
  std::size_t end = start;
  while (end < size && data[end] != '\n') ++end;
  return std::string(reinterpret_cast<const char*>(data) + start, end - start);
}

void checkMember(const nlohmann::json& object, const char* name, const std::uint32_t* values,
                 int count) {
  const auto member = object.find(name);
  if (member == object.end()) throw std::logic_error("the reader gave a member the line lacks");
  if (count == 1) {
    if (!member->is_number_unsigned() || member->get<std::uint64_t>() != values[0] ||
        values[1] != values[0] || values[2] != values[0]) {
      throw std::logic_error("the reader gave a number the line does not hold");
    }
    return;
  }
  if (count != 3 || !member->is_array() || member->size() != 3) {
    throw std::logic_error("the reader gave an array the line does not hold");
  }
  for (std::size_t c = 0; c < 3; ++c) {
    if (!(*member)[c].is_number_unsigned() || (*member)[c].get<std::uint64_t>() != values[c]) {
      throw std::logic_error("the reader gave an array value the line does not hold");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  prepareFuzzHarness();
  if (size < 1) return 0;
  const int images = (data[0] & 0x0f) + 1;
  const bool perchannel = (data[0] & 0x10) != 0;
  const bool colour = (data[0] & 0x20) != 0;
  const std::uint8_t* bytes = data + 1;
  std::size_t length = size - 1;
  // A stream over no bytes is refused; a lone newline is the same empty file of levels.
  static char newline[] = "\n";
  std::FILE* stream = length > 0 ? fmemopen(const_cast<std::uint8_t*>(bytes), length, "r")
                                 : fmemopen(newline, 1, "r");
  if (stream == nullptr) std::abort();
  try {
    LevelsFile file;
    openLevelsStream(stream, "fuzz.jsonl", &file);
    std::uint64_t lastLine = 0;
    for (int image = 1; image <= images; ++image) {
      const FileLevels levels = levelsOfImage(&file, image);
      if (levels.line < 1 || levels.line < lastLine || (levels.line == lastLine && !file.single)) {
        throw std::logic_error("levelsOfImage gave the lines out of order");
      }
      lastLine = levels.line;
      const std::string line = lineOf(bytes, length, levels.line);
      if (line.size() > kMaxLevelsLine) throw std::logic_error("a line beyond the cap accepted");
      const nlohmann::json whole = nlohmann::json::parse(line, nullptr, false);
      if (!whole.is_object()) throw std::logic_error("a line that is not an object accepted");
      checkMember(whole, "black", levels.black, levels.blackCount);
      checkMember(whole, "white", levels.white, levels.whiteCount);
      const bool fits =
          (levels.blackCount == 1 && levels.whiteCount == 1) || (perchannel && colour);
      bool refused = false;
      try {
        checkLevelsFitImage(file, levels, image, perchannel, colour);
      } catch (const RunEnded&) {
        refused = true;
      }
      if (refused == fits) throw std::logic_error("the fit check decided wrongly");
      // A "maxval" is one an image can have, and scales the levels to the image's.
      const auto maxval = whole.find("maxval");
      const std::uint64_t from = maxval == whole.end() ? 0 : maxval->get<std::uint64_t>();
      if (from != levels.maxval || (maxval != whole.end() && (from < 1 || from > 65535))) {
        throw std::logic_error("the reader gave a maxval the line does not hold");
      }
      const Sample to = colour ? 65535 : 255;
      FileLevels scaled = levels;
      if (scaleLevelsToMaxval(&scaled, to) != (from != 0 && from != to)) {
        throw std::logic_error("levels scaled, or left, wrongly");
      }
      for (int c = 0; c < 3 && from != 0; ++c) {
        const std::uint64_t black = (std::uint64_t{levels.black[c]} * to + from / 2) / from;
        if (scaled.black[c] != std::min<std::uint64_t>(black, 4294967295u)) {
          throw std::logic_error("a level scaled wrongly");
        }
      }
    }
  } catch (const RunEnded&) {
    // A clean error with a message: what a faulty file must end in.
  }
  return 0;
}
