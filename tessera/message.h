// The library's own end of a run for faults of the command line.
#pragma once

// Like tessError, and then, on a second line, the hint to try -help: the user typed something
// the program does not take, and the usage is the answer.
[[noreturn]] void endWithOptionFault(const char* format, ...) __attribute__((format(printf, 1, 2)));
