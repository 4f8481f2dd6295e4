// The variants of the kernels, a set for each level, as the file that chooses the level puts them
// into the table of kernels/kernels.h. A faster variant leaves to the plain one what it cannot do
// (the tail of a row, an odd case), so the plain variants are declared here for all of them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/kernels.h"

namespace kernels {

// The plain variants, portable C++, that the faster ones leave their tails to.
MapBytes mapBytesPlain;
MapByteChannels mapByteChannelsPlain;
WeighByteColours weighByteColoursPlain;
WeighWideColours weighWideColoursPlain;
WeighWordColours weighWordColoursPlain;
CountSetBits countSetBitsPlain;
ScaleByteColours scaleByteColoursPlain;

// Whether every channel of a pixel of depth samples has the same map (and so one map serves
// the whole row).
bool hasOneMap(const ByteMap* const channelMap[kMaxPixelDepth], int depth);

// The bytes from a byte of channel firstChannel up to the start of the next pixel (0 when it
// starts one), at most n.
std::size_t bytesToPixelStart(int firstChannel, int depth, std::size_t n);

// The plain variants in the table.
void installPlainKernels(KernelTable& table);

// The x86 levels, each put over the one below it (kernels/x86_*.cpp). Each is compiled on
// x86-64 alone.
void installX86Avx2Kernels(KernelTable& table);
void installX86Avx512BwKernels(KernelTable& table);
void installX86Avx512VbmiKernels(KernelTable& table);

}  // namespace kernels
