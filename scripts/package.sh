#!/bin/sh
# Builds the packages integrators install, into build/packages/:
#   zelvar-clprotocol_<version>_amd64.deb    Debian package (CPack, with the
#                                            dependencies dpkg-shlibdeps finds)
#   ZelvarCLProtocol-<version>-windows.zip   both Windows DLLs, zelvar-clp.exe
#                                            of each build, install.cmd
#   scripts/package.sh [deb|windows|all]     default: all
#   ZELVAR_SKIP_INSTALL=1 ...                skip the package step
set -e
cd "$(dirname "$0")/.."
what=${1:-all}
case "$what" in
  deb|windows|all) ;;
  *) echo "usage: scripts/package.sh [deb|windows|all]" >&2; exit 2 ;;
esac
if [ -z "$ZELVAR_SKIP_INSTALL" ]; then
  if [ "$what" = deb ]; then scripts/install-deps.sh package; else scripts/install-deps.sh all; fi
fi

jobs=$(nproc 2>/dev/null || echo 2)
out=$PWD/build/packages
mkdir -p "$out"

if [ "$what" != windows ]; then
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

if [ "$what" != deb ]; then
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
