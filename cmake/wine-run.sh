#!/bin/sh
# Runs a Windows test program under wine: wine-run.sh ARCH PREFIX PROGRAM [ARGS...]
# ARCH is win64 (wine64) or win32 (32-bit wine in a WINEARCH=win32 prefix).
#
#   wine-run.sh ARCH PREFIX --start-server   creates the prefix if needed and starts its wine
#                                            server, kept running until --stop-server
#   wine-run.sh ARCH PREFIX --stop-server    stops that server and waits until it is gone
#
# CTest runs the two around a preset's tests, so that every program of the run meets one
# running server: a wine server left to itself exits a few seconds after its last client,
# and a program started in that moment fails ("wine client error: ... recvmsg").
set -e
arch=$1
prefix=$2
shift 2
case "$arch" in
  win64) loader=/usr/lib/wine/wine64 preloader=/usr/lib/wine/wine64-preloader package=wine64-preloader ;;
  win32) loader=/usr/lib/wine/wine preloader=/usr/lib/wine/wine-preloader package=wine32-preloader:i386 ;;
  *) echo "wine-run.sh: unknown architecture $arch" >&2; exit 2 ;;
esac
# Without its preloader wine reserves its fixed address ranges only after the kernel has
# placed the loader's heap, which now and then covers the page wine must own; that start
# then fails with status 1 ("failed to map the shared user data"). A suite makes a hundred
# starts, so a missing preloader means failures that look like the program's own.
if [ ! -x "$preloader" ]; then
  echo "wine-run.sh: $preloader is missing: install Debian's $package (scripts/install-deps.sh all)." >&2
  echo "wine-run.sh: without it wine fails to start now and then, with status 1 and no message of the program's." >&2
  exit 2
fi
export WINEPREFIX="$prefix"
export WINEARCH="$arch"
# wine's own errors stay visible: a start that fails says why.
export WINEDEBUG=${ZELVAR_WINEDEBUG:--all,err+all}
export WINEDLLOVERRIDES="mscoree,mshtml="
server=/usr/lib/wine/wineserver
mkdir -p "$prefix"

create_prefix() {
  # Parallel runs share the prefix: the first one creates it, the others wait.
  (
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
      "$loader" wineboot -i >/dev/null 2>&1 || true
      "$server" -w 2>/dev/null || true
    fi
  ) 9>"$prefix.lock"
}

case "$1" in
  --start-server)
    create_prefix
    # The server detaches; its output goes nowhere so that CTest does not wait on it.
    # One still running (prefix creation, a run that was interrupted) is replaced.
    if ! "$server" -p </dev/null >/dev/null 2>&1; then
      "$server" -k </dev/null >/dev/null 2>&1 || true
      "$server" -w </dev/null >/dev/null 2>&1 || true
      "$server" -p </dev/null >/dev/null 2>&1
    fi
    # A client start proves it is serving (and loads the registry before the first test).
    "$loader" cmd /c exit 0 </dev/null >/dev/null 2>&1
    exit 0
    ;;
  --stop-server)
    "$server" -k </dev/null >/dev/null 2>&1 || true
    "$server" -w </dev/null >/dev/null 2>&1 || true
    exit 0
    ;;
esac

create_prefix
exec "$loader" "$@"
