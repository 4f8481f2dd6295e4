// The variants of the kernels, one set for each level, which kernels/level.cpp puts into the
// table of kernels/kernels.h. A faster variant leaves what it cannot do (the tail of a row, an
// odd case) to the plain one, so the plain variants are declared here for all of them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/kernels.h"

namespace kernels {

// The plain variants, in portable C++, to which the faster ones leave their tails.
MapBytes mapBytesPlain;
MapByteChannels mapByteChannelsPlain;
MapWords mapWordsPlain;
WeighByteColours weighByteColoursPlain;
WeighWideColours weighWideColoursPlain;
WeighWordColours weighWordColoursPlain;
CountSetBits countSetBitsPlain;
ScaleByteColours scaleByteColoursPlain;

// Returns whether every channel of a pixel of the given depth has the same map, so that one map
// serves the whole row.
bool hasOneMap(const ByteMap* const channelMap[kMaxPixelDepth], int depth);

// Returns the number of bytes from a byte of the given channel up to the start of the next pixel
// (0 when the byte starts a pixel), at most n.
std::size_t bytesToPixelStart(int firstChannel, int depth, std::size_t n);

// Puts the plain variants into the table.
void installPlainKernels(KernelTable& table);

// Put the variants of each x86 level into the table, over those of the level below it
// (kernels/x86_*.cpp). They are compiled only on x86-64.
void installX86Avx2Kernels(KernelTable& table);
void installX86Avx512BwKernels(KernelTable& table);
void installX86Avx512VbmiKernels(KernelTable& table);

}  // namespace kernels
