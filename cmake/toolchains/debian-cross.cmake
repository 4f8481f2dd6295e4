# What the toolchain files beside this one share: Debian's cross compiler TRIPLET-g++, the
# packages of the architecture in its multiarch folders (/usr/lib/MULTIARCH, installed after
# dpkg --add-architecture), and every test run under qemu's user-mode emulator.
# In: tonestretch_processor, tonestretch_triplet, tonestretch_multiarch, tonestretch_qemu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${tonestretch_processor})
set(CMAKE_CXX_COMPILER ${tonestretch_triplet}-g++)
# Packages of the architecture (GoogleTest's CMake files and library) are found in its multiarch
# folders; the tools (gzip, python3) are the build machine's.
set(CMAKE_LIBRARY_ARCHITECTURE ${tonestretch_multiarch})
# The programs run on the cross compiler's loader and C and C++ libraries, in /usr/TRIPLET, and
# find its libraries first there too: the loader would otherwise take a multiarch C library of
# the architecture that the machine may have (libc6:ARCH, found through /etc/ld.so.cache), a
# build other than its own, and the program would abort before main.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${tonestretch_qemu} -L /usr/${tonestretch_triplet}
                                  -E LD_LIBRARY_PATH=/usr/${tonestretch_triplet}/lib)
