// Running and timing shell commands, and the text helpers of the benchmark's tables.

#include "shell.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

Measurement runShell(const std::string& command) {
  // The clock starts before the fork, so the wall time includes starting the shell and the
  // command.
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails; _exit leaves the parent's stdio buffers and exit handlers
    // alone, and status 127 makes ok false.
    _exit(127);
  }
  Measurement m;
  if (pid < 0) return m;
  int status = 0;
  struct rusage usage {};
  // The rusage of the waited-for shell covers the processes it waited for; if the wait fails, the
  // Measurement stays at ok false and zeros.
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

Measurement mustRun(const std::string& command) {
  Measurement m = runShell(command);
  if (!m.ok) {
    std::fprintf(stderr, "whole_run: command failed: %s\n", command.c_str());
    std::exit(1);
  }
  return m;
}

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

std::string lastLineOf(const std::string& path) {
  std::ifstream file(path);
  std::string line, last;
  while (std::getline(file, line)) {
    if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
  }
  // When no line qualified, last is empty and erasing from npos leaves it empty.
  last.erase(0, last.find_first_not_of(" \t"));
  return last;
}

std::string quote(const std::string& word) {
  std::string quoted = "'";
  // Each quote closes the quoted word, adds an escaped quote and reopens it: it's becomes
  // 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // For {3, 1, 2, 5} the sorted middle index is 2, giving 3.
  return values[values.size() / 2];
}

std::string findInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry, as in "/bin::/usr/bin", stands for the current directory.
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

bool isScript(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char start[2] = {};
  file.read(start, 2);
  return file && start[0] == '#' && start[1] == '!';
}

std::string headerOf(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<std::string> fields;
  std::string field;
  char c;
  while (fields.size() < 4 && file.get(c)) {
    // A '#' starts a comment only between fields and skips to the end of the line; inside a field
    // it is kept.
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
  // A field counts only once a blank follows it, so a file ending right after its maxval is
  // unreadable.
  if (fields.size() < 4) return "unreadable";
  return fields[0] + " " + fields[1] + "x" + fields[2] + " " + fields[3];
}
