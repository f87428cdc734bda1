# 32-bit ARM build (armhf) on an x86_64 Debian host with Debian's cross
# compiler: the library, the runtime, the application images, the stand-in
# and the tests, which run under qemu-arm. OpenSSL, GMP and Google Benchmark
# come from the armhf multiarch packages; GoogleTest is built from the
# sources Debian ships.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_ASM_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf /usr/lib/arm-linux-gnueabihf /usr)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake
                      /usr/lib/i386-linux-gnu /usr/lib/i386-linux-gnu/cmake)
# The programs run on the armhf multiarch C library (/lib/ld-linux-armhf.so.3
# and /lib/arm-linux-gnueabihf), the one OpenSSL's armhf packages bring. The
# cross compiler's own copy under /usr/arm-linux-gnueabihf is another build
# of it: a loader from one with the libc of the other breaks pthread_create.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
set(PKG_CONFIG_EXECUTABLE /usr/bin/arm-linux-gnueabihf-pkg-config CACHE FILEPATH "")
# The target's cores have NEON: the library's vector paths (the
# vector-permute AES, the two-lane exponentiation) are built for it, and
# the tests run them under qemu-arm.
set(CMAKE_C_FLAGS_INIT "-mfpu=neon")
set(CMAKE_CXX_FLAGS_INIT "-mfpu=neon")
set(CMAKE_ASM_FLAGS_INIT "-mfpu=neon")
