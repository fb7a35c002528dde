# Cross build for 64-bit ARM Linux with Debian's cross compiler and the
# target's own Debian libraries (multiarch, /usr/lib/aarch64-linux-gnu).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(PKG_CONFIG_EXECUTABLE /usr/bin/aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for the aarch64-linux-gnu libraries")
# Test programs run under qemu's user emulation, against the target's runtime
# libraries that Debian installs for it (libc6:<arch>, libstdc++6:<arch>,
# zlib1g:<arch>), found through their standard paths. Not with -L and the
# cross compiler's copy of glibc in /usr/aarch64-linux-gnu: under qemu-user
# 7.2 a program run on that one hangs as soon as it starts a second thread.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
