# Cross-build tarvex for Linux on arm64 with Debian's g++-aarch64-linux-gnu.
# Libraries of the target (liburing-dev, libgtest-dev, libgmock-dev,
# libstdc++6) come from Debian's arm64 architecture through multiarch
# (dpkg --add-architecture arm64), in /usr/lib/aarch64-linux-gnu, where the
# cross compiler and CMake look for them; without liburing-dev:arm64 the
# build uses the plain system calls. Programs built here run on an x86-64
# machine under qemu-user: ctest starts the test programs through
# qemu-aarch64, and programs that those start (tarvex, the stub tool) run
# through the kernel's binfmt_misc entry for arm64 (scripts/binfmt-arm64.sh).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TOOLCHAIN_PREFIX aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${TOOLCHAIN_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${TOOLCHAIN_PREFIX}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TOOLCHAIN_PREFIX})
# Look for the target's libraries and headers in the multiarch folders and the
# cross compiler's own, never in the host's x86-64 folders; programs
# (dpkg-shlibdeps, strip, qemu) are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${TOOLCHAIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_STRIP ${TOOLCHAIN_PREFIX}-strip)
find_program(TARVEX_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(TARVEX_QEMU_AARCH64 AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TARVEX_QEMU_AARCH64})
endif()
