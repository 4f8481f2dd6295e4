// Runs the tonestretch binary as a child process and collects what it did.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "temp_files.h"

struct RunResult {
  int status = -1;  // exit status, or -1 when a signal ended the process
  int signal = 0;   // the signal that ended it
  std::string out;  // standard output
  std::string err;  // the error stream
};

enum class InputVia {
  pipe,  // standard input is a pipe fed with the input bytes
  file,  // standard input is redirected from a file holding them
  none,  // standard input is /dev/null; the input is named in the arguments
};

// The command that runs the program: the binary, after the words of $TONESTRETCH_WRAPPER when
// it is set (CI runs the command-line tests under "valgrind --error-exitcode=99 -q" this way).
inline const char* readWrapper() {
  const char* wrapper = std::getenv("TONESTRETCH_WRAPPER");
  return wrapper != nullptr && *wrapper != '\0' ? wrapper : nullptr;
}

// Under a wrapper a run costs a second or more, so tables of many runs take every fifth case
// there; without one every case runs.
inline bool isSkippedUnderWrapper(std::size_t caseNumber) {
  constexpr std::size_t kWrappedStride = 5;
  return readWrapper() != nullptr && caseNumber % kWrappedStride != 0;
}

// The arguments args followed by more.
inline std::vector<std::string> with(std::vector<std::string> args,
                                     const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

inline std::vector<std::string> buildCommand(const std::vector<std::string>& args, bool wrapped) {
  std::vector<std::string> command;
  if (const char* wrapper = wrapped ? readWrapper() : nullptr) {
    std::istringstream words(wrapper);
    for (std::string word; words >> word;) command.push_back(word);
  }
  command.push_back(TONESTRETCH_BINARY);
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

// Starts command (its first word found on the PATH) on the given descriptors (-1 leaves that
// one closed) and returns its process id. env entries "NAME=value" are added; with ignoreSigpipe
// it starts with SIGPIPE ignored, as a shell that ignores it would leave it. Descriptors other
// than 0, 1 and 2 are closed in the child.
inline pid_t startCommand(std::vector<std::string> command, int in, int out, int err,
                          const std::vector<std::string>& env = {}, bool ignoreSigpipe = false) {
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  // Moved above the standard descriptors first, so that dup2 never overwrites one still needed.
  int fds[3] = {in, out, err};
  for (int& fd : fds) {
    if (fd >= 0) fd = ::fcntl(fd, F_DUPFD, 10);
  }
  for (int target = 0; target < 3; ++target) {
    if (fds[target] >= 0) {
      ::dup2(fds[target], target);
    } else {
      ::close(target);
    }
  }
  for (int fd = 3; fd < 1024; ++fd) ::close(fd);
  for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
  ::signal(SIGPIPE, ignoreSigpipe ? SIG_IGN : SIG_DFL);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

// startCommand of the program with args. wrapped = false runs it without the wrapper, for
// environments that the wrapper itself cannot start in.
inline pid_t startProgram(const std::vector<std::string>& args, int in, int out, int err,
                          const std::vector<std::string>& env = {}, bool ignoreSigpipe = false,
                          bool wrapped = true) {
  return startCommand(buildCommand(args, wrapped), in, out, err, env, ignoreSigpipe);
}

// How a program ended, from the status that waitpid gave for it.
inline RunResult resultOfStatus(int status) {
  RunResult result;
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else {
    result.signal = WTERMSIG(status);
  }
  return result;
}

// Waits for the program and records how it ended.
inline RunResult waitProgram(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return resultOfStatus(status);
}

// Writes all of bytes to fd, then closes it. The reader may stop early (after an error): a
// closed pipe ends the writing instead of the test.
inline void feedAndClose(int fd, const std::string& bytes) {
  void (*previous)(int) = ::signal(SIGPIPE, SIG_IGN);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
  ::close(fd);
  ::signal(SIGPIPE, previous);
}

// Runs the program with args. outputPath, when given, receives standard output instead of the
// collected string (for /dev/full and the like). env entries "NAME=value" are added.
inline RunResult runProgram(const std::vector<std::string>& args, const std::string& input,
                            InputVia via, const std::string& outputPath = "",
                            const std::vector<std::string>& env = {}, bool wrapped = true) {
  static const std::string dir = makeTempDir();
  static int counter = 0;
  std::string stem = dir + "/run" + std::to_string(counter++);
  std::string inPath = stem + ".in", outPath = outputPath.empty() ? stem + ".out" : outputPath,
              errPath = stem + ".err";
  if (via == InputVia::file) writeFile(inPath, input);

  int feed[2] = {-1, -1};
  if (via == InputVia::pipe && ::pipe(feed) != 0) std::abort();
  int in = via == InputVia::pipe   ? feed[0]
           : via == InputVia::file ? ::open(inPath.c_str(), O_RDONLY)
                                   : ::open("/dev/null", O_RDONLY);
  int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = startProgram(args, in, out, err, env, false, wrapped);
  ::close(in);
  ::close(out);
  ::close(err);
  if (via == InputVia::pipe) feedAndClose(feed[1], input);
  RunResult result = waitProgram(pid);
  if (outputPath.empty()) result.out = readFile(outPath);
  result.err = readFile(errPath);
  return result;
}
