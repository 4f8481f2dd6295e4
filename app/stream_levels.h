// Levels that depend on the other images of a stream: each image's levels smoothed over a window
// of the images around it and limited in how fast they change (-smooth, -maxstep), or one set of
// levels for the whole stream from the histogram of all its images (-joint).
#pragma once

#include "app/run.h"
#include "image/image.h"
#include "stretch/stretch.h"

// Each image takes the median of the levels of the images up to N before and after it that exist,
// where N is the value of -smooth (0 without it). With -maxstep, the levels then move at most that
// far from those of the image before, unless the median moved by more than -cut, which makes the
// image a scene cut. The window looks N images ahead, so an image is written once the image N
// after it has had its first pass. Every image is read twice, from where its header starts; for a
// pipe, the temporary copy holds the images of the window. The large tables of both functions
// here are taken from the run's tables when they are given.
void stretchInWindows(TessStream* input, TessOutput* out, const CommandLine& cmdline,
                      const LevelFiles& files, StretchTables* tables = nullptr);

// Makes the first pass over every image of the stream, adding their histograms; settles the
// levels of the sum; then reads every image again from the start and stretches it by those
// levels. For a pipe, the temporary copy holds the whole stream.
void stretchJointly(TessStream* input, TessOutput* out, const CommandLine& cmdline,
                    const LevelFiles& files, StretchTables* tables = nullptr);
