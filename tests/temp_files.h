// Files and directories for tests.
#pragma once

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}

// The directories that makeTempDir made in this process, removed with all they hold when it
// ends; not when a process forked from it ends (a death test's child), which still shares them.
struct TempDirs {
  pid_t owner = ::getpid();
  std::vector<std::string> paths;
  ~TempDirs() {
    if (::getpid() != owner) return;
    for (const std::string& path : paths)
      ::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
};

inline TempDirs& madeTempDirs() {
  static TempDirs dirs;
  return dirs;
}

// A fresh temporary directory for one test's files, removed when the test's process ends.
inline std::string makeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string path =
      std::string(base != nullptr && *base ? base : "/tmp") + "/tonestretch-test-XXXXXX";
  if (::mkdtemp(path.data()) == nullptr) std::abort();
  madeTempDirs().paths.push_back(path);
  return path;
}

// The names in a directory, but . and ..
inline std::vector<std::string> listDirectory(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(path.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  return names;
}
