// The start of a run and its messages: the one way a run ends after a fault, and the
// informational lines on the error stream.
#pragma once

#include <cstddef>
#include <string>

// Tells the library the program's version and its usage text (both kept by address, not
// copied), for -version and -help. Called before tessInit.
void tessDescribeProgram(const char* version, const char* usage);

// First call of a program: removes the library's own options from the argument vector,
// shortening *argc to match. They are written -name or --name, in full, anywhere before "--":
// -help prints the usage text and -version "tonestretch VERSION" on standard output and end
// the process with status 0; -quiet silences tessMessage from then on (never tessError).
// It also turns the exhaustion of resources into ordinary faults: a failed operator new (a
// std::string, a std::vector) ends the run as tessOutOfMemory does, and SIGXFSZ is ignored, so
// that a write past the file size limit fails with EFBIG and the write that failed reports it.
// And it keeps the files that the library opens off descriptors 0, 1 and 2: each of them that
// is closed gets /dev/null, opened so that reading standard input or writing standard output
// fails (EBADF) as on the closed descriptor, and messages to a closed error stream go nowhere.
void tessInit(int* argc, char** argv);

// Returns the name of the program, for its messages: the last component of the first entry of
// the argument vector that tessInit was given ("tessera" before tessInit, or when the vector has
// no name).
const char* tessProgramName();

// Writes "tonestretch: " + the message context (when one is set) + the printf-style message + a
// newline to the error stream, unless -quiet was given. A message of several lines (split by
// newlines) has that prefix on each of them.
void tessMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes "tonestretch: " + the message context (when one is set) + the printf-style message + a
// newline to the error stream (each line so for a message of several lines), then flushes what
// standard output holds and ends the process with status 1.
[[noreturn]] void tessError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Shows "tonestretch: " + text as a status line at the foot of the error stream, over the one
// shown before: a carriage return, the text cut to the terminal's width, and an erase to the end
// of the line. nullptr or "" erases it. Meant for an error stream that is a terminal. While one
// is shown, each message of tessMessage takes its place and shows it again below, and
// tessError erases it for good before its message.
void tessShowStatus(const char* text);

// Sets a prefix that tessError and tessMessage put before every line of a message, followed by
// ": ", such as "image 3" while a program works on the third image of a stream. nullptr or ""
// clears it. The text is copied.
void tessSetMessageContext(const char* context);

// name between single quotes as the library's messages show the input's name: a control byte,
// or a byte that is not part of a valid UTF-8 character, written \xHH, so that a message about
// one of a program's own files stays on its one line and carries no terminal control sequence.
std::string tessQuoteName(const char* name);

// Ends the run after an allocation failed, as tessError does, with "out of memory: cannot
// allocate " + what, or "out of memory" alone when what is null. It needs no memory of its own:
// the message is put together in a fixed buffer and written with one system call.
[[noreturn]] void tessOutOfMemory(const char* what);

// Replaces the end of tessError: the handler receives the formatted message (without the program
// name) instead of it being printed, and must not return (it may throw). A handler that returns
// falls back to printing and exiting. Meant for test harnesses; nullptr restores the default.
using TessErrorHandler = void (*)(const char* message);
void tessSetErrorHandler(TessErrorHandler handler);

// Replaces the printing of tessMessage: the handler receives the formatted message instead.
// Meant for harnesses that run thousands of images in one process; nullptr restores printing.
using TessMessageHandler = void (*)(const char* message);
void tessSetMessageHandler(TessMessageHandler handler);
