# Cross build for 32-bit hard-float (armhf) ARM Linux with Debian's cross
# compiler and the target's own Debian libraries (multiarch,
# /usr/lib/arm-linux-gnueabihf).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
# No notes that GCC 7.1 changed how some arguments are passed: everything here
# is compiled by one compiler.
set(CMAKE_C_FLAGS_INIT -Wno-psabi)
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
set(PKG_CONFIG_EXECUTABLE /usr/bin/arm-linux-gnueabihf-pkg-config CACHE FILEPATH "pkg-config for the arm-linux-gnueabihf libraries")
# Test programs run under qemu's user emulation, against the target's runtime
# libraries that Debian installs for it (libc6:<arch>, libstdc++6:<arch>,
# zlib1g:<arch>), found through their standard paths. Not with -L and the
# cross compiler's copy of glibc in /usr/arm-linux-gnueabihf: under qemu-user
# 7.2 a program run on that one crashes as soon as it starts a second thread.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
