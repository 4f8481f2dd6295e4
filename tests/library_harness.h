// Runs the library in-process on bytes in memory, turning the end of a run into an exception
// that carries the message.
#pragma once

#include <string>
#include <vector>

#include "app/run.h"
#include "image/image.h"
#include "pnm_fixture.h"
#include "run_ended.h"

// The library started as the program starts it, once, so that its messages name the program.
inline void initLibraryAsTheProgram() {
  static const bool started = [] {
    char name[] = "tonestretch";
    char* argv[] = {name, nullptr};
    int argc = 1;
    tessInit(&argc, argv);
    return true;
  }();
  (void)started;
}

// Installs the throwing error handler for the lifetime of the object.
struct ErrorsThrow {
  ErrorsThrow() {
    initLibraryAsTheProgram();
    tessSetErrorHandler(throwRunEnded);
  }
  ~ErrorsThrow() { tessSetErrorHandler(nullptr); }
};

// Reads a whole image through the library.
inline TestImage readWithLibrary(const std::string& bytes) {
  ErrorsThrow errorsThrow;
  TessStream* stream = tessOpenMemory(bytes.data(), bytes.size());
  TestImage image;
  try {
    const ImageHeader header = tessReadImageHeader(stream);
    image.cols = header.cols;
    image.rows = header.rows;
    image.maxval = header.maxval;
    image.format = header.format;
    image.tupleType = header.tupleType;
    image.tupleTypeNamed = header.tupleTypeNamed;
    OwnedRow row(tessAllocRow(image.cols, rowPixelBytes(header)));
    for (int r = 0; r < image.rows; ++r) {
      if (header.format != kPam) {
        // PNM through the row of pixels that the program's own calls use.
        tessReadRow(stream, row.get(), image.cols, image.maxval, image.format);
        image.pixels.insert(image.pixels.end(), row.get(), row.get() + image.cols);
        continue;
      }
      const Sample* samples = pixelSamples(row.get());
      tessReadSamples(stream, pixelSamples(row.get()), header);
      const int depth = pixelDepth(header);
      for (int c = 0; c < image.cols; ++c) {
        const Sample* tuple = samples + static_cast<std::ptrdiff_t>(c) * depth;
        image.pixels.push_back(isColorImage(header) ? Pixel{tuple[0], tuple[1], tuple[2]}
                                                    : Pixel{0, 0, tuple[0]});
        if (hasAlpha(header)) image.alpha.push_back(tuple[depth - 1]);
      }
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

// The header of a test image as the library has it.
inline ImageHeader headerOf(const TestImage& image) {
  return ImageHeader{image.cols,   image.rows,      image.maxval,
                     image.format, image.tupleType, image.tupleTypeNamed};
}

inline std::string writeWithLibrary(const TestImage& image, int forcePlain = 0) {
  std::string bytes;
  TessOutput* out = tessOpenMemoryOutput(&bytes);
  if (image.format == kPam) {
    const ImageHeader header = headerOf(image);
    tessWriteImageHeader(out, header);
    std::vector<Sample> samples;
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
      const Pixel& p = image.pixels[i];
      if (isColorImage(header)) {
        samples.insert(samples.end(), {p.red, p.green, p.blue});
      } else {
        samples.push_back(p.blue);
      }
      if (hasAlpha(header)) samples.push_back(image.alpha[i]);
    }
    for (int r = 0; r < image.rows; ++r) {
      tessWriteSamples(out, samples.data() + rowSampleCount(header) * static_cast<std::size_t>(r),
                       header, 0);
    }
    tessCloseMemoryOutput(out);
    return bytes;
  }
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
