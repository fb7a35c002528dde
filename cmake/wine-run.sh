#!/bin/sh
# Runs a Windows test program under wine: wine-run.sh ARCH PREFIX PROGRAM [ARGS...]
# ARCH is win64 (wine64) or win32 (32-bit wine in a WINEARCH=win32 prefix).
set -e
arch=$1
prefix=$2
shift 2
case "$arch" in
  win64) loader=/usr/lib/wine/wine64 ;;
  win32) loader=/usr/lib/wine/wine ;;
  *) echo "wine-run.sh: unknown architecture $arch" >&2; exit 2 ;;
esac
export WINEPREFIX="$prefix"
export WINEARCH="$arch"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$prefix"
# Parallel tests share the prefix: the first one creates it, the others wait.
(
  flock 9
  if [ ! -f "$prefix/system.reg" ]; then
    "$loader" wineboot -i >/dev/null 2>&1 || true
    /usr/lib/wine/wineserver -w 2>/dev/null || true
  fi
) 9>"$prefix.lock"
exec "$loader" "$@"
