# What the toolchain files beside this one share: Debian's cross compiler TRIPLET-g++, the
# packages of the architecture in its multiarch folders (/usr/lib/MULTIARCH, installed after
# dpkg --add-architecture), and every test run under qemu's user-mode emulator.
# In: tonestretch_processor, tonestretch_triplet, tonestretch_multiarch, tonestretch_qemu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${tonestretch_processor})
set(CMAKE_CXX_COMPILER ${tonestretch_triplet}-g++)
# Libraries and packages (GoogleTest's and Google Benchmark's CMake files) are found in the
# architecture's multiarch folders, the tools (gzip, python3) are the build machine's.
set(CMAKE_LIBRARY_ARCHITECTURE ${tonestretch_multiarch})
# The programs run on the architecture's multiarch loader and C and C++ libraries (libc6:ARCH,
# libstdc++6:ARCH), found where the machine's own would be. Not with -L /usr/TRIPLET, the cross
# compiler's copies: that loader finds the multiarch C library through /etc/ld.so.cache, a
# build of its own, and the program aborts before main.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${tonestretch_qemu})
