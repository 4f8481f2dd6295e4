// Reading plain rows (P1, P2, P3): decimal text. Whole blocks of numbers are taken at once with
// the plain-text kernels; anything unusual goes to a reader that checks byte by byte,
// which gives every message.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "image/image.h"
#include "kernels/kernels.h"
#include "tessera/pnm.h"
#include "tessera/reader.h"
#include "tessera/stream.h"

using namespace tessera;

namespace {

// Skips the whitespace before a plain sample. The end of the input there ends the run, because
// the row is cut short.
inline void skipRasterSpace(TessStream* s) {
  for (;;) {
    while (s->cur < s->end && isPnmSpace(*s->cur)) ++s->cur;
    if (s->cur < s->end) return;
    if (!refillStream(s)) reportTruncatedRow(s);
  }
}

void readPlainPbmRow(TessStream* s, Sample* samples, std::size_t cols) {
  for (std::size_t i = 0; i < cols; ++i) {
    skipRasterSpace(s);
    // Whole runs of digits within the window are taken without further checks of its end.
    const unsigned char* p = s->cur;
    std::size_t run = std::min(cols - i, static_cast<std::size_t>(s->end - p));
    std::size_t k = 0;
    // '1' is black, which is sample 0. The digits may follow each other without whitespace.
    for (; k < run && (p[k] == '0' || p[k] == '1'); ++k) samples[i + k] = p[k] == '0' ? 1u : 0u;
    s->cur = p + k;
    i += k;
    if (i == cols) break;
    if (s->cur < s->end && !isPnmSpace(*s->cur)) reportBadPlainCharacter(s, i, *s->cur);
    --i;  // the whitespace or the window's end is dealt with by the next round
  }
}

// Reads one plain sample of at most maxval, refilling the window as needed.
Sample readPlainSample(TessStream* s, std::size_t sampleIndex, Sample maxval) {
  skipRasterSpace(s);
  if (!isDigit(*s->cur)) reportBadPlainCharacter(s, sampleIndex, *s->cur);
  Sample value = 0;
  for (;;) {
    while (s->cur < s->end && isDigit(*s->cur)) {
      value = value * 10 + static_cast<Sample>(*s->cur - '0');
      ++s->cur;
      // Stopping here keeps the value far from overflowing, whatever the number of digits.
      if (value > maxval) {
        std::string shown = std::to_string(value) + (isDigit(peekByte(s)) ? "..." : "");
        reportSampleAboveMaxval(s, sampleIndex, shown);
      }
    }
    if (s->cur < s->end || !refillStream(s)) break;
  }
  int next = peekByte(s);
  if (next >= 0 && !isPnmSpace(next)) reportBadPlainCharacter(s, sampleIndex, next);
  return value;
}

// Returns whether samples[first..last) are all at most maxval. With narrowed, each sample is
// also stored there as a byte in the same loop; what a sample above 255 leaves there does not
// matter, because the row is then read again one sample at a time. The samples are below 2^31,
// so maxval - sample has its top bit set exactly for those above maxval, and or-ing the
// differences vectorises.
bool allAtMostMaxval(const Sample* samples, std::size_t first, std::size_t last, Sample maxval,
                     std::uint8_t* narrowed) {
  Sample differences = 0;
  if (narrowed == nullptr) {
    for (std::size_t k = first; k < last; ++k) differences |= maxval - samples[k];
  } else {
    for (std::size_t k = first; k < last; ++k) {
      differences |= maxval - samples[k];
      narrowed[k] = static_cast<std::uint8_t>(samples[k]);
    }
  }
  return differences >> 31 == 0;
}

// Reads the given number of plain samples, starting at the sample numbered first in the row,
// which messages name. As many as possible are taken from blocks of text, and the others one at
// a time with every check. Once the samples taken from blocks hold one above maxval, the rest of
// the row is read one at a time, which reports that sample (or a fault before it). With
// narrowed, for a maxval below 256, each sample is also stored there as a byte.
void readPlainNumbers(TessStream* s, Sample* samples, std::size_t first, std::size_t count,
                      Sample maxval, int maxDigits, std::uint8_t* narrowed = nullptr) {
  bool aboveMaxval = false;
  std::size_t i = 0;
  for (;;) {
    if (!aboveMaxval) {
      // The samples taken from blocks are checked against maxval once they are all taken: when
      // one is above it, none is taken and the stream stays where it was.
      const unsigned char* stop = s->cur;
      const std::size_t taken = takePlainNumbers(
          maxDigits, TextWindow{s->windowBase, s->cur, s->end}, samples + i, count - i, &stop);
      if (allAtMostMaxval(samples, i, i + taken, maxval, narrowed)) {
        s->cur = stop;
        i += taken;
      } else {
        aboveMaxval = true;
      }
    }
    if (i == count) return;
    samples[i] = readPlainSample(s, first + i, maxval);
    if (narrowed != nullptr) narrowed[i] = static_cast<std::uint8_t>(samples[i]);
    ++i;
  }
}

}  // namespace

void tessera::readPlainSamples(TessStream* s, Sample* samples, const ImageHeader& image) {
  if (isBitmapFormat(image.format)) {
    readPlainPbmRow(s, samples, static_cast<std::size_t>(image.cols));
    return;
  }
  const std::size_t count = rowSampleCount(image);
  // Four digits are enough for every number up to 9999 without leading zeros.
  readPlainNumbers(s, samples, 0, count, image.maxval, image.maxval <= 9999 ? 4 : 8);
}

const std::uint8_t* tessera::readPlainBytes(TessStream* s, std::uint8_t* scratch,
                                            const RowLayout& layout) {
  // The row is read one part at a time as samples, which stay in the first-level cache, and
  // they are narrowed to bytes as they are checked.
  constexpr std::size_t kPartSamples = 1024;
  Sample part[kPartSamples];
  const std::size_t count = layout.samples;
  for (std::size_t first = 0; first < count; first += kPartSamples) {
    const std::size_t n = std::min(kPartSamples, count - first);
    readPlainNumbers(s, part, first, n, layout.image.maxval, 4, scratch + first);
  }
  ++s->rowsRead;
  return scratch;
}

const std::uint8_t* tessera::readDigitRow(TessStream* s, std::uint8_t* scratch,
                                          const RowLayout& layout) {
  const auto cols = static_cast<std::size_t>(layout.image.cols);
  std::size_t taken = 0;
  while (taken < cols) {
    // Takes whole blocks of digits and whitespace while the window holds one.
    s->cur += takePlainDigits(s->cur, s->end, scratch, &taken, cols);
    // Then goes byte by byte through at most one block, and no further than the window's end, so
    // that the byte that stopped the blocks is read here and reported if it is a fault.
    const unsigned char* stop = s->cur + std::min<std::ptrdiff_t>(kTextBlockBytes, s->end - s->cur);
    for (; taken < cols && s->cur < stop; ++s->cur) {
      const unsigned char c = *s->cur;
      if (c == '0' || c == '1') {
        scratch[taken++] = c;
      } else if (!isPnmSpace(c)) {
        reportBadPlainCharacter(s, taken, c);
      }
    }
    if (taken < cols && s->cur == s->end && !refillStream(s)) reportTruncatedRow(s);
  }
  ++s->rowsRead;
  return scratch;
}
