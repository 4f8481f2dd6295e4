# 32-bit x86: cmake --toolchain cmake/toolchains/i386.cmake (scripts/cross-test i386).
set(tonestretch_processor i686)
set(tonestretch_triplet i686-linux-gnu)
set(tonestretch_multiarch i386-linux-gnu)
set(tonestretch_qemu i386)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
