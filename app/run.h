// The run of tonestretch on one image.
#pragma once

#include "image/image.h"
#include "stretch/stretch.h"

// Reads the image at the input's position, settles its black and white values, reports the
// range and writes the stretched image to out. Ends the run with a message if the values would
// overlap, before anything is written.
void stretchImage(TessStream* input, TessOutput* out, const CommandLine& cmdline);
