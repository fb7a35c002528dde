#!/bin/sh
# Installs what the build needs from Debian's packages.
#   install-deps.sh native   compiler, cmake, GoogleTest, zlib, Aravis, nlohmann-json,
#                            libedit, tmux
#   install-deps.sh package  native, plus what the Debian package is built and
#                            checked with (dpkg-dev, help2man, lintian, man-db)
#   install-deps.sh all      package, plus mingw-w64 cross compilers, zlib for
#                            Windows, wine (64- and 32-bit), zip, clang, and the
#                            32-bit x86 and ARM Linux builds' compilers, qemu
#                            and libraries (architectures i386, arm64, armhf)
set -e
what=${1:-all}
SUDO=
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive

packages="build-essential cmake ninja-build pkg-config python3 zlib1g-dev libgtest-dev googletest zip util-linux"
if [ "$what" = package ] || [ "$what" = all ]; then
  packages="$packages dpkg-dev file help2man lintian man-db unzip"
fi
# zelvar-clp evaluates GenICam descriptions with Aravis; its .pc file requires libusb-1.0.
packages="$packages libaravis-dev libusb-1.0-0-dev"
# zelvar-clp shell edits lines and keeps their history with libedit; its
# tests type at it in a terminal that tmux holds.
packages="$packages libedit-dev tmux"
# The tools write their --json output with nlohmann-json (header-only; the Windows builds use it too).
packages="$packages nlohmann-json3-dev"
# The test command holds the benchmarks to their bounds (bench/run.sh --short): Google
# Benchmark, and valgrind for the instruction counts (callgrind).
if [ "$what" = all ]; then packages="$packages libbenchmark-dev valgrind"; fi
# The sanitizer builds need nothing more than gcc; the fuzzers need clang with libFuzzer.
if [ "$what" = all ]; then
  packages="$packages g++-mingw-w64-x86-64 g++-mingw-w64-i686 libz-mingw-w64-dev wine64 wine32:i386"
  # The preloaders reserve wine's fixed address ranges before anything else is mapped;
  # without them a start now and then fails ("failed to map the shared user data"), since
  # the loader's heap can land on the page wine needs (wine64 only suggests its preloader).
  packages="$packages wine64-preloader wine32-preloader:i386"
  packages="$packages clang-14 libclang-rt-14-dev"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
fi
# The 32-bit x86 and ARM builds (presets linux32, linux-arm64, linux-armhf): gcc -m32
# with the 32-bit runtime's development files (not g++-multilib, which cannot be
# installed beside the ARM cross compilers), the ARM cross compilers, qemu's user
# emulation for the ARM tests, and each architecture's own libraries: zlib, Aravis
# and libedit for the tools, GoogleTest for linux32 (the cross builds compile it from
# googletest's source), and the C and C++ runtimes the emulated tests run on and
# the packages' dependencies are read from.
if [ "$what" = all ]; then
  for arch in arm64 armhf; do
    if ! dpkg --print-foreign-architectures | grep -qx $arch; then $SUDO dpkg --add-architecture $arch; fi
  done
  packages="$packages libc6-dev-i386 lib32gcc-12-dev lib32stdc++-12-dev libgtest-dev:i386"
  packages="$packages g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user"
  for arch in i386 arm64 armhf; do
    packages="$packages zlib1g-dev:$arch libstdc++6:$arch libaravis-dev:$arch libxml2-dev:$arch libusb-1.0-0-dev:$arch"
    packages="$packages libedit-dev:$arch"
  done
fi
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends $packages
