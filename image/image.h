// The image types shared by the whole program, and the operations of the image library
// (libtessera, in tessera/) that the program calls.
//
// Contract of the library, for every operation below:
// - Nothing is returned on failure. Every fault (bad option, unreadable input, malformed or
//   truncated image, failed write, exhausted memory) is reported once through tessError (or
//   tessOutOfMemory, which ends the same way), which prints "tonestretch: <message>" on the
//   error stream and ends the process with status 1.
// - Every sample that tessReadRow hands out lies in 0..maxval; a larger one in the input is an
//   error naming its row and column.
// - Memory stays bounded by the width of the image: a stream holds one fixed-size buffer, and a
//   header is accepted only when the rest of the input could hold its first row, so that a row
//   buffer is never larger than the data behind it.
#pragma once

#include "image/input.h"
#include "image/memory.h"
#include "image/messages.h"
#include "image/options.h"
#include "image/output.h"
#include "image/types.h"
