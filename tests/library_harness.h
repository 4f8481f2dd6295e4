// Runs the library in-process on bytes in memory, turning the end of a run into an exception
// that carries the message.
#pragma once

#include <string>
#include <vector>

#include "app/run.h"
#include "image/image.h"
#include "pnm_fixture.h"
#include "run_ended.h"

// Installs the throwing error handler for the lifetime of the object.
struct ErrorsThrow {
  ErrorsThrow() { tessSetErrorHandler(throwRunEnded); }
  ~ErrorsThrow() { tessSetErrorHandler(nullptr); }
};

// Reads a whole image through the library.
inline TestImage readWithLibrary(const std::string& bytes) {
  ErrorsThrow errorsThrow;
  TessStream* stream = tessOpenMemory(bytes.data(), bytes.size());
  TestImage image;
  try {
    tessReadHeader(stream, &image.cols, &image.rows, &image.maxval, &image.format);
    OwnedRow row(tessAllocRow(image.cols, sizeof(Pixel)));
    for (int r = 0; r < image.rows; ++r) {
      tessReadRow(stream, row.get(), image.cols, image.maxval, image.format);
      image.pixels.insert(image.pixels.end(), row.get(), row.get() + image.cols);
    }
  } catch (...) {
    tessClose(stream);
    throw;
  }
  tessClose(stream);
  return image;
}

// The message that reading the image ends with, or "" when it reads cleanly.
inline std::string readError(const std::string& bytes) {
  try {
    readWithLibrary(bytes);
  } catch (const RunEnded& e) {
    return e.what();
  }
  return "";
}

inline std::string writeWithLibrary(const TestImage& image, int forcePlain = 0) {
  std::string bytes;
  TessOutput* out = tessOpenMemoryOutput(&bytes);
  tessWriteHeader(out, image.cols, image.rows, image.maxval, image.format, forcePlain);
  for (int r = 0; r < image.rows; ++r) {
    tessWriteRow(out, &image.pixels[static_cast<std::size_t>(r) * image.cols], image.cols,
                 image.maxval, image.format, forcePlain);
  }
  tessCloseMemoryOutput(out);
  return bytes;
}

inline void dropMessage(const char*) {}

// A whole run of the program on bytes in memory: the stretched image goes to *out and the
// range report is dropped. Returns the message the run ended with, or "" after a complete run.
inline std::string runWithLibrary(const std::string& bytes, const CommandLine& cmdline,
                                  std::string* out) {
  ErrorsThrow errorsThrow;
  tessSetMessageHandler(dropMessage);
  TessStream* stream = tessOpenMemory(bytes.data(), bytes.size());
  TessOutput* output = tessOpenMemoryOutput(out);
  std::string message;
  try {
    stretchImage(stream, output, cmdline);
  } catch (const RunEnded& e) {
    message = e.what();
  }
  tessCloseMemoryOutput(output);
  tessClose(stream);
  tessSetMessageHandler(nullptr);
  return message;
}
