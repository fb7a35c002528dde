# 32-bit x86 Linux: the build machine's gcc with -m32 and Debian's i386
# libraries (multiarch, /usr/lib/i386-linux-gnu). No cross compiler: the
# programs run on an x86-64 machine as they are, so this is not a cross build.
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(PKG_CONFIG_EXECUTABLE /usr/bin/i386-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for the i386 libraries")
