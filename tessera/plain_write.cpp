// Writing plain PGM and PPM rows from samples held as bytes: the same text in the same lines as
// the writer of rows of samples, from a table of the texts of the 256 byte values.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "image/image.h"
#include "tessera/output.h"
#include "tessera/pnm.h"

using namespace tessera;

namespace {

// Plain files keep their lines to at most this many characters.
constexpr std::ptrdiff_t kPlainLineLimit = 70;

// A byte's text takes at most three digits and the blank after them.
constexpr std::size_t kByteTextRoom = 4;

// The decimal text of each byte value with a blank after it, in four bytes (what follows the
// blank is written over by the next text), and the length of each with its blank.
struct ByteTexts {
  std::array<std::array<unsigned char, kByteTextRoom>, 256> text{};
  std::array<std::uint8_t, 256> width{};
};

constexpr ByteTexts makeByteTexts() {
  ByteTexts texts;
  for (unsigned v = 0; v < 256; ++v) {
    std::size_t length = v < 10 ? 1 : v < 100 ? 2 : 3;
    unsigned rest = v;
    for (std::size_t k = length; k-- > 0; rest /= 10) {
      texts.text[v][k] = static_cast<unsigned char>('0' + rest % 10);
    }
    texts.text[v][length] = ' ';
    texts.width[v] = static_cast<std::uint8_t>(length + 1);
  }
  return texts;
}

constexpr ByteTexts kByteTexts = makeByteTexts();

// The last blank at or before run[limit], which lies among the four bytes up to it: no text is
// longer than three digits. The bytes before run may not be there (the buffer may have been
// written out since), so a limit near the run's start is searched byte by byte, down to the
// blank that run[0] then is.
inline std::ptrdiff_t lastBlankBefore(const unsigned char* run, std::ptrdiff_t limit) {
  const std::ptrdiff_t first = limit - 3;
  if (std::endian::native != std::endian::little || first < 0) {
    while (run[limit] != ' ') --limit;
    return limit;
  }
  std::uint32_t word;
  std::memcpy(&word, run + first, sizeof word);
  // The high bit of each byte of word that is a blank, exactly: the others' sum stays below it.
  const std::uint32_t x = word ^ 0x20202020u;
  const std::uint32_t blanks = ~(((x & 0x7f7f7f7fu) + 0x7f7f7f7fu) | x | 0x7f7f7f7fu);
  return first + (31 - std::countl_zero(blanks)) / 8;
}

}  // namespace

// Samples are encoded in runs that fit the buffer, each sample with a blank after it; then the
// blanks that end lines are turned into line feeds: each line takes as many samples as fit. The
// blank after a run's last sample is not committed: the next run writes it again as its first
// byte, and the row's end writes the final line feed over it, as the writer of samples does.
void tessera::writePlainByteText(TessOutput* out, const std::uint8_t* bytes, std::size_t count) {
  std::ptrdiff_t lineStart = 0;  // relative to the run's first byte
  std::size_t done = 0;
  while (done < count) {
    unsigned char* to = reserveOutput(out, kByteTextRoom + 1);
    const std::size_t n = std::min((outputRoom(out) - 1) / kByteTextRoom, count - done);
    unsigned char* p = to;
    if (done > 0) *p++ = ' ';
    const std::uint8_t* from = bytes + done;
#pragma GCC unroll 4
    for (std::size_t i = 0; i < n; ++i) {
      // Taken once: the text stored could be the row itself, as far as the compiler knows.
      const std::uint8_t value = from[i];
      std::memcpy(p, kByteTexts.text[value].data(), kByteTextRoom);
      p += kByteTexts.width[value];
    }
    const std::ptrdiff_t textEnd = p - 1 - to;
    while (textEnd - lineStart > kPlainLineLimit) {
      const std::ptrdiff_t blank = lastBlankBefore(to, lineStart + kPlainLineLimit);
      to[blank] = '\n';
      lineStart = blank + 1;
    }
    lineStart -= textEnd;
    out->used += static_cast<std::size_t>(textEnd);
    done += n;
  }
  *reserveOutput(out, 1) = '\n';
  out->used += 1;
}
