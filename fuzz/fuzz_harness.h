// What the fuzz targets share: the library's end of a run turned into an exception, so that one
// process can take millions of inputs, faulty ones included.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/image.h"
#include "tests/run_ended.h"

inline void ignoreFuzzMessage(const char*) {}

// Installs the throwing handler and silences the range report, once per process.
inline void prepareFuzzHarness() {
  static bool prepared = false;
  if (prepared) return;
  tessSetErrorHandler(throwRunEnded);
  tessSetMessageHandler(ignoreFuzzMessage);
  prepared = true;
}

// The run target's first byte picks one of this many option mixes.
constexpr int kOptionMixes = 20;

// Every target defines the libFuzzer entry point; fuzz/replay_main.cpp calls it without
// libFuzzer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
