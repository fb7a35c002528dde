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
# run and program (wall seconds of the whole program, wine's start included,
# and of the same program started for `--version` alone, which is its start
# and exit), then per program the median and range of its time against the
# Linux tool's in the same round, with and without the start, and, from one
# more run each with wine's serial trace on, the number of SetCommTimeouts
# requests and of all serial requests that reached wine.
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
started() {  # ARCH TOOL: the program's start and exit alone
  loader=/usr/lib/wine/wine64
  [ "$1" = win32 ] && loader=/usr/lib/wine/wine
  WINEPREFIX=$root/prefix-$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" "$loader" "$2" --version >/dev/null 2>&1
}
log=$root/runs.txt
: >"$log"
run=1
while [ "$run" -le "$runs" ]; do
  start=$(seconds)
  build/linux/bin/zelvar-clp --port "$link" xml --no-cache --max-baud -o "$root/linux.xml" 2>/dev/null
  mid=$(seconds)
  build/linux/bin/zelvar-clp --version >/dev/null
  echo "run $run linux $(echo "$mid - $start" | bc) $(echo "$(seconds) - $mid" | bc)" | tee -a "$log"
  for target in "$@"; do
    start=$(seconds)
    download "${target%%:*}" "${target#*:}" -all
    mid=$(seconds)
    started "${target%%:*}" "${target#*:}"
    echo "run $run $target $(echo "$mid - $start" | bc) $(echo "$(seconds) - $mid" | bc)" | tee -a "$log"
  done
  run=$((run + 1))
done
# Per program against Linux in the same round: whole program, and without the start.
/usr/bin/python3 - "$log" <<'PY'
import statistics, sys
rounds = {}
for line in open(sys.argv[1]):
    _, n, who, whole, start = line.split()
    rounds.setdefault(n, {})[who] = (float(whole), float(start))
for who in sorted({w for r in rounds.values() for w in r} - {"linux"}):
    whole = [r[who][0] / r["linux"][0] for r in rounds.values() if who in r]
    net = [(r[who][0] - r[who][1]) / (r["linux"][0] - r["linux"][1]) for r in rounds.values() if who in r]
    starts = [r[who][1] for r in rounds.values() if who in r]
    linux_starts = [r["linux"][1] for r in rounds.values()]
    print("%s against linux, %d rounds: whole %.3f (%.3f - %.3f); without the start %.3f (%.3f - %.3f); "
          "start %.3f s (%.3f - %.3f), linux start %.3f s" % (
              who, len(whole), statistics.median(whole), min(whole), max(whole), statistics.median(net),
              min(net), max(net), statistics.median(starts), min(starts), max(starts),
              statistics.median(linux_starts)))
PY
# One more run each with wine's serial trace on, to count the timeout requests.
for target in "$@"; do
  download "${target%%:*}" "${target#*:}" trace+comm
  echo "$target set_timeouts=$(grep -c 'IOCTL_SERIAL_SET_TIMEOUTS' "$root/stderr.txt" || true)" \
       "serial_ioctls=$(grep -c 'IOCTL_SERIAL' "$root/stderr.txt" || true)"
done

for target in "$@"; do
  cmake/wine-run.sh "${target%%:*}" "$root/prefix-${target%%:*}" --stop-server
done
