// Files and directories for tests.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A fresh temporary directory for one test's files.
inline std::string makeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string path =
      std::string(base != nullptr && *base ? base : "/tmp") + "/tonestretch-test-XXXXXX";
  if (::mkdtemp(path.data()) == nullptr) std::abort();
  return path;
}
