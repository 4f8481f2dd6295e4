// The whole-run benchmark: times tonestretch against the floor of its job on the same files,
// in one run, and prints the ratios and the peak resident memory.
//
//   whole_run TONESTRETCH GENERATE_IMAGE WORKDIR [WIDTH HEIGHT [RUNS]]
//
// The floor of a run is what it cannot avoid: reading the input twice and writing the output
// once, measured as `cat in > /dev/null; cat in > out`. Each case is run RUNS times (default 5),
// alternating with its floor, and the medians are compared.

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Measurement {
  double seconds = 0;
  long peakKilobytes = 0;
};

// Runs a shell command, returning its wall time and the peak resident memory of the largest
// process it waited for (for a pipeline, the shell reports the largest of its children).
Measurement runShell(const std::string& command) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  auto stop = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "whole_run: command failed: %s\n", command.c_str());
    std::exit(1);
  }
  Measurement m;
  m.seconds = std::chrono::duration<double>(stop - start).count();
  m.peakKilobytes = usage.ru_maxrss;
  return m;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

long fileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : 0;
}

struct Case {
  std::string name;
  std::string image;    // generate_image arguments
  std::string options;  // tonestretch options
  bool viaPipe = false;
};

struct Timing {
  double program = 0;
  double floor = 0;
};

// Medians of the program and of its floor, run in turn.
Timing timeCase(const std::string& program, const std::string& input, const Case& c,
                const std::string& out, int runs) {
  std::string run = c.viaPipe ? "cat '" + input + "' | '" + program + "' " + c.options
                              : "'" + program + "' " + c.options + " '" + input + "'";
  run += " > '" + out + "' 2>/dev/null";
  std::string floor = "cat '" + input + "' > /dev/null; cat '" + input + "' > '" + out + "'";
  std::vector<double> programTimes, floorTimes;
  runShell(run);  // warm-up: the file in the page cache, the binary loaded
  for (int i = 0; i < runs; ++i) {
    floorTimes.push_back(runShell(floor).seconds);
    programTimes.push_back(runShell(run).seconds);
  }
  return Timing{median(programTimes), median(floorTimes)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 6 && argc != 7) {
    std::fprintf(stderr,
                 "usage: whole_run TONESTRETCH GENERATE_IMAGE WORKDIR [WIDTH HEIGHT [RUNS]]\n");
    return 2;
  }
  std::string program = argv[1], generator = argv[2], dir = argv[3];
  std::string width = argc >= 6 ? argv[4] : "8000", height = argc >= 6 ? argv[5] : "6000";
  int runs = argc == 7 ? std::max(1, std::atoi(argv[6])) : 5;
  std::string out = dir + "/out.pnm";

  const std::vector<Case> cases = {
      {"raw 8-bit PGM", "pgm raw 8", "", false},
      {"raw 8-bit PPM", "ppm raw 8", "", false},
      {"raw 8-bit PPM -keephues", "ppm raw 8", "-keephues", false},
      {"raw 16-bit PPM", "ppm raw 16", "", false},
      {"plain 8-bit PGM", "pgm plain 8", "", false},
      {"raw 8-bit PPM, piped", "ppm raw 8", "", true},
  };

  std::printf("image %s x %s, median of %d runs; floor = cat in > /dev/null; cat in > out\n\n",
              width.c_str(), height.c_str(), runs);
  std::printf("| case | input MB | tonestretch s | floor s | ratio | MB/s |\n");
  std::printf("|---|---:|---:|---:|---:|---:|\n");
  std::string lastImage;
  std::string input;
  double fileTime = 0;
  for (const Case& c : cases) {
    if (c.image != lastImage) {
      input = dir + "/in-" + std::to_string(&c - cases.data()) + ".pnm";
      runShell("'" + generator + "' " + c.image + " " + width + " " + height + " > '" + input +
               "'");
      lastImage = c.image;
    }
    Timing t = timeCase(program, input, c, out, runs);
    double megabytes = static_cast<double>(fileSize(input)) / 1e6;
    std::printf("| %s | %.0f | %.3f | %.3f | %.2f | %.0f |\n", c.name.c_str(), megabytes, t.program,
                t.floor, t.program / t.floor, megabytes / t.program);
    if (c.name == "raw 8-bit PPM") fileTime = t.program;
    if (c.viaPipe) {
      std::printf("\npipe over file: %.3f s extra = %.2f floors\n", t.program - fileTime,
                  (t.program - fileTime) / t.floor);
    }
    std::fflush(stdout);
  }

  std::printf("\n| peak resident memory | rows | MB |\n|---|---:|---:|\n");
  for (const std::string& rows : {height, std::to_string(std::atol(height.c_str()) * 4)}) {
    std::string tall = dir + "/tall.pnm";
    runShell("'" + generator + "' ppm raw 8 " + width + " " + rows + " > '" + tall + "'");
    for (bool viaPipe : {false, true}) {
      std::string run = viaPipe ? "cat '" + tall + "' | '" + program + "' > /dev/null 2>&1"
                                : "'" + program + "' '" + tall + "' > /dev/null 2>&1";
      Measurement m = runShell(run);
      std::printf("| raw 8-bit PPM%s | %s | %.1f |\n", viaPipe ? ", piped" : "", rows.c_str(),
                  static_cast<double>(m.peakKilobytes) / 1024.0);
    }
    unlink(tall.c_str());
  }
  unlink(out.c_str());
  return 0;
}
