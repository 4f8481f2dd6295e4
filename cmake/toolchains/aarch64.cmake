# 64-bit ARM: cmake --toolchain cmake/toolchains/aarch64.cmake (scripts/cross-test aarch64).
set(tonestretch_processor aarch64)
set(tonestretch_triplet aarch64-linux-gnu)
set(tonestretch_multiarch aarch64-linux-gnu)
set(tonestretch_qemu aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
