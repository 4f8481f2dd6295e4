// The command line of tonestretch.
#pragma once

#include "stretch/stretch.h"

// Fills every field of cmdline from the argument vector, or ends the run with a message. argc
// is taken by value: the option parser shortens this function's own copy, and argv is
// rearranged so that the arguments that are not options follow the program name.
void parseCommandLine(int argc, char** argv, CommandLine* cmdline);

// The text that -help prints: synopsis, every option with its default, an example.
extern const char* const kUsageText;
