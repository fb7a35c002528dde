#!/bin/sh
# Download time of a 2 MB description over a COM port under wine, against the
# Linux tool on the same kind of pseudo-terminal: zelvar-camsim serves the
# description (plain XML, answers at once), COM1 of a private wine prefix is
# mapped to its terminal, and `zelvar-clp xml --max-baud` downloads it.
#
#   bench/wine-com-download.sh RUNS ARCH:TOOL.exe [ARCH:TOOL.exe ...]
#   e.g. bench/wine-com-download.sh 5 win64:build/win64/bin/zelvar-clp.exe win32:build/win32/bin/zelvar-clp.exe
#
# Needs the linux preset built (zelvar-camsim, zelvar-clp). Prints one line per
# run and program (wall seconds of the whole program, wine's start included),
# then, from one more run each with wine's serial trace on, the number of
# SetCommTimeouts requests and of all serial requests that reached wine.
set -e
cd "$(dirname "$0")/.."
runs=$1
shift
root=$PWD/build/bench-wine
mkdir -p "$root"
camsim=build/linux/bin/zelvar-camsim
link=$root/com1

"$camsim" --description-size 2000000 --plain --link "$link" --no-stdin >"$root/camsim.out" 2>"$root/camsim.err" &
camsim_pid=$!
trap 'kill $camsim_pid 2>/dev/null || true' EXIT
sleep 1

for target in "$@"; do
  arch=${target%%:*}
  prefix=$root/prefix-$arch
  cmake/wine-run.sh "$arch" "$prefix" --start-server
  cmake/wine-run.sh "$arch" "$prefix" reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$link" /f >/dev/null
  ln -sfn "$link" "$prefix/dosdevices/com1"
done

seconds() { date +%s.%N; }
download() {  # ARCH TOOL DEBUG
  loader=/usr/lib/wine/wine64
  [ "$1" = win32 ] && loader=/usr/lib/wine/wine
  WINEPREFIX=$root/prefix-$1 WINEDEBUG=$3 WINEDLLOVERRIDES="mscoree,mshtml=" \
    "$loader" "$2" --port COM1 xml --no-cache --max-baud -o 'Z:'"$(echo "$root/$1.xml" | tr / '\\')" 2>"$root/stderr.txt" >/dev/null
}
run=1
while [ "$run" -le "$runs" ]; do
  start=$(seconds)
  build/linux/bin/zelvar-clp --port "$link" xml --no-cache --max-baud -o "$root/linux.xml" 2>/dev/null
  echo "run $run linux $(echo "$(seconds) - $start" | bc)"
  for target in "$@"; do
    start=$(seconds)
    download "${target%%:*}" "${target#*:}" -all
    echo "run $run $target $(echo "$(seconds) - $start" | bc)"
  done
  run=$((run + 1))
done
# One more run each with wine's serial trace on, to count the timeout requests.
for target in "$@"; do
  download "${target%%:*}" "${target#*:}" trace+comm
  echo "$target set_timeouts=$(grep -c 'IOCTL_SERIAL_SET_TIMEOUTS' "$root/stderr.txt" || true)" \
       "serial_ioctls=$(grep -c 'IOCTL_SERIAL' "$root/stderr.txt" || true)"
done

for target in "$@"; do
  cmake/wine-run.sh "${target%%:*}" "$root/prefix-${target%%:*}" --stop-server
done
