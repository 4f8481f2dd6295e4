// Files that the fuzz targets keep in memory from one input to the next (memfds), for the runs
// that read or write a file by its descriptor or by a path through /proc/self/fd.
#pragma once

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

// A new file in memory, open for reading and writing.
inline int keptFile(const char* name) {
  const int fd = ::memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) std::abort();
  return fd;
}

// The path that opens the file of fd again.
inline std::string pathOfFile(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

inline std::string contentsOf(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) std::abort();
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  if (!bytes.empty() && ::pread(fd, bytes.data(), bytes.size(), 0) != info.st_size) std::abort();
  return bytes;
}

inline void replaceContents(int fd, std::string_view bytes) {
  if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) std::abort();
  if (!bytes.empty() &&
      ::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    std::abort();
  }
}
