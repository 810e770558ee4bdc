# Cross build for 64-bit Arm Linux with Debian's cross compiler and multiarch libraries
# (dpkg --add-architecture arm64; the :arm64 -dev packages land in /usr/lib/aarch64-linux-gnu).
# The project itself reads nothing from this file but CMAKE_CROSSCOMPILING and, for running the
# tests, CMAKE_CROSSCOMPILING_EMULATOR, so another target's toolchain file (an Android NDK's or
# an iOS one) takes its place: cmake -DCMAKE_TOOLCHAIN_FILE=<that file> with the build tools
# from the build machine (VELK_HOST_TOOLS_DIR, else a native tools build is made).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Target programs (tests, test discovery) run under user-mode emulation, with the arm64 loader
# and libraries that multiarch puts in the root.
find_program(VELK_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(VELK_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELK_QEMU_AARCH64} -L /)
endif()

# Libraries and headers: the arm64 ones through the multiarch paths; header-only packages of the
# build machine (Multi-Arch: foreign or all) serve both.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
