// Runs the tonestretch binary as a child process and collects what it did.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// Runs the program with args. outputPath, when given, receives standard output instead of the
// collected string (for /dev/full and the like). env entries "NAME=value" are added.
inline RunResult runProgram(const std::vector<std::string>& args, const std::string& input,
                            InputVia via, const std::string& outputPath = "",
                            const std::vector<std::string>& env = {}) {
  static const std::string dir = makeTempDir();
  static int counter = 0;
  std::string stem = dir + "/run" + std::to_string(counter++);
  std::string inPath = stem + ".in", outPath = outputPath.empty() ? stem + ".out" : outputPath,
              errPath = stem + ".err";
  if (via == InputVia::file) writeFile(inPath, input);

  int feed[2] = {-1, -1};
  if (via == InputVia::pipe && ::pipe(feed) != 0) std::abort();
  pid_t pid = ::fork();
  if (pid == 0) {
    int in = via == InputVia::pipe   ? feed[0]
             : via == InputVia::file ? ::open(inPath.c_str(), O_RDONLY)
                                     : ::open("/dev/null", O_RDONLY);
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (feed[1] >= 0) ::close(feed[1]);
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    static std::string program = TONESTRETCH_BINARY;
    argv.push_back(program.data());
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  if (via == InputVia::pipe) {
    ::close(feed[0]);
    // The program may stop reading early (after an error): do not die of a closed pipe.
    void (*previous)(int) = ::signal(SIGPIPE, SIG_IGN);
    std::size_t done = 0;
    while (done < input.size()) {
      ssize_t put = ::write(feed[1], input.data() + done, input.size() - done);
      if (put <= 0) break;
      done += static_cast<std::size_t>(put);
    }
    ::close(feed[1]);
    ::signal(SIGPIPE, previous);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  RunResult result;
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else {
    result.signal = WTERMSIG(status);
  }
  if (outputPath.empty()) result.out = readFile(outPath);
  result.err = readFile(errPath);
  return result;
}
