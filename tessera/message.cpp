// Messages on the error stream and the single way a run ends after a fault.

#include "tessera/message.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "image/image.h"

using namespace tessera;

namespace {

// The name that messages carry until tessInit takes the program's name from its argument vector.
constexpr const char* kLibraryName = "tessera";

// Every message the program makes fits in a buffer of this size on the stack, so that reporting
// needs no memory. A longer one (with a very long file name) goes to the heap.
constexpr std::size_t kMessageRoom = 1024;

// The program's name, as its first argument gives it, kept in a fixed buffer so that a message
// needs no memory to include it.
char gProgramName[64] = "tessera";

TessErrorHandler gErrorHandler = nullptr;
bool gQuiet = false;
std::string gContext;  // put before every error message, e.g. "image 3"
const char* gVersion = nullptr;
const char* gUsage = nullptr;
TessMessageHandler gMessageHandler = nullptr;
// What operator new is allocating (the innermost AllocationName), or nullptr. The message of a
// failed new names it.
const char* gAllocationName = nullptr;
// The function that every end of a run calls first to write out pending output, or nullptr. It
// is set once standard output has a buffer.
void (*gFlushAtEnd)() = nullptr;

// The status line at the foot of the error stream, while one is shown (tessShowStatus).
constexpr std::size_t kStatusRoom = 256;
char gStatus[kStatusRoom] = "";
bool gStatusShown = false;
// What a terminal takes to go back to the start of the line, and to erase from there to its end.
constexpr const char* kLineStart = "\r";
constexpr const char* kEraseLine = "\x1b[K";

// The text of a message: in the fixed buffer when it fits, and otherwise in the string.
struct MessageText {
  char room[kMessageRoom];
  std::string spill;
};

// Formats the message into text and returns it.
const char* formatMessage(MessageText& text, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(text.room, sizeof text.room, format, copy);
  va_end(copy);
  if (length <= 0) return "";
  if (static_cast<std::size_t>(length) < sizeof text.room) return text.room;
  AllocationName name("a message");
  text.spill.assign(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.spill.data(), text.spill.size(), format, args);
  text.spill.resize(static_cast<std::size_t>(length));
  return text.spill.c_str();
}

constexpr int kMaxPieces = 12;

// Writes all of the given texts (at most kMaxPieces) to the descriptor, in one system call unless
// the system takes less at a time. Returns 0, or the errno of the failed write.
int writeAll(int fd, const char* const* pieces, int count) {
  iovec rest[kMaxPieces];
  int left = 0;
  for (int i = 0; i < count && left < kMaxPieces; ++i) {
    std::size_t size = std::strlen(pieces[i]);
    if (size > 0) rest[left++] = iovec{const_cast<char*>(pieces[i]), size};
  }
  iovec* next = rest;
  while (left > 0) {
    ssize_t put = ::writev(fd, next, left);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return put < 0 ? errno : EIO;
    auto done = static_cast<std::size_t>(put);
    while (left > 0 && done >= next->iov_len) {
      done -= next->iov_len;
      ++next;
      --left;
    }
    if (left > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + done;
      next->iov_len -= done;
    }
  }
  return 0;
}

// Writes the whole line with one write, so that the messages of processes that share the error
// stream do not interleave within a line. A failure to write a message cannot be reported
// anywhere. While a status line is shown, the message takes its place, and the status line is
// shown again below it in the same write.
void writeLine(const char* message) {
  if (gStatusShown) {
    const char* pieces[] = {kLineStart, kEraseLine,   gProgramName, ": ",    message,   "\n",
                            kLineStart, gProgramName, ": ",         gStatus, kEraseLine};
    writeAll(STDERR_FILENO, pieces, 11);
    return;
  }
  const char* pieces[] = {gProgramName, ": ", message, "\n"};
  writeAll(STDERR_FILENO, pieces, 4);
}

// Erases the status line, if one is shown, for good.
void eraseStatus() {
  if (!gStatusShown) return;
  gStatusShown = false;
  const char* pieces[] = {kLineStart, kEraseLine};
  writeAll(STDERR_FILENO, pieces, 2);
}

// Returns the message with the context and ": " before it when a context is set, built in the
// fixed buffer when it fits and in the string otherwise.
const char* withContext(const char* message, char (&room)[kMessageRoom], std::string& spill) {
  if (gContext.empty()) return message;
  int length = std::snprintf(room, sizeof room, "%s: %s", gContext.c_str(), message);
  if (length >= 0 && static_cast<std::size_t>(length) < sizeof room) return room;
  AllocationName name("a message");
  spill = gContext + ": " + message;
  return spill.c_str();
}

// Writes each line of the message, which may hold several, with the program's name and the
// context (when there is one) before it, so that every line says where it comes from. A line is
// put together in a fixed buffer (on the heap for a very long one) and written with one system
// call.
void writeLines(const char* message, const std::string& context) {
  for (;;) {
    const char* newline = std::strchr(message, '\n');
    if (newline == nullptr && context.empty()) {
      writeLine(message);
      return;
    }
    const std::size_t size =
        newline != nullptr ? static_cast<std::size_t>(newline - message) : std::strlen(message);
    char room[kMessageRoom];
    std::string spill;
    const char* line = room;
    const int length = std::snprintf(room, sizeof room, "%s%s%.*s", context.c_str(),
                                     context.empty() ? "" : ": ", static_cast<int>(size), message);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof room) {
      AllocationName name("a message");
      spill = context.empty() ? std::string() : context + ": ";
      spill.append(message, size);
      line = spill.c_str();
    }
    writeLine(line);
    if (newline == nullptr) return;
    message = newline + 1;
  }
}

[[noreturn]] void endRun(const char* message, bool withHint) {
  if (gErrorHandler != nullptr) {
    char room[kMessageRoom];
    std::string spill;
    gErrorHandler(withContext(message, room, spill));
  }
  eraseStatus();
  if (gFlushAtEnd != nullptr) gFlushAtEnd();
  writeLines(message, gContext);
  if (withHint) {
    char hint[sizeof gProgramName + 32];
    std::snprintf(hint, sizeof hint, "try '%s -help' for usage", gProgramName);
    writeLine(hint);
  }
  std::exit(1);
}

// Prints the pieces on standard output and ends the process with status 0, or with status 1
// when they cannot be written (a full disk, a closed pipe), as any output of the program would.
[[noreturn]] void printAndExit(const char* const* pieces, int count) {
  int error = writeAll(STDOUT_FILENO, pieces, count);
  if (error != 0) tessError("cannot write the output: %s", std::strerror(error));
  std::exit(0);
}

// Returns the length of the valid UTF-8 character at text[i], whose first byte is not ASCII, or
// 0 when the bytes there are no such character (a stray continuation byte, an overlong form, a
// surrogate, a value above U+10FFFF, or a character cut short).
std::size_t measureUtf8Character(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, value = lead & 0x1fu;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, value = lead & 0x0fu;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, value = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() - i < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xc0u) != 0x80u) return 0;
    value = value << 6 | (byte(i + k) & 0x3fu);
  }
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kLeast[length] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return 0;
  return length;
}

// A standard descriptor that is closed at the start would become the descriptor of the next
// file opened: the temporary copy of a pipe would then receive the messages or the output and
// read them back as the image. So each closed one gets /dev/null, opened in the direction
// opposite to its use, so that reading the input or writing the output fails as it would on the
// closed descriptor (EBADF), and messages go nowhere.
void occupyClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The descriptors below fd are open by now, so open gives fd itself.
    if (::open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_NOCTTY) < 0) {
      tessError("cannot open /dev/null in place of the closed standard descriptor %d: %s", fd,
                std::strerror(errno));
    }
  }
}

bool isLibraryOption(const char* arg, const char* name) {
  if (arg[0] != '-') return false;
  const char* body = arg[1] == '-' ? arg + 2 : arg + 1;
  return std::strcmp(body, name) == 0;
}

// Called by operator new when malloc has nothing left, in place of throwing std::bad_alloc,
// which nothing would catch. Ends the run with a message that names the innermost
// AllocationName.
void endRunForFailedNew() {
  tessOutOfMemory(gAllocationName);
}

// Takes the program's name from the last component of the path, cut to the size of its buffer.
void nameProgram(const char* path) {
  const char* name = path != nullptr ? std::strrchr(path, '/') : nullptr;
  name = name != nullptr ? name + 1 : path;
  if (name == nullptr || *name == '\0') name = kLibraryName;
  std::snprintf(gProgramName, sizeof gProgramName, "%s", name);
}

}  // namespace

void tessMessage(const char* format, ...) {
  if (gQuiet) return;
  MessageText text;
  va_list args;
  va_start(args, format);
  const char* message = formatMessage(text, format, args);
  va_end(args);
  if (gMessageHandler != nullptr) {
    char room[kMessageRoom];
    std::string spill;
    gMessageHandler(withContext(message, room, spill));
    return;
  }
  writeLines(message, gContext);
}

void tessShowStatus(const char* text) {
  if (text == nullptr || *text == '\0') {
    eraseStatus();
    return;
  }
  // A line longer than the terminal would wrap, and the carriage return would then rewrite only
  // its last part, so the line is cut to end before the last column.
  std::size_t room = sizeof gStatus;
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    const std::size_t used = std::strlen(gProgramName) + 2;
    room = std::min<std::size_t>(room, size.ws_col > used + 1 ? size.ws_col - used : 1);
  }
  std::snprintf(gStatus, room, "%s", text);
  gStatusShown = true;
  const char* pieces[] = {kLineStart, gProgramName, ": ", gStatus, kEraseLine};
  writeAll(STDERR_FILENO, pieces, 5);
}

void tessError(const char* format, ...) {
  MessageText text;
  va_list args;
  va_start(args, format);
  const char* message = formatMessage(text, format, args);
  va_end(args);
  endRun(message, false);
}

void tessOutOfMemory(const char* what) {
  // This uses only a fixed buffer: whatever failed to find memory, this must not need any.
  char message[256] = "out of memory";
  if (what != nullptr) {
    std::snprintf(message, sizeof message, "out of memory: cannot allocate %s", what);
  }
  endRun(message, false);
}

std::string tessQuoteName(const char* name) {
  return quoteForMessage(name);
}

std::string tessera::quoteForMessage(std::string_view text) {
  std::string shown(1, '\'');
  shown.append(escapeForMessage(text)).push_back('\'');
  return shown;
}

std::string tessera::escapeForMessage(std::string_view text) {
  std::string shown;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    bool escaped = c < 0x20 || c == 0x7f;
    if (c >= 0x80) {
      length = measureUtf8Character(text, i);
      // U+0080..U+009F, the C1 controls, are written 0xc2 0x80..0x9f.
      escaped = length == 0 || (c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0);
      if (length == 0) length = 1;
    }
    if (!escaped) {
      shown.append(text.substr(i, length));
    } else {
      for (std::size_t k = 0; k < length; ++k) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[i + k]));
        shown += escape;
      }
    }
    i += length;
  }
  return shown;
}

void tessera::endWithOptionFault(const std::string& message) {
  endRun(message.c_str(), true);
}

const char* tessNameAllocations(const char* what) {
  const char* previous = gAllocationName;
  gAllocationName = what;
  return previous;
}

void tessera::flushAtEndOfRun(void (*flush)()) {
  gFlushAtEnd = flush;
}

void tessSetErrorHandler(TessErrorHandler handler) {
  gErrorHandler = handler;
}

void tessSetMessageContext(const char* context) {
  AllocationName name("the message context");
  gContext = context != nullptr ? context : "";
}

void tessDescribeProgram(const char* version, const char* usage) {
  gVersion = version;
  gUsage = usage;
}

const char* tessProgramName() {
  return gProgramName;
}

void tessInit(int* argc, char** argv) {
  occupyClosedStandardDescriptors();
  nameProgram(*argc > 0 ? argv[0] : nullptr);
  std::set_new_handler(endRunForFailedNew);
  // A write past the file size limit then fails with EFBIG, which the writer reports, instead of
  // the signal ending the process without a message.
  ::signal(SIGXFSZ, SIG_IGN);
  // A vector without even the program's name has nothing to take options from.
  if (*argc < 1) return;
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
    if (gUsage != nullptr) {
      const char* const usage[] = {gUsage};
      printAndExit(usage, 1);
    }
    const char* const none[] = {gProgramName, ": no usage text\n"};
    printAndExit(none, 2);
  }
  if (version) {
    const char* const line[] = {gProgramName, " ", gVersion != nullptr ? gVersion : "unknown",
                                "\n"};
    printAndExit(line, 4);
  }
}

void tessSetMessageHandler(TessMessageHandler handler) {
  gMessageHandler = handler;
}
