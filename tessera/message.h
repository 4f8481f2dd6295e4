// The library's own end of a run for faults of the command line, the quoting of text that
// messages show, and what every end of a run writes out first.
#pragma once

#include <string>
#include <string_view>

namespace tessera {

// Ends the run as tessError does with message, and adds the hint to try -help on a second line:
// the user typed something the program does not take, and the usage is the answer.
[[noreturn]] void endWithOptionFault(const std::string& message);

// Returns text between single quotes, as a message shows a file name, a directory, an option or
// its value. A control byte (C0, DEL, and C1 in UTF-8), or a byte that is not part of a valid
// UTF-8 character, is written \xHH, so that a message stays on one line and never carries
// terminal control sequences. Other text, UTF-8 letters included, is shown as it is.
std::string quoteForMessage(std::string_view text);

// Returns text escaped in the same way, without the quotes, for a PAM keyword or tuple type that a
// message shows in a place of its own.
std::string escapeForMessage(std::string_view text);

// Has every end of a run call flush before it writes its message, so that the rows written
// before a fault still reach the output. The output sets it when standard output gets its
// buffer.
void flushAtEndOfRun(void (*flush)());

}  // namespace tessera
