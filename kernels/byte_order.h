// Loads of words from bytes in memory order, with the same result on hosts of either byte
// order, for loops that load several bytes at once and take them apart.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kernels {

// Returns the sizeof(Word) bytes at p as a number whose least significant byte is p[0], on any
// host.
template <typename Word>
inline Word loadLittleEndian(const unsigned char* p) {
  Word word;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, p, sizeof word);
  } else {
    word = 0;
    for (std::size_t i = 0; i < sizeof word; ++i) word |= static_cast<Word>(p[i]) << (8 * i);
  }
  return word;
}

}  // namespace kernels
