// Levels across the frames of a stream: each image's levels smoothed over a window of the images
// around it and limited in how fast they change (-smooth, -maxstep), or one set of levels for the
// whole stream from the histogram of all of its images (-joint).
#pragma once

#include "app/run.h"
#include "image/image.h"
#include "stretch/stretch.h"

// Image t takes the median of the levels of images t-N..t+N that exist (N from -smooth, 0
// without it), then at most -maxstep away from those of image t-1, unless that median moved by
// more than -cut from image t-1's, which makes image t a scene cut. The window looks N images
// ahead: image t is written once image t+N has had its first pass, and every image is read
// twice, from where its header was found (a pipe's temporary copy holds the images from t to t+N).
// Both work in tables when they are given.
void stretchInWindows(TessStream* input, TessOutput* out, const CommandLine& cmdline,
                      const LevelFiles& files, StretchTables* tables = nullptr);

// The first pass over every image of the stream, their histograms added; the levels of the sum;
// then every image again from the start, each stretched by those levels (a pipe's temporary
// copy holds the whole stream).
void stretchJointly(TessStream* input, TessOutput* out, const CommandLine& cmdline,
                    const LevelFiles& files, StretchTables* tables = nullptr);
