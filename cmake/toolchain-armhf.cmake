# 32-bit ARM (the handset's ABI) with Debian's cross toolchain and the :armhf
# builds of the dependencies; tests run under qemu-arm.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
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
