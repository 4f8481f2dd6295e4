// The library's own end of a run for faults of the command line.
#pragma once

#include <string>

// Like tessError with message, and then, on a second line, the hint to try -help: the user typed
// something the program does not take, and the usage is the answer.
[[noreturn]] void endWithOptionFault(const std::string& message);
