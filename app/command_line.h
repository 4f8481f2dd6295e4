// The command line of tonestretch.
#pragma once

#include "stretch/stretch.h"

// Fills every field of the command line from the argument vector, or ends the run with a
// message. The argument count is taken by value because the option parser shortens its own
// copy; the vector is rearranged so that the arguments that are not options follow the program
// name.
void parseCommandLine(int argc, char** argv, CommandLine* cmdline);

// The text that -help prints: synopsis, every option with its default, an example.
extern const char* const kUsageText;
