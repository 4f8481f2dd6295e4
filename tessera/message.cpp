// Messages on the error stream and the single way a run ends after a fault.

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "image/image.h"
#include "tessera/output.h"

namespace {

constexpr const char* kProgramName = "tonestretch";

TessErrorHandler gErrorHandler = nullptr;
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

// One write of the whole line, so that messages of processes sharing the error stream do not
// interleave within a line. A failure to write a message cannot be reported anywhere.
void writeLine(const std::string& message) {
  std::string line = std::string(kProgramName) + ": " + message + "\n";
  const char* bytes = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t put = ::write(STDERR_FILENO, bytes, left);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    bytes += put;
    left -= static_cast<std::size_t>(put);
  }
}

}  // namespace

void tessMessage(const char* format, ...) {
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
  if (gErrorHandler != nullptr) gErrorHandler(message.c_str());
  flushStandardOutputQuietly();
  writeLine(message);
  std::exit(1);
}

void tessSetErrorHandler(TessErrorHandler handler) {
  gErrorHandler = handler;
}

void tessSetMessageHandler(TessMessageHandler handler) {
  gMessageHandler = handler;
}

void tessInit(int* argc, char** argv) {
  (void)argc;
  (void)argv;
}
