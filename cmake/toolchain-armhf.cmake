# 32-bit ARM with the device's compiler: clang 19 and ld.lld for armv7-a,
# Thumb-2 and NEON, against the :armhf builds of the dependencies; tests run
# under qemu-arm. The handset's ABI is softfp; this build is hard-float
# (arm-linux-gnueabihf), the ABI of Debian's armhf runtime that the programs
# run with. clang finds the C runtime start files and libgcc of Debian's cross
# GCC (g++-arm-linux-gnueabihf) by the target, and links libstdc++ and glibc
# of :armhf.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER clang-19)
set(CMAKE_CXX_COMPILER clang++-19)
set(CMAKE_C_COMPILER_TARGET arm-linux-gnueabihf)
set(CMAKE_CXX_COMPILER_TARGET arm-linux-gnueabihf)
# NEON as on the handset: more than Debian's armhf baseline (VFPv3-D16), and
# what qemu-arm's default CPU runs.
set(HANDSET_ARM_FLAGS "-mthumb -march=armv7-a -mfpu=neon -mfloat-abi=hard")
set(CMAKE_C_FLAGS_INIT "${HANDSET_ARM_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${HANDSET_ARM_FLAGS}")
# clang-19's own ld.lld (lld-19), as the device links.
foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=lld")
endforeach()
set(CMAKE_AR llvm-ar-19)
set(CMAKE_RANLIB llvm-ranlib-19)
set(CMAKE_NM llvm-nm-19)
# glibc on 32-bit ARM keeps the stack protector's guard word __stack_chk_guard
# in its loader: what the stack protector adds to the libraries each object
# needs (scripts/check-needed --stack-guard).
set(HANDSET_STACK_GUARD_LIBRARY ld-linux-armhf.so.3)
# Plain qemu-arm: the program runs with the :armhf libc and its loader
# (/lib/ld-linux-armhf.so.3). "-L /usr/arm-linux-gnueabihf" would mix the cross
# toolchain's loader with the :armhf libc, whose builds differ, and a forked
# child then crashes.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
# Multiarch: the :armhf packages install into the host's /usr.
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
