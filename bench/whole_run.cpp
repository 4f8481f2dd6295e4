// The whole-run benchmark: times tonestretch against the floor of its job on the same files, in
// one run, for every format; times the other image tools on some of the same files (peers.cpp);
// and prints one table of the medians, the ratios, the targets and the peak resident memory.
//
//   whole_run [--huge] [--no-peers] TONESTRETCH GENERATE_IMAGE WORKDIR [WIDTH HEIGHT [RUNS]]
//
// The floor of a run from a file is what it cannot avoid: reading the input twice and writing
// the output once, measured as `cat in > /dev/null; cat in > out`. The floor of a run from a
// pipe is `cat in | cat > out; cat in > /dev/null`: the bytes through a pipe to the output, and
// read once more. Each image is made just before its cases and removed after them; its cases
// and floors run RUNS times (default 5) in turn, and the medians are compared. The raw images
// are WIDTH x HEIGHT (default 8000 x 6000), the plain ones the size their targets are set at.
// --huge adds a 65536 x 65536 raw PBM (537 MB, and as much again for the output); --no-peers
// leaves the other tools out. Every run inherits the environment: TONESTRETCH_KERNELS caps the
// kernel level of each run of tonestretch, and the level is printed as the kernels choose it.

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kernels/kernels.h"
#include "peers.h"
#include "shell.h"

namespace {

// What a case needs of the binary beyond the formats every build reads.
enum class Needs { kNothing, kPerchannel, kPam, kAutostretch, kSelection };

// What a case's time is divided by to compare it with its target.
enum class Against {
  kFloor,      // the file floor
  kPipeFloor,  // the pipe floor; the case reads its input from a pipe
  kDefault,    // the image's first case, tonestretch without options
};

struct Case {
  std::string name;
  std::string options;  // tonestretch options
  double target = 0;    // at most this many times what it is against; 0 when none is set
  Against against = Against::kFloor;
  Needs needs = Needs::kNothing;
};

struct Image {
  std::string generator;  // generate_image arguments before the size
  std::string extension;  // of the input and output files: the other tools go by it
  std::vector<Case> cases;
  double peerSpeedup = -1;  // the other tools run on it, with this target (0: none); < 0: not
  std::string width = "", height = "";  // empty: the run's size
  bool huge = false;  // run only with --huge, and only with room for it on the disk
  // A raw 8-bit PGM of the image's size is made beside it, for the cases whose options name it
  // as {mask}.
  bool mask = false;
};

// Peak resident memory stays under this many megabytes (of 2^20 bytes).
constexpr double kMaxPeakMegabytes = 8.0;
// Peak resident memory at four times the height may exceed that at the height by this much.
constexpr double kPeakGrowthSlackMegabytes = 0.5;

struct Features {
  bool perchannel = false;
  bool pam = false;
  bool autostretch = false;
  bool selection = false;  // -ignore, -region, -mask, -outrange and -outmaxval
};

// Asks the binary what it can do: -perchannel when its help lists it, PAM when it stretches a
// tiny RGB_ALPHA image with status 0.
Features probe(const std::string& program, const std::string& dir) {
  Features f;
  const std::string help = capture(quote(program) + " -help 2>&1");
  f.perchannel = help.find("-perchannel") != std::string::npos;
  f.autostretch = help.find("-autostretch") != std::string::npos;
  f.selection = help.find("-outmaxval") != std::string::npos;
  std::string pam = dir + "/probe.pam";
  {
    std::ofstream file(pam, std::ios::binary);
    file << "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    file.write("\x10\x20\x30\xff\x80\x90\xa0\x00", 8);
  }
  f.pam = runShell(quote(program) + " " + quote(pam) + " > /dev/null 2>&1").ok;
  unlink(pam.c_str());
  return f;
}

// The level the kernels of a run of tonestretch take in this environment, as the kernels
// library chooses it: the processor's, capped by TONESTRETCH_KERNELS.
void printKernelLevel() {
  const char* asked = std::getenv("TONESTRETCH_KERNELS");
  const char* runs = kernelLevelName(availableKernelLevel());
  std::printf("kernel level: %s (the processor's: %s; ", runs,
              kernelLevelName(processorKernelLevel()));
  if (asked == nullptr) {
    std::printf("TONESTRETCH_KERNELS unset)\n");
  } else if (std::strcmp(asked, runs) == 0) {
    std::printf("TONESTRETCH_KERNELS=%s, passed to every run)\n", asked);
  } else {
    std::printf("TONESTRETCH_KERNELS=%s names no level this processor has: ignored)\n", asked);
  }
}

std::string targetText(const Case& c) {
  if (c.target <= 0) return "none set";
  char text[64];
  const char* of = c.against == Against::kPipeFloor ? " x pipe floor"
                   : c.against == Against::kDefault ? " x default"
                                                    : "";
  std::snprintf(text, sizeof text, "<= %.2f%s", c.target, of);
  return text;
}

void printRow(const std::string& name, const std::string& own, const std::string& floor,
              const std::string& ratio, const std::string& target, const std::string& met) {
  std::printf("| %s | %s | %s | %s | %s | %s |\n", name.c_str(), own.c_str(), floor.c_str(),
              ratio.c_str(), target.c_str(), met.c_str());
}

std::string number(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

struct Options {
  bool huge = false;
  bool peers = true;
  std::string program, generator, dir;
  std::string width = "8000", height = "6000";
  int runs = 5;
};

Options parseOptions(int argc, char** argv) {
  Options o;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--huge") {
      o.huge = true;
    } else if (arg == "--no-peers") {
      o.peers = false;
    } else {
      args.push_back(arg);
    }
  }
  if (args.size() != 3 && args.size() != 5 && args.size() != 6) {
    std::fprintf(stderr,
                 "usage: whole_run [--huge] [--no-peers] TONESTRETCH GENERATE_IMAGE WORKDIR "
                 "[WIDTH HEIGHT [RUNS]]\n");
    std::exit(2);
  }
  o.program = args[0];
  o.generator = args[1];
  o.dir = args[2];
  if (args.size() >= 5) {
    o.width = args[3];
    o.height = args[4];
  }
  if (args.size() == 6) o.runs = std::max(1, std::atoi(args[5].c_str()));
  return o;
}

double freeBytes(const std::string& dir) {
  struct statvfs info {};
  if (statvfs(dir.c_str(), &info) != 0) return 0;
  return static_cast<double>(info.f_bavail) * static_cast<double>(info.f_frsize);
}

// Times the cases of one image that the binary can run, each in turn with the floors, and
// prints their rows of the table; the others are printed as skipped.
void runImage(const Options& o, const Image& image, const Features& features,
              const std::string& input, const std::string& size) {
  const std::string out = o.dir + "/out.pnm", in = quote(input), to = " > " + quote(out);
  auto skipReason = [&](const Case& c) -> std::string {
    if (c.needs == Needs::kPerchannel && !features.perchannel) return "tonestretch lacks it";
    if (c.needs == Needs::kPam && !features.pam) return "tonestretch refuses P7";
    if (c.needs == Needs::kAutostretch && !features.autostretch) return "tonestretch lacks it";
    if (c.needs == Needs::kSelection && !features.selection) return "tonestretch lacks it";
    return "";
  };
  // The commands in the order of a round: the file floor, and the pipe floor just before the
  // first piped case; reference[k] is the command that case k is divided by.
  std::vector<std::string> commands = {"cat " + in + " > /dev/null; cat " + in + to};
  std::vector<std::size_t> caseCommand, reference;
  std::size_t pipeFloor = 0, firstCase = 0;
  for (const Case& c : image.cases) {
    if (!skipReason(c).empty()) {
      caseCommand.push_back(0);
      reference.push_back(0);
      continue;
    }
    std::string options = c.options;
    if (const std::size_t at = options.find("{mask}"); at != std::string::npos) {
      options.replace(at, 6, quote(o.dir + "/mask.pgm"));
    }
    std::string run = quote(o.program) + " " + options + " " + in;
    if (c.against == Against::kPipeFloor) {
      if (pipeFloor == 0) {
        pipeFloor = commands.size();
        commands.push_back("cat " + in + " | cat" + to + "; cat " + in + " > /dev/null");
      }
      run = "cat " + in + " | " + quote(o.program) + " " + options;
    }
    if (firstCase == 0) firstCase = commands.size();
    caseCommand.push_back(commands.size());
    commands.push_back(run + to + " 2>/dev/null");
    reference.push_back(c.against == Against::kPipeFloor ? pipeFloor
                        : c.against == Against::kDefault ? firstCase
                                                         : 0);
  }
  // A first run of each, to load the binary and check the command; then the rounds, so that
  // each run of each meets the same load. Every run writes a new output file: the old one is
  // removed before the clock starts, so that no run pays for dropping the pages of an earlier.
  std::vector<std::vector<double>> times(commands.size());
  for (int i = -1; i < o.runs; ++i) {
    for (std::size_t k = 0; k < commands.size(); ++k) {
      unlink(out.c_str());
      double t = mustRun(commands[k]).seconds;
      if (i >= 0) times[k].push_back(t);
    }
  }
  unlink(out.c_str());
  for (std::size_t i = 0; i < image.cases.size(); ++i) {
    const Case& c = image.cases[i];
    const std::string name = c.name + " " + size, target = targetText(c);
    if (std::string reason = skipReason(c); !reason.empty()) {
      printRow(name, "", "", "", target, "skipped: " + reason);
      continue;
    }
    const double t = median(times[caseCommand[i]]), floor = median(times[reference[i]]);
    const double ratio = t / floor;
    printRow(name, number("%.3f", t), number("%.3f", floor), number("%.3f", ratio), target,
             c.target <= 0       ? "-"
             : ratio <= c.target ? "met"
                                 : "unmet");
  }
  std::fflush(stdout);
}

// The rows of the peak resident memory: a raw 8-bit PPM from a file and from a pipe, at the
// run's height and at four times it.
void printMemory(const Options& o) {
  std::vector<double> peaks;
  const std::string tall = o.dir + "/tall.ppm";
  const std::string taller = std::to_string(std::atol(o.height.c_str()) * 4);
  for (const std::string& rows : {o.height, taller}) {
    mustRun(quote(o.generator) + " ppm raw 8 " + o.width + " " + rows + " > " + quote(tall));
    for (bool viaPipe : {false, true}) {
      std::string run = viaPipe ? "cat " + quote(tall) + " | " + quote(o.program)
                                : quote(o.program) + " " + quote(tall);
      double peak = static_cast<double>(mustRun(run + " > /dev/null 2>&1").peakKilobytes) / 1024;
      peaks.push_back(peak);
      printRow("peak resident memory, raw 8-bit PPM " + o.width + "x" + rows +
                   (viaPipe ? ", piped" : ""),
               number("%.1f MB", peak), "", "", number("< %.0f MB", kMaxPeakMegabytes),
               peak < kMaxPeakMegabytes ? "met" : "unmet");
    }
    unlink(tall.c_str());
  }
  double growth = std::max(peaks[2] - peaks[0], peaks[3] - peaks[1]);
  printRow("growth of the peak from " + o.height + " to " + taller + " rows",
           number("%+.1f MB", growth), "", "", number("<= %.1f MB", kPeakGrowthSlackMegabytes),
           growth <= kPeakGrowthSlackMegabytes ? "met" : "unmet");
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parseOptions(argc, argv);
  constexpr Against kDefault = Against::kDefault, kPipe = Against::kPipeFloor;
  constexpr Needs kSelection = Needs::kSelection;
  const std::vector<Image> images = {
      {.generator = "pbm raw 1", .extension = ".pbm", .cases = {{"raw PBM", "", 1.3}}},
      {.generator = "pgm raw 8",
       .extension = ".pgm",
       .cases = {{"raw 8-bit PGM", "", 1.6}},
       .peerSpeedup = 3},
      {.generator = "ppm raw 8",
       .extension = ".ppm",
       .cases = {{"raw 8-bit PPM", "", 1.6},
                 {"raw 8-bit PPM -keephues", "-keephues", 2.3},
                 {"raw 8-bit PPM -perchannel", "-perchannel", 1.10, kDefault, Needs::kPerchannel},
                 {"raw 8-bit PPM, piped", "", 1.5, kPipe},
                 {"raw 8-bit PPM -autostretch", "-autostretch", 1.05, kDefault,
                  Needs::kAutostretch},
                 {"raw 8-bit PPM -ignore 0", "-ignore 0", 1.15, kDefault, kSelection},
                 {"raw 8-bit PPM -region", "-region 25%,25%,50%,50%", 1.15, kDefault, kSelection},
                 {"raw 8-bit PPM -mask", "-mask {mask}", 1.3, kDefault, kSelection}},
       .peerSpeedup = 3,
       .mask = true},
      {.generator = "pgm raw 16",
       .extension = ".pgm",
       .cases = {{"raw 16-bit PGM", "", 2.0},
                 {"raw 16-bit PGM -autostretch", "-autostretch", 1.05, kDefault,
                  Needs::kAutostretch},
                 {"raw 16-bit PGM -outmaxval 255", "-outmaxval 255", 1.0, kDefault, kSelection}},
       .peerSpeedup = 0},
      {.generator = "ppm raw 16",
       .extension = ".ppm",
       .cases = {{"raw 16-bit PPM", "", 2.0},
                 {"raw 16-bit PPM -outmaxval 255", "-outmaxval 255", 1.0, kDefault, kSelection}},
       .peerSpeedup = 3},
      // 16-bit content as sensors record it, tens of thousands of distinct values.
      {.generator = "pgm raw 16noise",
       .extension = ".pgm",
       .cases = {{"raw 16-bit PGM, noise", "", 1.5}},
       .peerSpeedup = 3},
      {.generator = "ppm raw 16noise",
       .extension = ".ppm",
       .cases = {{"raw 16-bit PPM, noise", "", 1.7}},
       .peerSpeedup = 3},
      {.generator = "pbm plain 1",
       .extension = ".pbm",
       .cases = {{"plain PBM", "", 1.8}},
       .width = "4000",
       .height = "3000"},
      {.generator = "pgm plain 8",
       .extension = ".pgm",
       .cases = {{"plain 8-bit PGM", "", 2.5}},
       .width = "2000",
       .height = "1500"},
      {.generator = "ppm plain 8",
       .extension = ".ppm",
       .cases = {{"plain 8-bit PPM", "", 2.5}},
       .width = "4000",
       .height = "3000"},
      {.generator = "pgm plain 16",
       .extension = ".pgm",
       .cases = {{"plain 16-bit PGM", "", 3.0}},
       .width = "4000",
       .height = "3000"},
      {.generator = "ppm plain 16",
       .extension = ".ppm",
       .cases = {{"plain 16-bit PPM", "", 3.0}},
       .width = "2000",
       .height = "1500"},
      {.generator = "pam raw 8",
       .extension = ".pam",
       .cases = {{"raw 8-bit RGBA PAM", "", 0, Against::kFloor, Needs::kPam}}},
      // It needs a gigabyte of disk and minutes.
      {.generator = "pbm raw 1",
       .extension = ".pbm",
       .cases = {{"raw PBM", "", 2.0}},
       .width = "65536",
       .height = "65536",
       .huge = true},
  };

  const Features features = probe(o.program, o.dir);
  const Peers peers = o.peers ? findPeers(o.dir) : Peers{};
  std::printf("%s\n", firstLine(capture(quote(o.program) + " -version 2>&1")).c_str());
  printKernelLevel();
  std::printf(
      "raw images %s x %s, plain ones at the sizes of their targets; median of %d runs, each "
      "round running every case of an image in turn with its floors\n"
      "floor: cat in > /dev/null; cat in > out   pipe floor: cat in | cat > out; cat in > "
      "/dev/null   the floor column of -perchannel, -autostretch, -ignore, -region, -mask and "
      "-outmaxval: the default run of the same image\n",
      o.width.c_str(), o.height.c_str(), o.runs);
  // What starting the processes costs: at small sizes it is most of every figure.
  std::vector<double> startUp;
  for (int i = 0; i < o.runs; ++i) {
    startUp.push_back(mustRun("cat /dev/null > /dev/null; cat /dev/null > /dev/null").seconds);
  }
  std::printf("the floor of an empty file (starting the processes alone): %.3f s\n\n",
              median(startUp));
  std::printf("| case | tonestretch median s | floor median s | ratio | target | met |\n");
  std::printf("|---|---:|---:|---:|---|---|\n");
  std::fflush(stdout);

  std::vector<PeerImage> peerImages;
  for (std::size_t index = 0; index < images.size(); ++index) {
    const Image& image = images[index];
    const std::string width = image.width.empty() ? o.width : image.width;
    const std::string height = image.height.empty() ? o.height : image.height;
    const std::string size = width + "x" + height;
    const Case& first = image.cases[0];
    if (image.huge) {
      // The image, its output and a margin.
      const double need = 2.2 * std::atof(width.c_str()) / 8 * std::atof(height.c_str());
      if (!o.huge) {
        printRow(first.name + " " + size, "", "", "", targetText(first),
                 "not run: BENCH_HUGE=1 bench/run runs it");
        continue;
      }
      if (freeBytes(o.dir) < need) {
        printRow(first.name + " " + size, "", "", "", targetText(first),
                 number("skipped: %.1f GB of free disk needed", need / 1e9));
        continue;
      }
    }
    const std::string input = o.dir + "/in-" + std::to_string(index) + image.extension;
    mustRun(quote(o.generator) + " " + image.generator + " " + width + " " + height + " > " +
            quote(input));
    const std::string mask = o.dir + "/mask.pgm";
    if (image.mask) {
      mustRun(quote(o.generator) + " pgm raw 8 " + width + " " + height + " > " + quote(mask));
    }
    runImage(o, image, features, input, size);
    if (image.mask) unlink(mask.c_str());
    if (image.peerSpeedup >= 0 && o.peers) {
      const bool color = image.generator.rfind("ppm", 0) == 0;
      const bool wide = image.generator.find(" 16") != std::string::npos;
      peerImages.push_back(timePeers(o.program, peers, first.name, image.peerSpeedup, input,
                                     image.extension, color, wide, o.dir, o.runs));
    }
    unlink(input.c_str());
  }
  printMemory(o);

  if (o.peers) {
    printPeers(peers, peerImages, o.runs);
  } else {
    std::printf("\nOther tools: not run (--no-peers)\n");
  }
  unlink((o.dir + "/autocontrast.py").c_str());
  return 0;
}
