// The run of tonestretch on one image.
#pragma once

#include "image/image.h"
#include "stretch/stretch.h"

// Reads the image at the input's position, settles its black and white values, reports the
// range and writes the stretched image to out. Ends the run with a message if the values would
// overlap, before anything is written. Works in tables when they are given.
void stretchImage(TessStream* input, TessOutput* out, const CommandLine& cmdline,
                  StretchTables* tables = nullptr);

// stretchImage on every image of a stream of concatenated images, in order, each settled and
// reported on its own. A fault ends the run with a message that begins "image N: ", N counting
// from 1; the images before it stay on out.
void stretchEveryImage(TessStream* input, TessOutput* out, const CommandLine& cmdline);
