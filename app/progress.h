// -progress: one status line on the error stream, rewritten in place as the run goes (the images
// done, the bytes read and their rate, and the row of an image that takes a while), when the
// error stream is a terminal. Messages appear above it; it is erased when the run ends.
#pragma once

#include <cstdint>

#include "stretch/stretch.h"

// Starts the status line when the command line asks for it and the error stream is a terminal;
// otherwise the functions below do nothing.
void startProgress(const CommandLine& cmdline);

// Counts an image as done (written, or measured with -measure) and records how far into the
// input the run has read.
void noteImageDone(std::uint64_t position);

// Erases the status line at the end of the run.
void endProgress();
