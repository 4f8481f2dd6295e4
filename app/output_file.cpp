// The -output file, replaced only once the run is complete.

#include "app/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "image/image.h"

namespace {

// The temporary file to remove when the process ends before the file is renamed, or nullptr. A
// signal handler reads it, so it is set once and cleared only after the rename.
const char* volatile gUnfinished = nullptr;

constexpr int kEndingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM};

void removeUnfinished() {
  if (const char* path = gUnfinished) ::unlink(path);
}

// Removes the temporary file, then ends the process by the signal as it would have ended.
void endBySignal(int signal) {
  removeUnfinished();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Removes the temporary file whichever way the run ends: a fault (through exit) or a signal
// that ends the process. A signal the program was started with ignored stays ignored.
void removeWhenEnded() {
  std::atexit(removeUnfinished);
  for (int signal : kEndingSignals) {
    struct sigaction previous {};
    if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = endBySignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
}

// Returns the permissions of a new file: 0666 less the umask.
mode_t newFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

void openOutputFile(const char* name, OutputFile* file) {
  file->name = name;
  const char* slash = std::strrchr(name, '/');
  std::string dir;
  {
    AllocationName allocating("the name of the output file");
    file->shownName = tessQuoteName(name);
    dir = slash == nullptr ? "." : slash == name ? "/" : std::string(name, slash);
    file->temporary = dir + "/." + (slash == nullptr ? name : slash + 1) + ".XXXXXX";
  }
  struct stat existing;
  if (::stat(name, &existing) == 0 && S_ISDIR(existing.st_mode)) {
    tessError("cannot write the output file %s: %s", file->shownName.c_str(),
              std::strerror(EISDIR));
  }
  // The handlers are in place, and the ending signals held back, before the file exists: a
  // signal that comes while the file is being made then waits until the handler knows its name,
  // instead of ending the process with the file left behind.
  removeWhenEnded();
  sigset_t ending, previous;
  sigemptyset(&ending);
  for (int signal : kEndingSignals) sigaddset(&ending, signal);
  ::pthread_sigmask(SIG_BLOCK, &ending, &previous);
  file->fd = ::mkostemp(file->temporary.data(), O_CLOEXEC);
  const int error = errno;
  if (file->fd >= 0) gUnfinished = file->temporary.c_str();
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (file->fd < 0) {
    tessError("cannot create a temporary file for the output file %s in %s: %s",
              file->shownName.c_str(), tessQuoteName(dir.c_str()).c_str(), std::strerror(error));
  }
  if (::dup2(file->fd, STDOUT_FILENO) < 0) {
    tessError("cannot write the output file %s: %s", file->shownName.c_str(), std::strerror(errno));
  }
}

void commitOutputFile(OutputFile* file) {
  struct stat replaced;
  const mode_t mode = ::stat(file->name, &replaced) == 0 && S_ISREG(replaced.st_mode)
                          ? replaced.st_mode & 07777
                          : newFileMode();
  if (::fchmod(file->fd, mode) != 0) {
    tessError("cannot give the output file %s its permissions: %s", file->shownName.c_str(),
              std::strerror(errno));
  }
  const int fd = file->fd;
  file->fd = -1;
  if (::close(fd) != 0 && errno != EINTR) {
    tessError("cannot write the output file %s: %s", file->shownName.c_str(), std::strerror(errno));
  }
  if (::rename(file->temporary.c_str(), file->name) != 0) {
    tessError("cannot write the output file %s: %s", file->shownName.c_str(), std::strerror(errno));
  }
  gUnfinished = nullptr;
}
