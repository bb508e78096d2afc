# Cross build for the target, aarch64 Linux, with Debian's cross compiler (crossbuild-essential-arm64).
#
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake
#
# Libraries come from the multiarch :arm64 packages of this machine (scripts/install-deps installs them),
# or from a sysroot of one's own: add -DCMAKE_SYSROOT=/path/to/sysroot (a root file system of the target
# with its -dev packages; the compiler's own tools stay those of this machine). Code generation (protoc),
# key embedding and fuzz seeds run host tools only; target programs run under qemu-user, through the
# emulator named here or the kernel's binfmt_misc registration.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(BRIMOR_CROSS_PREFIX aarch64-linux-gnu- CACHE STRING "Prefix of the cross compiler and its tools")
set(CMAKE_C_COMPILER ${BRIMOR_CROSS_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${BRIMOR_CROSS_PREFIX}g++)
# The multiarch directories: /usr/lib/aarch64-linux-gnu (and the same below a sysroot).
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

if(CMAKE_SYSROOT)
  set(CMAKE_FIND_ROOT_PATH ${CMAKE_SYSROOT})
  set(ENV{PKG_CONFIG_SYSROOT_DIR} ${CMAKE_SYSROOT})
endif()
# Programs (protoc, python3) are the build machine's; libraries, headers and packages the target's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# pkg-config reads the target's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR}
    "${CMAKE_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${CMAKE_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

find_program(BRIMOR_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(BRIMOR_QEMU_AARCH64)
  if(CMAKE_SYSROOT)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${BRIMOR_QEMU_AARCH64} -L ${CMAKE_SYSROOT})
  else()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${BRIMOR_QEMU_AARCH64})
  endif()
endif()
