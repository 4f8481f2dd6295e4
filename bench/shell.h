// Running and timing shell commands for the whole-run benchmark, and the small text helpers that
// its tables need.
#pragma once

#include <string>
#include <vector>

struct Measurement {
  bool ok = false;  // the command exited with status 0
  double seconds = 0;
  double cpuSeconds = 0;  // user and system time of the command and every process it waited for
  long peakKilobytes = 0;
};

// Runs a shell command, returning its wall time, its CPU time and the peak resident memory of
// the largest process it waited for (the rusage of the shell includes that of its children).
// The command inherits the environment, TONESTRETCH_KERNELS among it.
Measurement runShell(const std::string& command);

// Runs a command that the benchmark cannot go on without: exits with status 1 when it fails.
Measurement mustRun(const std::string& command);

// The standard output of a shell command, empty if it cannot be started.
std::string capture(const std::string& command);

std::string firstLine(const std::string& text);

// The last line of a file that holds more than blanks, "" if there is none: where a traceback
// or a tool's error ends with its reason.
std::string lastLineOf(const std::string& path);

// A word quoted for the shell.
std::string quote(const std::string& word);

// The median of values, which must not be empty (the upper one of an even count).
double median(std::vector<double> values);

// The first executable called name in $PATH, or "" if there is none.
std::string findInPath(const std::string& name);

// Whether a file starts with "#!": the image tools are binaries, and a script of the same name
// is something else standing in for them.
bool isScript(const std::string& path);

// The magic number, width, height and maxval of a PGM or PPM file, comments skipped, as
// "P6 8000x6000 255"; "unreadable" when the header cannot be read.
std::string headerOf(const std::string& path);
