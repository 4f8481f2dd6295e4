// Fuzz target: a hostile -levels file. The first byte picks how many images ask for their levels
// (its low four bits, plus one) and the facts the fit check is given (-perchannel, a colour
// image); the rest is the file. What the reader gives each image, or the fault it ends with, is
// checked against a model of the file's rules over a second reading of each line
// (fuzz/json_reading.h, written from the grammar alone): the same lines accepted, with the same
// levels, and the same line named by a fault. Every line accepted is also parsed again as a whole
// document with nlohmann-json, which must agree on "black", "white" and "maxval"; the levels are
// then scaled to a maxval of 255 (or 65535 for a colour image).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/levels_file.h"
#include "fuzz_harness.h"
#include "json_reading.h"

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

// What the model of the file gives an image: its levels, or the fault that ends the run.
struct ModelLevels {
  bool fault = false;
  std::uint64_t faultLine = 0;  // the line a fault names, 0 for a fault of the whole file
  FileLevels levels;
};

// A line of the file as the reader splits it: at '\n', the last one without it counted only when
// it has bytes.
struct ModelLine {
  std::uint64_t number = 0;
  std::string_view text;
};

bool isBlankLine(std::string_view text) {
  return text.find_first_not_of(" \t\r") == std::string_view::npos;
}

// One JSON value of a line that gives levels: a plain integer up to 4294967295 for every channel,
// or an array of three of them.
bool readLevel(const JsonValue* value, std::uint32_t* levels, int* count) {
  if (value == nullptr) return false;
  std::uint64_t v = 0;
  if (value->isPlainInteger(UINT32_MAX, &v)) {
    levels[0] = levels[1] = levels[2] = static_cast<std::uint32_t>(v);
    *count = 1;
    return true;
  }
  if (value->kind != JsonValue::Kind::array || value->items.size() != 3) return false;
  for (std::size_t c = 0; c < 3; ++c) {
    if (!value->items[c].isPlainInteger(UINT32_MAX, &v)) return false;
    levels[c] = static_cast<std::uint32_t>(v);
  }
  *count = 3;
  return true;
}

// A midtones value: a number written with a fraction or an exponent (an integer is not one),
// strictly between 0 and 1.
bool readMidtone(const JsonValue& value, double* midtone) {
  if (value.kind != JsonValue::Kind::number ||
      value.text.find_first_of(".eE") == std::string::npos) {
    return false;
  }
  *midtone = std::strtod(value.text.c_str(), nullptr);
  return *midtone > 0.0 && *midtone < 1.0;
}

// The midtones of a line: a value for every channel, or an array of three.
bool readMidtones(const JsonValue& value, FileLevels* levels) {
  if (value.kind == JsonValue::Kind::array) {
    if (value.items.size() != 3) return false;
    for (std::size_t c = 0; c < 3; ++c) {
      if (!readMidtone(value.items[c], &levels->midtones[c])) return false;
    }
    levels->midtonesCount = 3;
    return true;
  }
  if (!readMidtone(value, &levels->midtones[0])) return false;
  levels->midtones[1] = levels->midtones[2] = levels->midtones[0];
  levels->midtonesCount = 1;
  return true;
}

// The levels of one line by the second reading, or false when the reader must refuse it: a
// "black" and a "white" once each, and at most once a "maxval" (an integer from 1 to 65535) and
// a "midtones".
bool modelLine(const ModelLine& line, FileLevels* levels) {
  if (line.text.size() > kMaxLevelsLine) return false;
  JsonValue value;
  if (!JsonReading::read(line.text, kMaxLevelsDepth, &value)) return false;
  if (value.kind != JsonValue::Kind::object) return false;
  const char* const kept[4] = {"black", "white", "maxval", "midtones"};
  int named[4] = {};
  for (const std::string& name : value.names) {
    for (int m = 0; m < 4; ++m) named[m] += name == kept[m] ? 1 : 0;
  }
  if (named[0] != 1 || named[1] != 1 || named[2] > 1 || named[3] > 1) return false;
  *levels = FileLevels{};
  levels->line = line.number;
  if (const JsonValue* maxval = value.member("maxval")) {
    std::uint64_t v = 0;
    if (!maxval->isPlainInteger(kMaxMaxval, &v) || v < 1) return false;
    levels->maxval = static_cast<std::uint32_t>(v);
  }
  if (const JsonValue* midtones = value.member("midtones")) {
    if (!readMidtones(*midtones, levels)) return false;
  }
  return readLevel(value.member("black"), levels->black, &levels->blackCount) &&
         readLevel(value.member("white"), levels->white, &levels->whiteCount);
}

// What the file's rules give image number: line N of levels for image N, blank lines not
// counted, a file of one such line for every image; the first line is read (and must be sound)
// whatever the image.
ModelLevels modelImage(const std::vector<ModelLine>& lines, int image) {
  ModelLevels model;
  if (lines.empty()) {
    model.fault = true;
    return model;
  }
  const std::size_t index =
      lines.size() == 1 || image == 1 ? 0 : static_cast<std::size_t>(image - 1);
  if (!modelLine(lines[0], &model.levels)) {
    model.fault = true;
    model.faultLine = lines[0].number;
    return model;
  }
  if (index >= lines.size()) {
    model.fault = true;
    return model;
  }
  if (!modelLine(lines[index], &model.levels)) {
    model.fault = true;
    model.faultLine = lines[index].number;
  }
  return model;
}

std::vector<ModelLine> splitLevelLines(const std::uint8_t* data, std::size_t size) {
  std::vector<ModelLine> lines;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::uint64_t number = 0;
  for (std::size_t start = 0; start < bytes.size();) {
    const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
    const std::string_view text = bytes.substr(start, end - start);
    ++number;
    if (text.size() > kMaxLevelsLine || !isBlankLine(text)) lines.push_back({number, text});
    start = end + 1;
  }
  return lines;
}

// The line a fault's message names ("..., line N: ..."), or 0.
std::uint64_t lineOfFault(const std::string& message) {
  const std::size_t at = message.find("', line ");
  if (at == std::string::npos) return 0;
  return std::strtoull(message.c_str() + at + 8, nullptr, 10);
}

void checkAgainstModel(const ModelLevels& model, const FileLevels* levels,
                       const std::string& fault) {
  if (model.fault != (levels == nullptr)) {
    throw std::logic_error(model.fault ? "the reader accepted a line the second reading refuses"
                                       : "the reader refused a line the second reading accepts");
  }
  if (model.fault) {
    if (lineOfFault(fault) != model.faultLine) throw std::logic_error("a fault named another line");
    return;
  }
  const FileLevels& want = model.levels;
  if (levels->line != want.line || levels->blackCount != want.blackCount ||
      levels->whiteCount != want.whiteCount || levels->maxval != want.maxval ||
      levels->midtonesCount != want.midtonesCount) {
    throw std::logic_error("the reader gave another line or kind of levels");
  }
  for (int c = 0; c < 3; ++c) {
    if (levels->black[c] != want.black[c] || levels->white[c] != want.white[c] ||
        (want.midtonesCount > 0 && levels->midtones[c] != want.midtones[c])) {
      throw std::logic_error("the reader gave other levels than the second reading");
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
  const std::vector<ModelLine> lines = splitLevelLines(bytes, length);
  // A stream over no bytes is refused; a lone newline is the same empty file of levels.
  static char newline[] = "\n";
  std::FILE* stream = length > 0 ? fmemopen(const_cast<std::uint8_t*>(bytes), length, "r")
                                 : fmemopen(newline, 1, "r");
  if (stream == nullptr) std::abort();
  int image = 1;
  try {
    LevelsFile file;
    // The first line is read, and checked, as the file is opened.
    try {
      openLevelsStream(stream, "fuzz.jsonl", &file);
    } catch (const RunEnded& e) {
      checkAgainstModel(modelImage(lines, 1), nullptr, e.what());
      return 0;
    }
    std::uint64_t lastLine = 0;
    for (; image <= images; ++image) {
      FileLevels levels;
      try {
        levels = levelsOfImage(&file, image);
      } catch (const RunEnded& e) {
        checkAgainstModel(modelImage(lines, image), nullptr, e.what());
        return 0;
      }
      checkAgainstModel(modelImage(lines, image), &levels, "");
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
          (levels.blackCount == 1 && levels.whiteCount == 1 && levels.midtonesCount != 3) ||
          (perchannel && colour);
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
    throw std::logic_error("a fault where none was looked for");
  }
  return 0;
}
