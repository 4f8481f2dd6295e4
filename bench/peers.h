// The other image tools that the whole-run benchmark times on some of its images: each one's
// closest recipe for tonestretch's default stretch (2 % of the pixels black, 1 % white), timed
// in turn with tonestretch on the same file, and the table of their times.
#pragma once

#include <string>
#include <vector>

struct Peer {
  std::string tool;     // "ImageMagick", "GraphicsMagick", "libvips", "ffmpeg", "Pillow"
  std::string path;     // the executable run (for Pillow, the python3 that imports it)
  std::string version;  // as the tool prints it
};

struct Peers {
  std::vector<Peer> found;
  std::vector<std::string> missing;  // "ffmpeg (not installed)", one a tool not found
};

// The tools that are installed, each found by its own version text; Pillow's recipe is written
// to dir as a script.
Peers findPeers(const std::string& dir);

// One tool's figures on one image: timed, or skipped with the reason.
struct PeerRow {
  std::string tool;
  std::string skipped;  // why the tool was not timed on this image; "" when it was
  double seconds = 0, cpuSeconds = 0;
  long peakKilobytes = 0;
};

struct PeerImage {
  std::string name;       // the case's name, as "raw 8-bit PPM"
  double minSpeedup = 0;  // target: tonestretch at least this many times the fastest peer; 0: none
  std::vector<PeerRow> rows;  // tonestretch first, then the tools in the order found
};

// Times tonestretch and each tool on the image input RUNS times in turn, after a first run of
// each that checks it: a tool that fails there, or writes another kind of image than the input,
// is skipped on this image with the reason (its last line of error output, or the header it
// wrote); a tool never ends the benchmark.
PeerImage timePeers(const std::string& program, const Peers& peers, const std::string& name,
                    double minSpeedup, const std::string& input, const std::string& extension,
                    bool color, bool wide, const std::string& dir, int runs);

// Prints the tools and their recipes, what was skipped, the table of times and that of
// tonestretch's speed-up over the fastest tool of each image.
void printPeers(const Peers& peers, const std::vector<PeerImage>& images, int runs);
