// Messages on the error stream and the single way a run ends after a fault.

#include "tessera/message.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "image/image.h"
#include "tessera/output.h"

namespace {

constexpr const char* kProgramName = "tonestretch";
constexpr const char* kUsageHint = "try 'tonestretch -help' for usage";

TessErrorHandler gErrorHandler = nullptr;
bool gQuiet = false;
std::string gContext;  // put before every error message, e.g. "image 3"
const char* gVersion = nullptr;
const char* gUsage = nullptr;
TessMessageHandler gMessageHandler = nullptr;

std::string formatMessage(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return std::string();
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// Writes all of text to fd; returns 0 or the errno of the failed write.
int writeAll(int fd, const std::string& text) {
  const char* bytes = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t put = ::write(fd, bytes, left);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return put < 0 ? errno : EIO;
    bytes += put;
    left -= static_cast<std::size_t>(put);
  }
  return 0;
}

// One write of the whole line, so that messages of processes sharing the error stream do not
// interleave within a line. A failure to write a message cannot be reported anywhere.
void writeLine(const std::string& message) {
  writeAll(STDERR_FILENO, std::string(kProgramName) + ": " + message + "\n");
}

[[noreturn]] void endRun(std::string message, bool withHint) {
  if (!gContext.empty()) message = gContext + ": " + message;
  if (gErrorHandler != nullptr) gErrorHandler(message.c_str());
  flushStandardOutputQuietly();
  writeLine(message);
  if (withHint) writeLine(kUsageHint);
  std::exit(1);
}

// Prints text on standard output and ends the process with status 0, or with status 1 when it
// cannot be written (a full disk, a closed pipe), as any output of the program would.
[[noreturn]] void printAndExit(const std::string& text) {
  int error = writeAll(STDOUT_FILENO, text);
  if (error != 0) tessError("cannot write the output: %s", std::strerror(error));
  std::exit(0);
}

bool isLibraryOption(const char* arg, const char* name) {
  if (arg[0] != '-') return false;
  const char* body = arg[1] == '-' ? arg + 2 : arg + 1;
  return std::strcmp(body, name) == 0;
}

}  // namespace

void tessMessage(const char* format, ...) {
  if (gQuiet) return;
  va_list args;
  va_start(args, format);
  std::string message = formatMessage(format, args);
  va_end(args);
  if (gMessageHandler != nullptr) {
    gMessageHandler(message.c_str());
    return;
  }
  writeLine(message);
}

void tessError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = formatMessage(format, args);
  va_end(args);
  endRun(std::move(message), false);
}

void endWithOptionFault(const std::string& message) {
  endRun(message, true);
}

void tessSetErrorHandler(TessErrorHandler handler) {
  gErrorHandler = handler;
}

void tessSetMessageContext(const char* context) {
  gContext = context != nullptr ? context : "";
}

void tessDescribeProgram(const char* version, const char* usage) {
  gVersion = version;
  gUsage = usage;
}

void tessInit(int* argc, char** argv) {
  bool help = false;
  bool version = false;
  int kept = 1;
  int i = 1;
  for (; i < *argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--") == 0) break;  // what follows is the program's, options or not
    if (isLibraryOption(arg, "help")) {
      help = true;
    } else if (isLibraryOption(arg, "version")) {
      version = true;
    } else if (isLibraryOption(arg, "quiet")) {
      gQuiet = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  for (; i < *argc; ++i) argv[kept++] = argv[i];
  argv[kept] = nullptr;
  *argc = kept;

  // Help is the answer to any command line that asks for it, whatever else it holds.
  if (help) {
    printAndExit(gUsage != nullptr ? gUsage : std::string(kProgramName) + ": no usage text\n");
  }
  if (version) {
    printAndExit(std::string(kProgramName) + " " + (gVersion != nullptr ? gVersion : "unknown") +
                 "\n");
  }
}

void tessSetMessageHandler(TessMessageHandler handler) {
  gMessageHandler = handler;
}
