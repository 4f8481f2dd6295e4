// The end of a run turned into an exception that carries the message: the error handler of the
// tests and of the fuzz targets, which run thousands of faulty inputs in one process.
#pragma once

#include <stdexcept>

#include "image/image.h"

struct RunEnded : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline void throwRunEnded(const char* message) {
  throw RunEnded(message);
}
