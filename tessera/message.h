// The library's own end of a run for faults of the command line, and the quoting of texts that
// messages show.
#pragma once

#include <string>
#include <string_view>

namespace tessera {

// Like tessError with message, and then, on a second line, the hint to try -help: the user typed
// something the program does not take, and the usage is the answer.
[[noreturn]] void endWithOptionFault(const std::string& message);

// text between single quotes as a message shows it (a file name, a directory, an option or its
// value): a control byte (C0, DEL, and C1 in UTF-8), or a byte that is not part of a valid UTF-8
// character, is written \xHH, so that a message stays on its one line and never carries terminal
// control sequences. Other texts, UTF-8 letters included, are shown as they are.
std::string quoteForMessage(std::string_view text);

// The same without the quotes, for a text that a message shows in a place of its own (a PAM
// keyword or tuple type).
std::string escapeForMessage(std::string_view text);

// Has every end of a run call flush before it writes its message, so that the rows written
// before a fault still reach the output. The output sets it when standard output gets its
// buffer.
void flushAtEndOfRun(void (*flush)());

}  // namespace tessera
