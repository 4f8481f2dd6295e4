// The whole-run benchmark: times tonestretch against the floor of its job on the same files, in
// one run, for every format; times the general-purpose tools that do a percentile stretch on
// some of the same files; and prints the ratios, the targets and the peak resident memory.
//
//   whole_run [--huge] [--no-peers] TONESTRETCH GENERATE_IMAGE WORKDIR [WIDTH HEIGHT [RUNS]]
//
// The floor of a run is what it cannot avoid: reading the input twice and writing the output
// once, measured as `cat in > /dev/null; cat in > out`. Each image is made just before its cases
// and removed after them. Its cases are run RUNS times (default 5) in turn with the floor, and
// the medians are compared. --huge adds a 65536 x 65536 raw PBM (512 MB, and as much again for
// the output); --no-peers leaves the other tools out.

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Measurement {
  bool ok = false;  // the command exited with status 0
  double seconds = 0;
  double cpuSeconds = 0;  // user and system time of the command and every process it waited for
  long peakKilobytes = 0;
};

// Runs a shell command, returning its wall time, its CPU time and the peak resident memory of
// the largest process it waited for (the rusage of the shell includes that of its children).
Measurement runShell(const std::string& command) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  Measurement m;
  if (pid < 0) return m;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return m;
  auto stop = std::chrono::steady_clock::now();
  auto toSeconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  m.seconds = std::chrono::duration<double>(stop - start).count();
  m.cpuSeconds = toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
  m.peakKilobytes = usage.ru_maxrss;
  return m;
}

// Runs a command that the benchmark cannot go on without.
Measurement mustRun(const std::string& command) {
  Measurement m = runShell(command);
  if (!m.ok) {
    std::fprintf(stderr, "whole_run: command failed: %s\n", command.c_str());
    std::exit(1);
  }
  return m;
}

// The standard output of a shell command, empty if it cannot be started.
std::string capture(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  pclose(pipe);
  return text;
}

std::string firstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

std::string quote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

long fileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : 0;
}

double megabytes(long bytes) {
  return static_cast<double>(bytes) / 1e6;
}

// The first executable called name in $PATH, or "" if there is none.
std::string findInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// Whether a file starts with "#!": the image tools are binaries, and a script of the same name
// is something else standing in for them.
bool isScript(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char start[2] = {};
  file.read(start, 2);
  return file && start[0] == '#' && start[1] == '!';
}

// The magic number, width, height and maxval of a PGM or PPM file, comments skipped, as
// "P6 8000x6000 255"; "unreadable" when the header cannot be read.
std::string headerOf(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<std::string> fields;
  std::string field;
  char c;
  while (fields.size() < 4 && file.get(c)) {
    if (c == '#' && field.empty()) {
      while (file.get(c) && c != '\n') {
      }
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!field.empty()) fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  if (fields.size() < 4) return "unreadable";
  return fields[0] + " " + fields[1] + "x" + fields[2] + " " + fields[3];
}

// What a case needs of the binary beyond the formats every build reads.
enum class Needs { kNothing, kPerchannel, kPam };

struct Case {
  std::string name;
  std::string options;  // tonestretch options
  bool viaPipe = false;
  double maxRatio = 0;    // target: at most this many floors; 0 when none is set
  double maxOfFirst = 0;  // target: at most this many times the time of the image's first case
  Needs needs = Needs::kNothing;
};

// A pipe may cost at most this many floors over the same file.
constexpr double kMaxPipeExtraFloors = 0.5;
// Peak resident memory stays under this many megabytes (of 2^20 bytes).
constexpr double kMaxPeakMegabytes = 8.0;
// Peak resident memory at four times the height may exceed that at the height by this much.
constexpr double kPeakGrowthSlackMegabytes = 0.5;

struct Image {
  std::string generator;  // generate_image arguments before the size
  std::string extension;  // of the input and output files: the peers go by it
  std::vector<Case> cases;
  bool peers = false;         // the other tools are timed on this image too
  std::string width, height;  // empty: the run's size
};

struct Features {
  bool perchannel = false;
  bool pam = false;
};

// Asks the binary what it can do: -perchannel when its help lists it, PAM when it stretches a
// tiny RGB_ALPHA image with status 0.
Features probe(const std::string& program, const std::string& dir) {
  Features f;
  f.perchannel = capture(quote(program) + " -help 2>&1").find("-perchannel") != std::string::npos;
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

struct Peer {
  std::string tool;
  std::string path;
  std::string version;
};

// The general-purpose tools that are installed, each found by its own version text.
std::vector<Peer> findPeers() {
  std::vector<Peer> peers;
  std::vector<std::string> magicks = {findInPath("magick"), "/usr/bin/convert",
                                      findInPath("convert")};
  for (const std::string& path : magicks) {
    if (path.empty() || access(path.c_str(), X_OK) != 0 || isScript(path)) continue;
    std::string version = firstLine(capture(quote(path) + " -version 2>/dev/null"));
    if (version.find("ImageMagick") == std::string::npos) continue;
    if (version.rfind("Version: ", 0) == 0) version = version.substr(9);
    version = version.substr(0, version.find(" http"));
    peers.push_back({"ImageMagick", path, version});
    break;
  }
  std::string gm = findInPath("gm");
  if (!gm.empty() && !isScript(gm)) {
    std::string version = firstLine(capture(quote(gm) + " version 2>/dev/null"));
    if (version.find("GraphicsMagick") != std::string::npos) {
      peers.push_back({"GraphicsMagick", gm, version.substr(0, version.find(" http"))});
    }
  }
  std::string vips = findInPath("vips");
  if (!vips.empty() && !isScript(vips)) {
    std::string version = firstLine(capture(quote(vips) + " --version 2>/dev/null"));
    if (version.rfind("vips", 0) == 0) peers.push_back({"libvips", vips, version});
  }
  return peers;
}

// The closest recipe of each tool for a 2 % black, 1 % white percentile stretch written back
// as the same PNM. libvips has no single operation for it: the levels are `vips percent` of
// the brightness (for colour, the weighted sum that tonestretch uses, by `vips recomb`, cut to
// the sample type), and `vips maplut` applies tonestretch's integer map between them, written
// by awk as a one-row plain PGM.
std::string peerCommand(const Peer& peer, const std::string& in, const std::string& out,
                        const std::string& scratch, bool color, bool wide) {
  if (peer.tool == "ImageMagick") {
    return quote(peer.path) + " " + quote(in) + " -contrast-stretch 2%x1% " + quote(out);
  }
  if (peer.tool == "GraphicsMagick") {
    return quote(peer.path) + " convert " + quote(in) +
           " -set histogram-threshold 1.5 -normalize " + quote(out);
  }
  std::string v = quote(peer.path), t = quote(scratch);
  std::string s = "set -e; mkdir -p " + t + "; ";
  std::string levels = quote(in);
  if (color) {
    s += "printf '3 1\\n0.2989 0.5866 0.1145\\n' > " + t + "/luma.mat; ";
    s += v + " recomb " + quote(in) + " " + t + "/yf.v " + t + "/luma.mat; ";
    s += v + " cast " + t + "/yf.v " + t + "/y.v " + (wide ? "ushort" : "uchar") + "; ";
    levels = t + "/y.v";
  }
  s += "b=$(" + v + " percent " + levels + " 2); w=$(" + v + " percent " + levels + " 99); ";
  s += "awk -v m=" + std::string(wide ? "65535" : "255") +
       " -v b=$b -v w=$w 'BEGIN { printf \"P2\\n%d 1\\n%d\\n\", m + 1, m; "
       "for (i = 0; i <= m; i++) { v = i < b ? 0 : i >= w ? m : "
       "int((int(m / 2) + (i - b) * m) / (w - b)); printf \"%d\\n\", (v > m ? m : v) } }' > " +
       t + "/lut.pgm; ";
  s += v + " maplut " + quote(in) + " " + quote(out) + " " + t + "/lut.pgm; ";
  s += "rm -rf " + t;
  return s;
}

std::string peerRecipe(const Peer& peer) {
  const std::string& tool = peer.tool;
  if (tool == "ImageMagick") {
    return peer.path.substr(peer.path.rfind('/') + 1) + " IN -contrast-stretch 2%x1% OUT";
  }
  if (tool == "GraphicsMagick") return "gm convert IN -set histogram-threshold 1.5 -normalize OUT";
  return "for colour, vips recomb IN Yf.v luma.mat (0.2989 0.5866 0.1145) and vips cast Yf.v Y.v "
         "uchar|ushort, for grey Y = IN; b=$(vips percent Y 2) w=$(vips percent Y 99); awk writes "
         "LUT.pgm, maxval+1 entries: 0 below b, maxval from w, (maxval/2 + (i-b) maxval)/(w-b) "
         "between; vips maplut IN OUT LUT.pgm";
}

struct PeerRow {
  std::string image;
  std::string tool;
  bool ok = false;
  std::string failure;
  double seconds = 0, cpuSeconds = 0;
  long peakKilobytes = 0;
  std::string output;  // "same as input" or what the output's header says
};

// Times tonestretch and each peer on one image in turn, RUNS times after a first run that
// checks the command; a tool that fails is reported and left out, never ends the benchmark.
std::vector<PeerRow> timePeers(const std::string& program, const std::vector<Peer>& peers,
                               const std::string& imageName, const std::string& input,
                               const std::string& extension, bool color, bool wide,
                               const std::string& dir, int runs) {
  struct Entry {
    std::string tool, command, out;
    std::vector<double> seconds, cpu;
    long peak = 0;
    bool ok = true;
    std::string failure, output;
  };
  std::vector<Entry> entries;
  auto add = [&](const std::string& tool, const std::string& command, const std::string& out) {
    Entry e;
    e.tool = tool;
    e.command = command;
    e.out = out;
    entries.push_back(e);
  };
  const std::string errors = dir + "/peer.err", out = dir + "/peer-out" + extension;
  add("tonestretch", quote(program) + " " + quote(input) + " > " + quote(out), out);
  for (const Peer& peer : peers) {
    add(peer.tool, peerCommand(peer, input, out, dir + "/peer-scratch", color, wide), out);
  }
  std::string inputHeader = headerOf(input);
  for (Entry& e : entries) {
    Measurement first = runShell("{ " + e.command + "; } 2> " + quote(errors));
    if (!first.ok) {
      std::ifstream file(errors);
      std::string line;
      std::getline(file, line);
      e.ok = false;
      std::replace(line.begin(), line.end(), '|', '/');  // the message goes into a table cell
      e.failure = "failed: " + (line.empty() ? std::string("non-zero status") : line);
    } else {
      std::string header = headerOf(e.out);
      e.output = header == inputHeader ? "same as input" : header;
    }
    unlink(e.out.c_str());
  }
  for (int i = 0; i < runs; ++i) {
    for (Entry& e : entries) {
      if (!e.ok) continue;
      Measurement m = runShell("{ " + e.command + "; } 2> /dev/null");
      if (!m.ok) {
        e.ok = false;
        e.failure = "failed on a later run";
        continue;
      }
      e.seconds.push_back(m.seconds);
      e.cpu.push_back(m.cpuSeconds);
      e.peak = std::max(e.peak, m.peakKilobytes);
      unlink(e.out.c_str());
    }
  }
  unlink(errors.c_str());
  std::vector<PeerRow> rows;
  for (const Entry& e : entries) {
    PeerRow row;
    row.image = imageName;
    row.tool = e.tool;
    row.ok = e.ok;
    row.failure = e.failure;
    row.output = e.output;
    if (e.ok) {
      row.seconds = median(e.seconds);
      row.cpuSeconds = median(e.cpu);
      row.peakKilobytes = e.peak;
    }
    rows.push_back(row);
  }
  return rows;
}

std::string targetText(const Case& c) {
  char text[64];
  if (c.maxRatio > 0) {
    std::snprintf(text, sizeof text, "<= %.1f", c.maxRatio);
  } else if (c.maxOfFirst > 0) {
    std::snprintf(text, sizeof text, "<= %.2f x default", c.maxOfFirst);
  } else if (c.viaPipe) {
    return "extra: next row";
  } else {
    return "none set";
  }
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

}  // namespace

int main(int argc, char** argv) {
  Options o = parseOptions(argc, argv);
  const std::string& program = o.program;
  const std::string out = o.dir + "/out.pnm";

  std::vector<Image> images = {
      {"pbm raw 1", ".pbm", {{"raw PBM", "", false, 1.5}}, false, "", ""},
      {"pbm plain 1", ".pbm", {{"plain PBM", "", false, 2.0}}, false, "", ""},
      {"pgm raw 8", ".pgm", {{"raw 8-bit PGM", "", false, 1.3}}, false, "", ""},
      {"ppm raw 8",
       ".ppm",
       {{"raw 8-bit PPM", "", false, 1.3},
        {"raw 8-bit PPM -keephues", "-keephues", false, 1.5},
        {"raw 8-bit PPM -perchannel", "-perchannel", false, 0, 1.10, Needs::kPerchannel},
        {"raw 8-bit PPM, piped", "", true}},
       true,
       "",
       ""},
      {"pgm raw 16", ".pgm", {{"raw 16-bit PGM", "", false, 1.5}}, true, "", ""},
      {"ppm raw 16", ".ppm", {{"raw 16-bit PPM", "", false, 1.5}}, true, "", ""},
      {"pgm plain 8", ".pgm", {{"plain 8-bit PGM", "", false, 2.0}}, false, "", ""},
      {"ppm plain 8", ".ppm", {{"plain 8-bit PPM", "", false, 2.0}}, false, "", ""},
      {"pgm plain 16", ".pgm", {{"plain 16-bit PGM", "", false, 2.0}}, false, "", ""},
      {"ppm plain 16", ".ppm", {{"plain 16-bit PPM", "", false, 2.0}}, false, "", ""},
      {"pam raw 8", ".pam", {{"raw 8-bit RGBA PAM", "", false, 0, 0, Needs::kPam}}, false, "", ""},
  };
  // The huge PBM runs only when asked for: it needs a gigabyte of disk and minutes.
  images.push_back(
      {"pbm raw 1", ".pbm", {{"raw PBM 65536 x 65536", "", false, 2.0}}, false, "65536", "65536"});

  Features features = probe(program, o.dir);
  std::vector<Peer> peers = o.peers ? findPeers() : std::vector<Peer>{};

  std::printf("%s\n", firstLine(capture(quote(program) + " -version 2>&1")).c_str());
  std::printf("image %s x %s, median of %d runs; floor = cat in > /dev/null; cat in > out\n",
              o.width.c_str(), o.height.c_str(), o.runs);
  std::printf("-perchannel: %s\n", features.perchannel
                                       ? "listed by tonestretch -help, timed"
                                       : "not listed by tonestretch -help, skipped");
  std::printf("RGBA PAM (P7): %s\n\n", features.pam
                                           ? "accepted by tonestretch, timed"
                                           : "refused by tonestretch (non-zero status), skipped");
  std::printf("| case | input MB | tonestretch s | floor s | ratio | target | met | MB/s |\n");
  std::printf("|---|---:|---:|---:|---:|---|---|---:|\n");
  std::fflush(stdout);

  auto supported = [&](const Case& c) {
    return c.needs == Needs::kNothing || (c.needs == Needs::kPerchannel && features.perchannel) ||
           (c.needs == Needs::kPam && features.pam);
  };
  std::vector<PeerRow> peerRows;
  for (std::size_t index = 0; index < images.size(); ++index) {
    const Image& image = images[index];
    const std::string width = image.width.empty() ? o.width : image.width;
    const std::string height = image.height.empty() ? o.height : image.height;
    auto printSkipped = [](const Case& c) {
      std::printf("| %s | | | | | %s | skipped: %s | |\n", c.name.c_str(), targetText(c).c_str(),
                  c.needs == Needs::kPam ? "tonestretch refuses P7" : "no -perchannel");
    };
    std::vector<const Case*> cases;
    for (const Case& c : image.cases) {
      if (supported(c)) cases.push_back(&c);
    }
    if (cases.empty()) {
      for (const Case& c : image.cases) printSkipped(c);
      continue;
    }
    if (!image.width.empty() && !o.huge) {
      std::printf("| %s | %.1f | | | | %s | not run: BENCH_HUGE=1 bench/run runs it | |\n",
                  cases[0]->name.c_str(),
                  static_cast<double>(std::atol(width.c_str())) / 8.0 *
                      static_cast<double>(std::atol(height.c_str())) / 1e6,
                  targetText(*cases[0]).c_str());
      continue;
    }
    if (!image.width.empty()) {
      // The huge image, its output and a margin.
      double need = 2.2 * static_cast<double>(std::atol(width.c_str())) / 8.0 *
                    static_cast<double>(std::atol(height.c_str()));
      if (freeBytes(o.dir) < need) {
        std::printf("| %s | | | | | %s | skipped: %.1f GB of free disk needed | |\n",
                    cases[0]->name.c_str(), targetText(*cases[0]).c_str(), need / 1e9);
        continue;
      }
    }
    std::string input = o.dir + "/in-" + std::to_string(index) + image.extension;
    mustRun(quote(o.generator) + " " + image.generator + " " + width + " " + height + " > " +
            quote(input));
    std::vector<std::string> commands;
    for (const Case* c : cases) {
      std::string run = c->viaPipe
                            ? "cat " + quote(input) + " | " + quote(program) + " " + c->options
                            : quote(program) + " " + c->options + " " + quote(input);
      commands.push_back(run + " > " + quote(out) + " 2>/dev/null");
    }
    std::string floor =
        "cat " + quote(input) + " > /dev/null; cat " + quote(input) + " > " + quote(out);
    // A first run of each, to load the binary and check the command; then the cases of the
    // image in turn with the floor, so that each run of each meets the same load. Every run
    // writes a new output file: the old one is removed before the clock starts, so that no run
    // pays for dropping the pages that an earlier one wrote.
    auto timed = [&](const std::string& command) {
      unlink(out.c_str());
      return mustRun(command).seconds;
    };
    timed(floor);
    for (const std::string& command : commands) timed(command);
    std::vector<double> floorTimes;
    std::vector<std::vector<double>> times(commands.size());
    for (int i = 0; i < o.runs; ++i) {
      floorTimes.push_back(timed(floor));
      for (std::size_t k = 0; k < commands.size(); ++k) times[k].push_back(timed(commands[k]));
    }
    const double mb = megabytes(fileSize(input));
    const double floorTime = median(floorTimes);
    const double firstTime = median(times[0]);
    std::size_t k = 0;  // the timed case that the next supported one is
    for (const Case& c : image.cases) {
      if (!supported(c)) {
        printSkipped(c);
        continue;
      }
      double t = median(times[k]);
      double ratio = t / floorTime;
      std::string target = targetText(c), met = "-";
      if (c.maxRatio > 0) met = ratio <= c.maxRatio ? "yes" : "NO";
      if (c.maxOfFirst > 0) {
        char text[80];
        std::snprintf(text, sizeof text, "%s, %.2f x default",
                      t <= c.maxOfFirst * firstTime ? "yes" : "NO", t / firstTime);
        met = text;
      }
      std::printf("| %s | %.1f | %.3f | %.3f | %.2f | %s | %s | %.0f |\n", c.name.c_str(), mb, t,
                  floorTime, ratio, target.c_str(), met.c_str(), mb / t);
      if (c.viaPipe) {
        // The pipe's cost is the median of the differences between each piped run and the
        // file run of the same round.
        std::vector<double> extra;
        for (int i = 0; i < o.runs; ++i) {
          extra.push_back(times[k][static_cast<std::size_t>(i)] -
                          times[0][static_cast<std::size_t>(i)]);
        }
        double e = median(extra);
        std::printf(
            "| pipe's extra over the file (median of per-run differences) | | %.3f | "
            "%.3f | %.2f | <= %.1f | %s | |\n",
            e, floorTime, e / floorTime, kMaxPipeExtraFloors,
            e / floorTime <= kMaxPipeExtraFloors ? "yes" : "NO");
      }
      ++k;
    }
    std::fflush(stdout);
    if (image.peers && !peers.empty()) {
      bool color = image.generator.rfind("ppm", 0) == 0;
      bool wide = image.generator.find(" 16") != std::string::npos;
      std::vector<PeerRow> rows = timePeers(program, peers, cases[0]->name, input, image.extension,
                                            color, wide, o.dir, o.runs);
      peerRows.insert(peerRows.end(), rows.begin(), rows.end());
    }
    unlink(input.c_str());
    unlink(out.c_str());
  }

  std::printf(
      "\nPeers: the same image files, each tool's closest recipe for a 2 %% black, "
      "1 %% white percentile stretch, median of %d runs after a first that checks it; "
      "CPU = user + system time of all its processes; peak = largest process.\n",
      o.runs);
  if (!o.peers) {
    std::printf("not run (--no-peers)\n");
  } else {
    const char* tools[] = {"ImageMagick", "GraphicsMagick", "libvips"};
    for (const char* tool : tools) {
      auto found =
          std::find_if(peers.begin(), peers.end(), [&](const Peer& p) { return p.tool == tool; });
      if (found == peers.end()) {
        std::printf("- %s: not installed, skipped\n", tool);
      } else {
        std::printf("- %s: %s (%s); recipe: `%s`\n", tool, found->version.c_str(),
                    found->path.c_str(), peerRecipe(*found).c_str());
      }
    }
    if (!peers.empty()) {
      std::printf("\n| image | tool | wall s | CPU s | peak MB | wall / tonestretch | output |\n");
      std::printf("|---|---|---:|---:|---:|---:|---|\n");
      double own = 0;
      for (const PeerRow& row : peerRows) {
        if (row.tool == "tonestretch") own = row.ok ? row.seconds : 0;
        if (!row.ok) {
          std::printf("| %s | %s | | | | | %s |\n", row.image.c_str(), row.tool.c_str(),
                      row.failure.c_str());
          continue;
        }
        std::printf("| %s | %s | %.3f | %.3f | %.1f | %.1f | %s |\n", row.image.c_str(),
                    row.tool.c_str(), row.seconds, row.cpuSeconds,
                    static_cast<double>(row.peakKilobytes) / 1024.0,
                    own > 0 ? row.seconds / own : 0.0, row.output.c_str());
      }
    }
  }

  std::printf("\n| peak resident memory | rows | MB | target | met |\n|---|---:|---:|---|---|\n");
  std::vector<double> peaks;
  for (const std::string& rows : {o.height, std::to_string(std::atol(o.height.c_str()) * 4)}) {
    std::string tall = o.dir + "/tall.ppm";
    mustRun(quote(o.generator) + " ppm raw 8 " + o.width + " " + rows + " > " + quote(tall));
    for (bool viaPipe : {false, true}) {
      std::string run = viaPipe
                            ? "cat " + quote(tall) + " | " + quote(program) + " > /dev/null 2>&1"
                            : quote(program) + " " + quote(tall) + " > /dev/null 2>&1";
      double peak = static_cast<double>(mustRun(run).peakKilobytes) / 1024.0;
      peaks.push_back(peak);
      std::printf("| raw 8-bit PPM%s | %s | %.1f | < %.0f | %s |\n", viaPipe ? ", piped" : "",
                  rows.c_str(), peak, kMaxPeakMegabytes, peak < kMaxPeakMegabytes ? "yes" : "NO");
    }
    unlink(tall.c_str());
  }
  double growth = std::max(peaks[2] - peaks[0], peaks[3] - peaks[1]);
  std::printf(
      "\ngrowth from %s to %ld rows: %+.1f MB (file), %+.1f MB (piped); does not grow "
      "(within %.1f MB): %s\n",
      o.height.c_str(), std::atol(o.height.c_str()) * 4, peaks[2] - peaks[0], peaks[3] - peaks[1],
      kPeakGrowthSlackMegabytes, growth <= kPeakGrowthSlackMegabytes ? "yes" : "NO");
  return 0;
}
