# 64-bit IBM Z, big-endian: cmake --toolchain cmake/toolchains/s390x.cmake (scripts/cross-test
# s390x).
set(tonestretch_processor s390x)
set(tonestretch_triplet s390x-linux-gnu)
set(tonestretch_multiarch s390x-linux-gnu)
set(tonestretch_qemu s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
