// The -levels file: numbers and arrays, blank lines, one line for every image, a report read
// back as it stands, and the message of every kind of faulty or hostile file.

#include "app/levels_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/report_file.h"
#include "library_harness.h"
#include "temp_files.h"

namespace {

// What the file at path gives the images 1 to images in turn, each as "LINE:B/W" (a value, or
// r,g,b for an array), or the message the run ends with.
struct Outcome {
  // One entry per image read, in image order, such as "3:4294967295/0"; the list stops at the
  // image whose read ended the run, so the images before a fault keep their entries.
  std::vector<std::string> levels;
  // Empty unless the run ended, and then the message caught from RunEnded.
  std::string error;
};

// values[0] is always read; only a count of 3 adds the other two, so {1,2,3} with count 3 gives
// "1,2,3" and any other count shows the first value alone.
std::string describe(const std::uint32_t* values, int count) {
  std::string text = std::to_string(values[0]);
  if (count == 3) text += "," + std::to_string(values[1]) + "," + std::to_string(values[2]);
  return text;
}

// The ErrorsThrow is alive across the whole try, and the test relies on a fault in opening or in
// any image arriving in the catch as RunEnded with its message.
Outcome readLevels(const std::string& path, int images) {
  Outcome outcome;
  ErrorsThrow errorsThrow;
  try {
    LevelsFile file;
    openLevelsFile(path.c_str(), &file);
    // Images are numbered from 1, and each call asks the same opened file, so image N reads
    // through line N of levels.
    for (int image = 1; image <= images; ++image) {
      const FileLevels levels = levelsOfImage(&file, image);
      outcome.levels.push_back(std::to_string(levels.line) + ":" +
                               describe(levels.black, levels.blackCount) + "/" +
                               describe(levels.white, levels.whiteCount));
    }
  } catch (const RunEnded& e) {
    outcome.error = e.what();
  }
  return outcome;
}

// Each TempDir makes its own directory and removes it with all it holds on destruction. file()
// always writes the same name "levels", so each call replaces the last case's bytes and returns
// the same path, which is the path the expected messages name.
struct TempDir {
  std::string path = makeTempDir();
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string file(const std::string& bytes) const {
    writeFile(path + "/levels", bytes);
    return path + "/levels";
  }
};

using Levels = std::vector<std::string>;

TEST(LevelsFile, NumbersAndArraysLineByLineBlankLinesLeftOut) {
  TempDir dir;
  const struct {
    std::string bytes;
    int images;
    Levels levels;
  } cases[] = {
      // One line serves every image; a number is every channel's.
      {R"({"black":12,"white":240})", 4, {"1:12/240", "1:12/240", "1:12/240", "1:12/240"}},
      {"\n \t\r\n"
       R"({"white":0,"black":4294967295})"
       "\n\n",
       2,
       {"3:4294967295/0", "3:4294967295/0"}},
      // Image N takes line N, blank lines not counted (but numbered); the file may have more.
      {"{\"black\":[1,2,3],\"white\":200}\r\n\n  \n{\"black\":0,\"white\":[4294967295,0,7]}\n"
       "{\"black\":5,\"white\":6}",
       3,
       {"1:1,2,3/200", "4:0/4294967295,0,7", "5:5/6"}},
      {"{\"black\":1,\"white\":2}\n{\"black\":3,\"white\":4}\n{}\n", 2, {"1:1/2", "2:3/4"}},
      // Other members are ignored, whatever they hold, nested "black" and "white" included.
      {R"({"x":-1.5e300,"y":[null,true,"black",99999999999999999999999],)"
       R"("z":{"black":"no","white":[]},"black" : 0 , "white":[ 1 , 2 , 3 ],"w":"\u00e9"})",
       1,
       {"1:0/1,2,3"}},
      {"{\"black\":1,\"white\":2,\"deep\":" + std::string(31, '[') + std::string(31, ']') + "}",
       1,
       {"1:1/2"}},
      {"{\"black\":1,\"white\":2}" + std::string(kMaxLevelsLine - 22, ' ') + "\n", 1, {"1:1/2"}},
  };
  // Every case must read without error and give exactly the listed entries. The byte text is cut
  // to 60 characters because some cases are nearly kMaxLevelsLine bytes long.
  for (const auto& c : cases) {
    const Outcome outcome = readLevels(dir.file(c.bytes), c.images);
    EXPECT_EQ(outcome.error, "") << c.bytes.substr(0, 60);
    EXPECT_EQ(outcome.levels, c.levels) << c.bytes.substr(0, 60);
  }
}

// A line written by the report writer must read back as the same levels, with three channels as
// arrays and one channel as plain numbers.
TEST(LevelsFile, AReportIsReadBackAsItStands) {
  TempDir dir;
  const std::string path = dir.path + "/r.jsonl";
  {
    // The report lives only inside the braces, so it is closed before readLevels opens the same
    // path below.
    ReportFile report;
    openReportFile(path.c_str(), &report);
    ReportLine line;
    line.format = kPam;
    line.maxval = 65535;
    line.tupleType = "RGB";
    line.channels = 3;
    // With c running 0 to 2, black is 0,1,2 and white is 65533,65534,65535, so the top value is
    // the maxval itself.
    for (int c = 0; c < 3; ++c) {
      line.black[c] = static_cast<std::uint32_t>(c);
      line.white[c] = 65533u + static_cast<std::uint32_t>(c);
    }
    // Even with raw levels set, the line reads back as the black and white given here.
    line.hasRawLevels = true;
    writeReportLine(&report, line);
    // Reset to a default line, so the second line carries only image 2, a one-channel format and
    // the levels 7 and 9, read back as "2:7/9".
    line = ReportLine{};
    line.image = 2;
    line.format = kRawPgm;
    line.maxval = 255;
    line.black[0] = 7;
    line.white[0] = 9;
    writeReportLine(&report, line);
  }
  // Two images take the two report lines in turn, one line each.
  const Outcome outcome = readLevels(path, 2);
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.levels, (Levels{"1:0,1,2/65533,65534,65535", "2:7/9"}));
}

TEST(LevelsFile, FaultyAndHostileFilesEndWithTheFileAndTheLine) {
  TempDir dir;
  // The prefix of every message that names a line; a case's message is appended to it unless the
  // case starts with '!'.
  const std::string bad = "the levels file '" + dir.path + "/levels', ";
  const std::string badBlack =
      "\"black\" is neither an integer from 0 to 4294967295 nor an array of three";
  const std::string good = R"({"black":1,"white":2})";
  const std::string badMaxval = "\"maxval\" is not an integer from 1 to 65535";
  const struct {
    std::string bytes;
    int images;
    std::string message;  // after "the levels file 'PATH', " or, from "!", in full
  } cases[] = {
      {"", 1, "!the levels file '" + dir.path + "/levels' has no line of levels"},
      {"\n \n\t\r\n", 1, "!the levels file '" + dir.path + "/levels' has no line of levels"},
      {good + "\n" + good + "\n\n", 3,
       "!the levels file '" + dir.path + "/levels' has 2 lines of levels, and none for image 3"},
      {R"({"black":1})", 1, "line 1: no \"white\""},
      {"\n\n"
       R"({"white":1})",
       1, "line 3: no \"black\""},
      {good + "\n\n" + R"({"black":1})", 2, "line 3: no \"white\""},
      {"{}", 1, "line 1: no \"black\""},
      {"[1,2]", 1, "line 1: not a JSON object"},
      {"5", 1, "line 1: not a JSON object"},
      {"\"black\"", 1, "line 1: not a JSON object"},
      {"null", 1, "line 1: not a JSON object"},
      {R"({"black":1,"white":2)", 1, "line 1: not valid JSON (at byte 21)"},
      {good + "x", 1, "line 1: not valid JSON (at byte 22)"},
      {good + "{}", 1, "line 1: not valid JSON (at byte 22)"},
      {R"({'black':1,'white':2})", 1, "line 1: not valid JSON (at byte 2)"},
      {"{\"black\":1,\"white\":2,\"s\":\"\xff\"}", 1, "line 1: not valid JSON (at byte 27)"},
      {std::string("{\"black\":1,\0\"white\":2}", 23), 1, "line 1: not valid JSON (at byte 12)"},
      // The parser takes a zero byte for the end of its input: what follows must not be lost.
      {good + std::string(1, '\0') + "garbage", 1, "line 1: not valid JSON (at byte 22)"},
      {good + "\n" + good + " \t" + std::string(1, '\0'), 2, "line 2: not valid JSON (at byte 24)"},
      {std::string(1, '\0'), 1, "line 1: not valid JSON (at byte 1)"},
      {R"({"black":1,"white":1e400})", 1, "line 1: not valid JSON (at byte 24)"},
      {R"({"black":-1,"white":2})", 1, "line 1: " + badBlack},
      {R"({"black":-0,"white":2})", 1, "line 1: " + badBlack},
      {R"({"black":1.0,"white":2})", 1, "line 1: " + badBlack},
      {R"({"black":1e3,"white":2})", 1, "line 1: " + badBlack},
      {R"({"black":4294967296,"white":2})", 1, "line 1: " + badBlack},
      {R"({"black":99999999999999999999999,"white":2})", 1, "line 1: " + badBlack},
      {R"({"black":"12","white":2})", 1, "line 1: " + badBlack},
      {R"({"black":null,"white":2})", 1, "line 1: " + badBlack},
      {R"({"black":true,"white":2})", 1, "line 1: " + badBlack},
      {R"({"black":{},"white":2})", 1, "line 1: " + badBlack},
      {R"({"black":[1,2],"white":2})", 1, "line 1: " + badBlack},
      {R"({"black":[],"white":2})", 1, "line 1: " + badBlack},
      {R"({"black":[1,2,3,4],"white":2})", 1, "line 1: " + badBlack},
      {R"({"black":[[1,2,3]],"white":2})", 1, "line 1: " + badBlack},
      {R"({"black":[1,-2,3],"white":2})", 1, "line 1: " + badBlack},
      {R"({"black":[1,2.5,3],"white":2})", 1, "line 1: " + badBlack},
      {R"({"black":[1,{},3],"white":2})", 1, "line 1: " + badBlack},
      {R"({"black":1,"white":[1,2,4294967296]})", 1,
       "line 1: \"white\" is neither an integer from 0 to 4294967295 nor an array of three"},
      {R"({"black":1,"black":2,"white":3})", 1, "line 1: \"black\" given twice"},
      // The maxval the levels were measured at is one that an image can have.
      {R"({"black":1,"white":2,"maxval":0})", 1, "line 1: " + badMaxval},
      {"\n"
       R"({"black":1,"white":2,"maxval":65536})",
       1, "line 2: " + badMaxval},
      {R"({"maxval":-255,"black":1,"white":2})", 1, "line 1: " + badMaxval},
      {R"({"black":1,"white":2,"maxval":255.0})", 1, "line 1: " + badMaxval},
      {R"({"black":1,"white":2,"maxval":"255"})", 1, "line 1: " + badMaxval},
      {R"({"black":1,"white":2,"maxval":null})", 1, "line 1: " + badMaxval},
      {R"({"black":1,"white":2,"maxval":[255,255,255]})", 1, "line 1: " + badMaxval},
      {good + "\n"
              R"({"black":1,"white":2,"maxval":{}})",
       2, "line 2: " + badMaxval},
      {R"({"maxval":255,"black":1,"white":2,"maxval":255})", 1, "line 1: \"maxval\" given twice"},
      {R"({"white":[1,2,3],"black":2,"white":3})", 1, "line 1: \"white\" given twice"},
      {"{\"black\":1,\"white\":2,\"deep\":" + std::string(32, '[') + std::string(32, ']') + "}", 1,
       "line 1: nested deeper than 32 levels"},
      {std::string(60000, '['), 1, "line 1: not a JSON object"},
      {"{\"a\":" + std::string(60000, '['), 1, "line 1: nested deeper than 32 levels"},
      {std::string(kMaxLevelsLine + 1, ' '), 1, "line 1: longer than 65536 bytes"},
      {good + "\n" + std::string(10 << 20, '7'), 2, "line 2: longer than 65536 bytes"},
  };
  // A leading '!' marks a message checked whole, for faults of the file as a whole rather than of
  // one line.
  for (const auto& c : cases) {
    const Outcome outcome = readLevels(dir.file(c.bytes), c.images);
    const std::string want = c.message[0] == '!' ? c.message.substr(1) : bad + c.message;
    EXPECT_EQ(outcome.error, want) << c.bytes.substr(0, 60);
  }
  // A faulty line after those the images ask for is never read.
  EXPECT_EQ(readLevels(dir.file(good + "\n" + std::string(10 << 20, '7')), 1).levels,
            Levels{"1:1/2"});
  // The third line "{" is not valid JSON but is never reached, since only two images ask for
  // levels.
  EXPECT_EQ(readLevels(dir.file(good + "\n" + good + "\n{"), 2).levels, (Levels{"1:1/2", "2:1/2"}));
}

// Levels measured at one maxval are scaled to the image's, rounded to the nearest and capped at
// the largest level; a line without "maxval", or with the image's, is taken as it stands.
TEST(LevelsFile, LevelsOfAnotherMaxvalAreScaledToTheImages) {
  // Each case gives one line, the maxval of the image it is applied to, whether scaling is
  // expected, and the levels after it.
  TempDir dir;
  const struct {
    std::string line;
    Sample maxval;
    bool scaled;
    std::string levels;  // as "B/W", or r,g,b for an array
  } cases[] = {
      {R"({"black":100,"white":139,"maxval":255})", 65535, true, "25700/35723"},
      {R"({"black":25700,"white":35723,"maxval":65535})", 255, true, "100/139"},
      // 1 * 255 / 2 = 127.5 rounds up; 3 * 2 / 4 = 1.5 too, and 1 * 2 / 4 = 0.5.
      {R"({"black":1,"white":2,"maxval":2})", 255, true, "128/255"},
      {R"({"black":[1,3,4],"white":[2,0,5],"maxval":4})", 2, true, "1,2,2/1,0,3"},
      {R"({"black":4294967295,"white":4294967295,"maxval":1})", 65535, true,
       "4294967295/4294967295"},
      {R"({"black":4294967295,"white":70000,"maxval":65535})", 1, true, "65537/1"},
      {R"({"black":100,"white":139,"maxval":255})", 255, false, "100/139"},
      {R"({"black":100,"white":139})", 65535, false, "100/139"},
  };
  // readLevels first checks that the line itself reads without error; the file is then opened
  // again by hand, because Outcome holds only text and scaleLevelsToMaxval needs the FileLevels.
  for (const auto& c : cases) {
    const Outcome outcome = readLevels(dir.file(c.line), 1);
    ASSERT_EQ(outcome.error, "") << c.line;
    ErrorsThrow errorsThrow;
    LevelsFile file;
    openLevelsFile(dir.file(c.line).c_str(), &file);
    FileLevels levels = levelsOfImage(&file, 1);
    // The return value tells whether the levels were scaled. For example, black 100 measured at
    // 255 becomes 100 * 65535 / 255 = 25700 at 65535. White 4294967295 from maxval 65535 to 1
    // gives exactly 65537, since 65535 * 65537 = 4294967295.
    EXPECT_EQ(scaleLevelsToMaxval(&levels, c.maxval), c.scaled) << c.line;
    EXPECT_EQ(
        describe(levels.black, levels.blackCount) + "/" + describe(levels.white, levels.whiteCount),
        c.levels)
        << c.line << " at maxval " << c.maxval;
  }
}

// Each message ends with the system's text for the error. A directory opens, but the read fails,
// so its message says "cannot read" rather than "cannot open".
TEST(LevelsFile, AFileThatCannotBeReadIsNamed) {
  TempDir dir;
  EXPECT_EQ(readLevels(dir.path + "/none", 1).error,
            "cannot open the levels file '" + dir.path + "/none': No such file or directory");
  EXPECT_EQ(readLevels(dir.path, 1).error,
            "cannot read the levels file '" + dir.path + "': Is a directory");
  // An endless file is refused at its first line's limit, not read whole.
  EXPECT_EQ(readLevels("/dev/zero", 1).error,
            "the levels file '/dev/zero', line 1: longer than 65536 bytes");
}

TEST(LevelsFile, AnArrayOfThreeNeedsPerchannelAndAColourImage) {
  TempDir dir;
  const std::string path = dir.file(
      "{\"black\":1,\"white\":2}\n{\"black\":[1,2,3],\"white\":2}\n"
      "\n{\"black\":1,\"white\":[1,2,3]}\n");
  const struct {
    bool perchannel, colour;
    std::string message[3];  // for images 1 to 3
  } cases[] = {
      {false,
       false,
       {"", "line 2: \"black\" is an array of three, which needs -perchannel (image 2)",
        "line 4: \"white\" is an array of three, which needs -perchannel (image 3)"}},
      {true,
       false,
       {"",
        "line 2: \"black\" is an array of three, which needs a colour image, and image 2 is grey",
        "line 4: \"white\" is an array of three, which needs a colour image, and image 3 is grey"}},
      {false,
       true,
       {"", "line 2: \"black\" is an array of three, which needs -perchannel (image 2)",
        "line 4: \"white\" is an array of three, which needs -perchannel (image 3)"}},
      {true, true, {"", "", ""}},
  };
  // A fresh file is opened for each combination of -perchannel and colour, as each pass reads
  // images 1 to 3 through it again.
  for (const auto& c : cases) {
    ErrorsThrow errorsThrow;
    LevelsFile file;
    openLevelsFile(path.c_str(), &file);
    for (int image = 1; image <= 3; ++image) {
      // Reading the array lines does not end the run; only checkLevelsFitImage refuses them, given
      // the image's options.
      const FileLevels levels = levelsOfImage(&file, image);
      std::string message;
      try {
        // An array needs both -perchannel and a colour image. Without -perchannel the -perchannel
        // message is given whether the image is colour or not, so only the grey image with
        // -perchannel gets the colour message.
        checkLevelsFitImage(file, levels, image, c.perchannel, c.colour);
      } catch (const RunEnded& e) {
        message = e.what();
      }
      const std::string& want = c.message[image - 1];
      // An empty expectation means the check must not throw; otherwise the message starts with the
      // file's prefix and ends with the image's number.
      EXPECT_EQ(message, want.empty() ? "" : "the levels file '" + path + "', " + want);
    }
  }
}

}  // namespace
