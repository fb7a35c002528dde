#!/bin/sh
# Builds the packages integrators install, into build/packages/:
#   zelvar-clprotocol_<version>_amd64.deb    Debian package (CPack, with the
#                                            dependencies dpkg-shlibdeps finds)
#   ZelvarCLProtocol-<version>-windows.zip   both Windows DLLs, zelvar-clp.exe
#                                            of each build, install.cmd
#   zelvar-clprotocol_<version>_{i386,arm64,armhf}.deb   the same for 32-bit
#                                            x86 and ARM (cross built)
#   scripts/package.sh [deb|deb-other|windows|all]   default: all
#   ZELVAR_DEBIAN_ARCHES="arm64" ...         deb-other: only these architectures
#   ZELVAR_SKIP_INSTALL=1 ...                skip the package step
set -e
cd "$(dirname "$0")/.."
what=${1:-all}
case "$what" in
  deb|deb-other|windows|all) ;;
  *) echo "usage: scripts/package.sh [deb|deb-other|windows|all]" >&2; exit 2 ;;
esac
if [ -z "$ZELVAR_SKIP_INSTALL" ]; then
  if [ "$what" = deb ]; then scripts/install-deps.sh package; else scripts/install-deps.sh all; fi
fi

jobs=$(nproc 2>/dev/null || echo 2)
out=$PWD/build/packages
mkdir -p "$out"

if [ "$what" = deb ] || [ "$what" = all ]; then
  echo "=== Debian package: configure and build"
  tree=build/package-deb
  # Debian's hardening flags, all of them, as a Debian build would use them.
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
      -DZELVAR_DEBIAN_LAYOUT=ON -DZELVAR_BUILD_TESTS=OFF >/dev/null
  cmake --build "$tree" -j "$jobs"
  . "$tree/generated/packages.env"
  rm -f "$tree/packages/$ZELVAR_DEBIAN_FILE"
  (cd "$tree" && cpack -G DEB >/dev/null)
  cp "$tree/packages/$ZELVAR_DEBIAN_FILE" "$out/"
  echo "=== $out/$ZELVAR_DEBIAN_FILE"
fi

# The Debian packages of the other architectures: the same build with the
# presets' toolchain files and that architecture's build flags; their
# dependencies come from that architecture's libraries installed beside ours.
if [ "$what" = deb-other ] || [ "$what" = all ]; then
  for arch in ${ZELVAR_DEBIAN_ARCHES:-i386 arm64 armhf}; do
    case "$arch" in
      i386) toolchain=cmake/linux-i686.cmake ;;
      arm64) toolchain=cmake/linux-aarch64.cmake ;;
      armhf) toolchain=cmake/linux-armhf.cmake ;;
      *) echo "package.sh: no toolchain for Debian architecture $arch" >&2; exit 2 ;;
    esac
    echo "=== Debian package ($arch): configure and build"
    tree=build/package-deb-$arch
    (
      eval "$(dpkg-architecture -a"$arch" -s 2>/dev/null)"
      export DEB_BUILD_MAINT_OPTIONS=hardening=+all
      CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
      CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
      LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
        cmake -S . -B "$tree" -G Ninja --toolchain "$PWD/$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DCMAKE_INSTALL_PREFIX=/usr -DZELVAR_DEBIAN_LAYOUT=ON -DZELVAR_BUILD_TESTS=OFF >/dev/null
      cmake --build "$tree" -j "$jobs"
      . "$tree/generated/packages.env"
      rm -f "$tree/packages/$ZELVAR_DEBIAN_FILE"
      (cd "$tree" && cpack -G DEB >/dev/null)
      cp "$tree/packages/$ZELVAR_DEBIAN_FILE" "$out/"
      echo "=== $out/$ZELVAR_DEBIAN_FILE"
    )
  done
fi

if [ "$what" = windows ] || [ "$what" = all ]; then
  stage=build/package-windows
  rm -rf "$stage"
  for preset in win64 win32; do
    echo "=== Windows archive: $preset build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs" --target ZelvarCLProtocol zelvar-clp
  done
  . build/win64/generated/packages.env
  for preset in win64 win32; do
    # Both builds install side by side: CLProtocol/Win64_x64 and bin/, CLProtocol/Win32_i86 and bin32/.
    cmake --install "build/$preset" --prefix "$stage/$ZELVAR_WINDOWS_ARCHIVE" --strip >/dev/null
  done
  rm -f "$out/$ZELVAR_WINDOWS_ARCHIVE.zip"
  (cd "$stage" && zip -q -r -X "$out/$ZELVAR_WINDOWS_ARCHIVE.zip" "$ZELVAR_WINDOWS_ARCHIVE")
  echo "=== $out/$ZELVAR_WINDOWS_ARCHIVE.zip"
fi
