// The other image tools of the whole-run benchmark: finding them, their recipes, timing them in
// turn with tonestretch and the tables of the results.

#include "peers.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "shell.h"

namespace {

// printPeers lists the found tools in this order, whatever order findPeers found them in.
const char* const kTools[] = {"ImageMagick", "GraphicsMagick", "libvips", "ffmpeg", "Pillow"};

// Pillow's closest recipe: autocontrast cuts 2 % and 1 % of the histogram off the ends;
// preserve_tone counts the histogram of the ITU-R 601 luma and maps every channel by the one
// table, as tonestretch's default does.
constexpr const char* kPillowScript =
    "import sys\n"
    "from PIL import Image, ImageOps\n"
    "with Image.open(sys.argv[1]) as image:\n"
    "    ImageOps.autocontrast(image, cutoff=(2, 1), preserve_tone=True).save(sys.argv[2])\n";

// Standard error is discarded, so only the first line the command prints to standard output is
// kept and checked for the mark.
std::string versionLine(const std::string& command) {
  return firstLine(capture(command + " 2>/dev/null"));
}

// The first of the binaries called by these names (paths or names looked up in $PATH) whose
// version text holds mark, with that text; an empty path when none does.
Peer findBinary(const std::string& tool, const std::vector<std::string>& names,
                const std::string& versionArgument, const std::string& mark) {
  // Names are tried in order and the first that passes wins, so for ImageMagick "magick" is taken
  // before either convert.
  for (const std::string& name : names) {
    // A name with a slash is used as a path as it stands; a bare name is looked up in $PATH, and
    // an empty result means not found.
    std::string path = name.find('/') == std::string::npos ? findInPath(name) : name;
    // Missing, non-executable or script candidates are passed over without running them.
    if (path.empty() || access(path.c_str(), X_OK) != 0 || isScript(path)) continue;
    std::string version = versionLine(quote(path) + " " + versionArgument);
    // A binary of this name whose version line lacks mark is passed over, and the next name is
    // tried.
    if (version.find(mark) == std::string::npos) continue;
    if (version.rfind("Version: ", 0) == 0) version = version.substr(9);
    version = version.substr(0, version.find(" http"));
    version = version.substr(0, version.find(" Copyright"));
    return {tool, path, version};
  }
  // An empty path is how findPeers tells a tool was not found.
  return {tool, "", ""};
}

Peer findPillow(const std::string& dir) {
  // The python3 in $PATH is tried first, then /usr/bin/python3.
  for (const std::string& python : {findInPath("python3"), std::string("/usr/bin/python3")}) {
    if (python.empty() || access(python.c_str(), X_OK) != 0) continue;
    // The one-liner prints Pillow's version and Python's with one space between; the import fails,
    // and the output is empty, where PIL.ImageOps cannot be imported.
    std::string version = versionLine(
        quote(python) +
        " -c 'import platform, PIL.ImageOps; print(PIL.__version__, platform.python_version())'");
    if (version.empty()) continue;
    // The script is written into dir only once a working interpreter is found; peerCommand runs it
    // from there.
    std::ofstream(dir + "/autocontrast.py") << kPillowScript;
    // The line is split at its first space: "A B" becomes "Pillow A, python B".
    return {"Pillow", python,
            "Pillow " + version.substr(0, version.find(' ')) + ", python " +
                version.substr(version.find(' ') + 1)};
  }
  return {"Pillow", "", ""};
}

// The command of a tool's recipe on one image. libvips has no single operation for it: the
// levels are `vips percent` of the brightness (for colour, the weighted sum that tonestretch
// uses, by `vips recomb`, cut to the sample type), and `vips maplut` applies tonestretch's
// integer map between them, written by awk as a one-row plain PGM.
std::string peerCommand(const Peer& peer, const std::string& in, const std::string& out,
                        const std::string& dir, bool color, bool wide) {
  const std::string p = quote(peer.path);
  if (peer.tool == "ImageMagick") {
    return p + " " + quote(in) + " -contrast-stretch 2%x1% " + quote(out);
  }
  if (peer.tool == "GraphicsMagick") {
    return p + " convert " + quote(in) + " -set histogram-threshold 1.5 -normalize " + quote(out);
  }
  if (peer.tool == "ffmpeg") {
    return p + " -v error -i " + quote(in) + " -vf normalize=independence=0 -frames:v 1 -y " +
           quote(out);
  }
  if (peer.tool == "Pillow") {
    return p + " " + quote(dir + "/autocontrast.py") + " " + quote(in) + " " + quote(out);
  }
  // Any tool not matched above gets the libvips script, run as one shell command under set -e so a
  // failing step ends it; intermediates go under dir/vips-scratch.
  std::string t = quote(dir + "/vips-scratch");
  std::string s = "set -e; mkdir -p " + t + "; ";
  std::string levels = quote(in);
  if (color) {
    // A 3 by 1 matrix for recomb, turning the three channels into one band of their weighted sum.
    s += "printf '3 1\\n0.2989 0.5866 0.1145\\n' > " + t + "/luma.mat; ";
    s += p + " recomb " + quote(in) + " " + t + "/yf.v " + t + "/luma.mat; ";
    // The sum is cast to ushort for 16-bit images and uchar for 8-bit ones, so the levels are
    // found in the input's sample range.
    s += p + " cast " + t + "/yf.v " + t + "/y.v " + (wide ? "ushort" : "uchar") + "; ";
    levels = t + "/y.v";
  }
  // b and w are shell variables holding the 2 % and 99 % levels of the brightness.
  s += "b=$(" + p + " percent " + levels + " 2); w=$(" + p + " percent " + levels + " 99); ";
  // awk writes one P2 row of m + 1 entries: 0 below b, m from w on, and between them (int(m/2) +
  // (i - b) m) / (w - b) truncated and capped at m; for m = 255, b = 50, w = 200, i = 125 that is
  // (127 + 19125) / 150 = 128.3, so 128.
  s += "awk -v m=" + std::string(wide ? "65535" : "255") +
       " -v b=$b -v w=$w 'BEGIN { printf \"P2\\n%d 1\\n%d\\n\", m + 1, m; "
       "for (i = 0; i <= m; i++) { v = i < b ? 0 : i >= w ? m : "
       "int((int(m / 2) + (i - b) * m) / (w - b)); printf \"%d\\n\", (v > m ? m : v) } }' > " +
       t + "/lut.pgm; ";
  // maplut looks each input sample up in that one table, so every channel goes through the same
  // map.
  s += p + " maplut " + quote(in) + " " + quote(out) + " " + t + "/lut.pgm; ";
  return s + "rm -rf " + t;
}

// The recipe in readable form for the printed list; for ImageMagick it names the binary as found,
// magick or convert.
std::string peerRecipe(const Peer& peer) {
  const std::string& tool = peer.tool;
  if (tool == "ImageMagick") {
    return peer.path.substr(peer.path.rfind('/') + 1) + " IN -contrast-stretch 2%x1% OUT";
  }
  if (tool == "GraphicsMagick") return "gm convert IN -set histogram-threshold 1.5 -normalize OUT";
  if (tool == "ffmpeg") {
    return "ffmpeg -v error -i IN -vf normalize=independence=0 -frames:v 1 -y OUT (normalize "
           "takes RGB only: a grey image is converted to RGB and back)";
  }
  if (tool == "Pillow") {
    return "ImageOps.autocontrast(Image.open(IN), cutoff=(2, 1), preserve_tone=True).save(OUT)";
  }
  return "for colour, vips recomb IN Yf.v luma.mat (0.2989 0.5866 0.1145) and vips cast Yf.v Y.v "
         "uchar|ushort, for grey Y = IN; b=$(vips percent Y 2) w=$(vips percent Y 99); awk writes "
         "LUT.pgm, maxval+1 entries: 0 below b, maxval from w, (maxval/2 + (i-b) maxval)/(w-b) "
         "between; vips maplut IN OUT LUT.pgm";
}

}  // namespace

// Every tool is searched for even when earlier ones are missing; findPillow also writes its script
// into dir.
Peers findPeers(const std::string& dir) {
  std::vector<Peer> all = {
      findBinary("ImageMagick", {"magick", "/usr/bin/convert", "convert"}, "-version",
                 "ImageMagick"),
      findBinary("GraphicsMagick", {"gm"}, "version", "GraphicsMagick"),
      findBinary("libvips", {"vips"}, "--version", "vips"),
      findBinary("ffmpeg", {"ffmpeg"}, "-version", "ffmpeg version"),
      findPillow(dir),
  };
  Peers peers;
  for (const Peer& peer : all) {
    if (!peer.path.empty()) {
      peers.found.push_back(peer);
    } else if (peer.tool == "Pillow") {
      peers.missing.push_back("Pillow (not installed: no python3 here imports PIL)");
    } else {
      peers.missing.push_back(peer.tool + " (not installed)");
    }
  }
  return peers;
}

PeerImage timePeers(const std::string& program, const Peers& peers, const std::string& name,
                    double minSpeedup, const std::string& input, const std::string& extension,
                    bool color, bool wide, const std::string& dir, int runs) {
  // rows[0] is tonestretch and rows[k] matches commands[k] after it; printPeers relies on row 0
  // being tonestretch.
  PeerImage image{name, minSpeedup, {}};
  const std::string errors = dir + "/peer.err", out = dir + "/peer-out" + extension;
  // tonestretch writes to standard output, redirected into the same file the other tools write.
  std::vector<std::string> commands = {quote(program) + " " + quote(input) + " > " + quote(out)};
  image.rows.push_back({"tonestretch", "", 0, 0, 0});
  for (const Peer& peer : peers.found) {
    commands.push_back(peerCommand(peer, input, out, dir, color, wide));
    image.rows.push_back({peer.tool, "", 0, 0, 0});
  }
  const std::string inputHeader = headerOf(input);
  // An untimed first pass checks each command: a non-zero exit skips it with the last line of its
  // error output, and an output whose header differs from the input's skips it too.
  for (std::size_t k = 0; k < commands.size(); ++k) {
    // The output is removed before each run so a file left by an earlier command cannot pass the
    // header check.
    unlink(out.c_str());
    if (!runShell("{ " + commands[k] + "; } > /dev/null 2> " + quote(errors)).ok) {
      std::string reason = lastLineOf(errors);
      image.rows[k].skipped = "fails: " + (reason.empty() ? "non-zero status" : reason);
    } else if (std::string header = headerOf(out); header != inputHeader) {
      image.rows[k].skipped = "writes " + header + ", not the input's " + inputHeader;
    }
  }
  std::vector<std::vector<double>> seconds(commands.size()), cpu(commands.size());
  // Each run times every command once in turn, rather than all runs of one command before the
  // next.
  for (int i = 0; i < runs; ++i) {
    for (std::size_t k = 0; k < commands.size(); ++k) {
      PeerRow& row = image.rows[k];
      if (!row.skipped.empty()) continue;
      unlink(out.c_str());
      Measurement m = runShell("{ " + commands[k] + "; } > /dev/null 2>&1");
      if (!m.ok) {
        // A later failure skips the whole row, so its earlier times are never used.
        row.skipped = "failed on a later run";
        continue;
      }
      seconds[k].push_back(m.seconds);
      cpu[k].push_back(m.cpuSeconds);
      // Memory is the largest peak over the runs, while times below are medians.
      row.peakKilobytes = std::max(row.peakKilobytes, m.peakKilobytes);
    }
  }
  for (std::size_t k = 0; k < commands.size(); ++k) {
    if (!image.rows[k].skipped.empty()) continue;
    image.rows[k].seconds = median(seconds[k]);
    image.rows[k].cpuSeconds = median(cpu[k]);
  }
  unlink(out.c_str());
  unlink(errors.c_str());
  return image;
}

void printPeers(const Peers& peers, const std::vector<PeerImage>& images, int runs) {
  std::printf(
      "\nOther tools: the same image files, each tool's closest recipe for a 2 %% black, "
      "1 %% white stretch written back as the same format; median of %d runs in turn with "
      "tonestretch after a first that checks it; CPU = user + system time of all its processes; "
      "peak = its largest process.\n",
      runs);
  for (const char* tool : kTools) {
    for (const Peer& peer : peers.found) {
      if (peer.tool != tool) continue;
      std::printf("- %s: %s (%s); recipe: `%s`\n", tool, peer.version.c_str(), peer.path.c_str(),
                  peerRecipe(peer).c_str());
    }
  }
  for (const std::string& missing : peers.missing) std::printf("skipped: %s\n", missing.c_str());
  for (const PeerImage& image : images) {
    for (const PeerRow& row : image.rows) {
      if (row.skipped.empty()) continue;
      std::printf("skipped: %s on %s: %s\n", row.tool.c_str(), image.name.c_str(),
                  row.skipped.c_str());
    }
  }
  // The tool list and skips print even with no images; the tables only with at least one.
  if (images.empty()) return;
  std::printf("\n| image | tool | wall s | CPU s | peak MB | wall / tonestretch |\n");
  std::printf("|---|---|---:|---:|---:|---:|\n");
  for (const PeerImage& image : images) {
    // own is 0 when tonestretch was skipped, and the ratio column then prints 0.0 instead of
    // dividing.
    const double own = image.rows[0].skipped.empty() ? image.rows[0].seconds : 0;
    for (const PeerRow& row : image.rows) {
      if (!row.skipped.empty()) {
        std::printf("| %s | %s | | | | skipped |\n", image.name.c_str(), row.tool.c_str());
        continue;
      }
      std::printf("| %s | %s | %.3f | %.3f | %.1f | %.1f |\n", image.name.c_str(), row.tool.c_str(),
                  row.seconds, row.cpuSeconds, static_cast<double>(row.peakKilobytes) / 1024.0,
                  own > 0 ? row.seconds / own : 0.0);
    }
  }
  std::printf(
      "\n| image | tonestretch s | fastest other tool | its s | speed-up | target | met |\n");
  std::printf("|---|---:|---|---:|---:|---|---|\n");
  for (const PeerImage& image : images) {
    const PeerRow& own = image.rows[0];
    const PeerRow* fastest = nullptr;
    // Starts at 1 to leave out tonestretch; the fastest is the lowest median wall time among tools
    // not skipped.
    for (std::size_t k = 1; k < image.rows.size(); ++k) {
      const PeerRow& row = image.rows[k];
      if (row.skipped.empty() && (fastest == nullptr || row.seconds < fastest->seconds)) {
        fastest = &row;
      }
    }
    char target[32] = "none set";
    // A minSpeedup of 0 or less means no target: "none set" here and "-" in the met column.
    if (image.minSpeedup > 0) std::snprintf(target, sizeof target, ">= %.0fx", image.minSpeedup);
    if (!own.skipped.empty() || fastest == nullptr) {
      std::printf("| %s | | %s | | | %s | not measured |\n", image.name.c_str(),
                  fastest == nullptr ? "none timed" : "", target);
      continue;
    }
    // How many times longer the fastest other tool takes: 0.600 s against tonestretch's 0.150 s
    // gives 4.0x, met for a target of 3.
    const double speedup = fastest->seconds / own.seconds;
    const char* met = image.minSpeedup <= 0 ? "-" : speedup >= image.minSpeedup ? "met" : "unmet";
    std::printf("| %s | %.3f | %s | %.3f | %.1fx | %s | %s |\n", image.name.c_str(), own.seconds,
                fastest->tool.c_str(), fastest->seconds, speedup, target, met);
  }
}
