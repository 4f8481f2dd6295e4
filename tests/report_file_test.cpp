// The -report file: the exact JSON line of each kind of record, the record made from a header
// and its ends, and the file itself: emptied at the start, each line there as soon as it is
// written, the error stream shared rather than overwritten, and every failure a message.

#include "app/report_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "library_harness.h"
#include "temp_files.h"

namespace {

// Each test starts from pgmLine, a one-channel raw PGM record of 3 by 2 pixels whose image number
// stays at its default, which the expected lines show as 1, and changes only the fields under
// test. formatReportLine is checked against literal JSON, and reportLineOf is checked through that
// same text. The file tests call openReportFile, writeReportLine and closeReportFile in that order
// and read the file back between calls. runError turns a thrown RunEnded into its message. Each
// file test works in its own temporary directory and removes it at the end.
ReportLine pgmLine() {
  ReportLine line;
  line.format = kRawPgm;
  line.width = 3;
  line.height = 2;
  line.maxval = 255;
  line.pixels = 6;
  line.black[0] = 12;
  line.white[0] = 240;
  line.toBlack[0] = 1;
  line.toWhite[0] = 2;
  return line;
}

TEST(ReportLine, EachRecordGivesItsExactLine) {
  ReportLine huge = pgmLine();
  // Extremes: image and sizes at the int maximum and counts past 32 bits; 2147483647 squared is
  // 4611686014132420609, which needs 62 bits and so is more than a double holds exactly.
  huge.image = 2147483647;
  huge.format = kPlainPbm;
  huge.width = huge.height = 2147483647;
  huge.maxval = 1;
  huge.pixels = 4611686014132420609u;  // beyond 2^32, exact
  huge.black[0] = 4294967295u;
  huge.white[0] = 0;
  huge.toBlack[0] = 4294967296u;
  huge.toWhite[0] = 18446744073709551615u;

  ReportLine untyped = pgmLine();
  // A PAM record without a tuple type still prints the key, as "tupltype":null, while the PNM
  // formats leave it out.
  untyped.format = kPam;

  ReportLine colour = pgmLine();
  colour.image = 7;
  colour.format = kPam;
  colour.tupleType = "RGB_ALPHA";
  colour.maxval = 65535;
  // With three channels each level becomes a JSON array of three values in channel order.
  colour.channels = 3;
  for (int c = 0; c < 3; ++c) {
    colour.black[c] = 10u + static_cast<unsigned>(c);
    colour.white[c] = 60000u + static_cast<unsigned>(c);
    colour.toBlack[c] = 100u * static_cast<unsigned>(c);
    colour.toWhite[c] = 5000000000u + static_cast<unsigned>(c);
  }

  // Smoothed: the raw levels after the applied ones, and no counts.
  ReportLine raw = pgmLine();
  // The format is P6 but channels stays one, so the levels print as plain numbers: the array form
  // follows the channel count, not the format.
  raw.format = kRawPpm;
  raw.hasRawLevels = true;
  raw.rawBlack[0] = 3;
  raw.rawWhite[0] = 250;
  raw.hasCounts = false;
  ReportLine rawColour = colour;
  rawColour.format = kRawPpm;
  rawColour.hasRawLevels = true;
  rawColour.rawBlack[0] = 1, rawColour.rawBlack[1] = 2, rawColour.rawBlack[2] = 3;
  rawColour.rawWhite[0] = 4, rawColour.rawWhite[1] = 5, rawColour.rawWhite[2] = 6;
  rawColour.hasCounts = false;

  ReportLine escaped = untyped;
  escaped.tupleType = "A\"B\\C/\n\t\x01\x7f\xc3\xa9 d";

  // Each case refers to its record rather than holding a copy.
  const struct {
    const ReportLine& line;
    std::string text;
  } cases[] = {
      {pgmLine(),
       R"({"image":1,"format":"P5","width":3,"height":2,"maxval":255,"pixels":6,"black":12,)"
       R"("white":240,"to_black":1,"to_white":2})"},
      {huge,
       R"({"image":2147483647,"format":"P1","width":2147483647,"height":2147483647,"maxval":1,)"
       R"("pixels":4611686014132420609,"black":4294967295,"white":0,"to_black":4294967296,)"
       R"("to_white":18446744073709551615})"},
      {untyped, R"({"image":1,"format":"P7","width":3,"height":2,"maxval":255,"tupltype":null,)"
                R"("pixels":6,"black":12,"white":240,"to_black":1,"to_white":2})"},
      {colour,
       R"({"image":7,"format":"P7","width":3,"height":2,"maxval":65535,"tupltype":"RGB_ALPHA",)"
       R"("pixels":6,"black":[10,11,12],"white":[60000,60001,60002],"to_black":[0,100,200],)"
       R"("to_white":[5000000000,5000000001,5000000002]})"},
      {raw, R"({"image":1,"format":"P6","width":3,"height":2,"maxval":255,"pixels":6,"black":12,)"
            R"("white":240,"raw_black":3,"raw_white":250})"},
      {rawColour, R"({"image":7,"format":"P6","width":3,"height":2,"maxval":65535,"pixels":6,)"
                  R"("black":[10,11,12],"white":[60000,60001,60002],"raw_black":[1,2,3],)"
                  R"("raw_white":[4,5,6]})"},
      {escaped, R"({"image":1,"format":"P7","width":3,"height":2,"maxval":255,)"
                R"("tupltype":"A\"B\\C/\n\t\u0001\u007f\u00c3\u00a9 d",)"
                R"("pixels":6,"black":12,"white":240,"to_black":1,"to_white":2})"},
  };
  // The string starts out non-empty, so the checks show that formatReportLine replaces the text
  // rather than appending to it.
  std::string text = "left over";
  for (const auto& c : cases) {
    formatReportLine(c.line, text);
    EXPECT_EQ(text, c.text + "\n");
  }
}

TEST(ReportLine, TheRecordOfAnImageTakesItsHeaderAndEveryChannelsEnds) {
  ImageLevels ends;
  ends.count = 3;
  ends.pixels = 1u << 20;
  for (int c = 0; c < 3; ++c) {
    const auto k = static_cast<std::uint32_t>(c);
    // Going by the expected line, the first two fields become black and white and the last two of
    // LevelsReport become to_black and to_white. Pixels comes from ends.pixels, 1 << 20 = 1048576.
    ends.channel[c] = ChannelLevels{k, 200 + k, LevelsReport{1u << 20, 10 + k, 20 + k}};
  }
  const ImageHeader named{640, 480, 255, kPam, TupleType::rgbAlpha, true};
  ReportLine line = reportLineOf(4, named, ends);
  std::string text;
  formatReportLine(line, text);
  EXPECT_EQ(text,
            R"({"image":4,"format":"P7","width":640,"height":480,"maxval":255,)"
            R"("tupltype":"RGB_ALPHA","pixels":1048576,"black":[0,1,2],"white":[200,201,202],)"
            R"("to_black":[10,11,12],"to_white":[20,21,22]})"
            "\n");

  // With one channel the record uses only channel 0's ends and prints them as plain numbers.
  ends.count = 1;
  // The last header field is false, so a grayscale PAM header yields a null tupleType, printed as
  // "tupltype":null.
  line = reportLineOf(1, ImageHeader{2, 1, 15, kPam, TupleType::grayscale, false}, ends);
  EXPECT_EQ(line.tupleType, nullptr);
  line = reportLineOf(1, ImageHeader{2, 1, 15, kPlainPgm, TupleType::none, false}, ends);
  formatReportLine(line, text);
  EXPECT_EQ(text, R"({"image":1,"format":"P2","width":2,"height":1,"maxval":15,"pixels":1048576,)"
                  R"("black":0,"white":200,"to_black":10,"to_white":20})"
                  "\n");
}

// The message that f ends the run with, or "".
template <typename F>
std::string runError(F f) {
  // Held while f runs; a RunEnded thrown from f gives its message, and a normal return gives "".
  ErrorsThrow errorsThrow;
  try {
    f();
  } catch (const RunEnded& e) {
    return e.what();
  }
  return "";
}

// An old report is left as it is until the first line replaces it, and a new one is made only
// then, so that a run that fails before its first line leaves the file as it was.
TEST(ReportFile, EmptiedOrCreatedOnlyForTheFirstLineAndEachLineThereOnceWritten) {
  const std::string dir = makeTempDir();
  const std::string path = dir + "/r.jsonl";
  // The old content, 5001 bytes, is longer than any new line, so the check after the first write
  // shows truncation rather than an overwrite in place.
  const std::string old = "{" + std::string(5000, 'x');
  writeFile(path, old);
  std::string first, second;
  ReportLine line = pgmLine();
  formatReportLine(line, first);
  {
    ReportFile unused;
    openReportFile((dir + "/new.jsonl").c_str(), &unused);
    closeReportFile(&unused);
    // Opening and closing with no line written leaves no file behind.
    EXPECT_FALSE(std::filesystem::exists(dir + "/new.jsonl"));
    ReportFile file;
    openReportFile(path.c_str(), &file);
    EXPECT_EQ(readFile(path), old);
    writeReportLine(&file, line);
    EXPECT_EQ(readFile(path), first);
    line.image = 2;
    formatReportLine(line, second);
    writeReportLine(&file, line);
    EXPECT_EQ(readFile(path), first + second);
    closeReportFile(&file);
    // Closing resets fd to -1.
    EXPECT_EQ(file.fd, -1);
  }
  // The lines stay in the file after the ReportFile goes out of scope.
  EXPECT_EQ(readFile(path), first + second);
  std::filesystem::remove_all(dir);
}

TEST(ReportFile, TheErrorStreamIsSharedNotEmptiedNorOverwritten) {
  const std::string dir = makeTempDir();
  const std::string log = dir + "/log";
  writeFile(log, "before\n");
  std::string text;
  formatReportLine(pgmLine(), text);
  // Both names reach the same log: the path itself, and /dev/stderr once stderr is redirected.
  for (const std::string& name : {log, std::string("/dev/stderr")}) {
    const int saved = ::dup(STDERR_FILENO);
    FILE* appended = std::fopen(log.c_str(), "a");
    ASSERT_NE(appended, nullptr);
    ::dup2(::fileno(appended), STDERR_FILENO);
    std::fclose(appended);
    {
      ReportFile file;
      openReportFile(name.c_str(), &file);
      ASSERT_EQ(::write(STDERR_FILENO, "message\n", 8), 8);
      writeReportLine(&file, pgmLine());
      ASSERT_EQ(::write(STDERR_FILENO, "after\n", 6), 6);
      closeReportFile(&file);
    }
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    // "before" survives and the report line sits between the two direct writes, so the report
    // neither truncated the shared file nor wrote at a stale offset.
    EXPECT_EQ(readFile(log), "before\nmessage\n" + text + "after\n") << name;
    // Resets the log for the next name.
    writeFile(log, "before\n");
  }
  std::filesystem::remove_all(dir);
}

TEST(ReportFile, FailuresNameTheFile) {
  const std::string dir = makeTempDir();
  const struct {
    std::string name;
    std::string message;
  } cases[] = {
      {dir + "/none/r.jsonl",
       "cannot open the report file '" + dir + "/none/r.jsonl': No such file or directory"},
      {dir, "cannot open the report file '" + dir + "': Is a directory"},
      {"/dev/full", "cannot write the report file '/dev/full': No space left on device"},
  };
  for (const auto& c : cases) {
    // Both calls run inside runError, so the expected message is whichever failure ends the run.
    EXPECT_EQ(runError([&] {
                ReportFile file;
                openReportFile(c.name.c_str(), &file);
                writeReportLine(&file, pgmLine());
              }),
              c.message);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
