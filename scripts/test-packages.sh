#!/usr/bin/env bash
# Builds the packages (scripts/package.sh) and checks them:
#   Debian package  its contents, lintian; then, only when run as root on
#                   Debian, installed on this machine with apt-get: zelvar-clp
#                   finds the driver in a login shell through GENICAM_CLPROTOCOL
#                   alone and in a shell that is not a login shell (env -i) by
#                   its install's folder, install-driver links it into another
#                   maker's folder listed first, where a host that reads only
#                   that folder loads it, and --remove takes only that link
#                   away, probes zelvar-camsim on a pseudo-terminal, the man
#                   pages open, and apt-get remove leaves no file behind
#   Windows archive its contents; under wine, in a fresh prefix: install.cmd
#                   adds the folder once and keeps what is there, zelvar-clp.exe
#                   info of both builds finds the matching DLL through the
#                   variable, uninstall.cmd removes only its own entry; with
#                   another maker's folder listed first, install.cmd places
#                   both DLLs into its platform folders (refusing a file of the
#                   same name it did not place), both tools load them from
#                   there, and uninstall.cmd takes away only what it placed
#   other Debian packages (i386, arm64, armhf): their contents, lintian
#   scripts/test-packages.sh [deb|deb-other|windows|all]   default: all
#   ZELVAR_SKIP_INSTALL=1 ...                    skip the package step
set -u
cd "$(dirname "$0")/.."
what=${1:-all}
scripts/package.sh "$what" || { echo "=== packages: build FAILED"; exit 1; }

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
# expect NAME TEXT PATTERN: TEXT contains PATTERN (fixed string).
expect() {
  if grep -qF -- "$3" <<<"$2"; then pass "$1"; else fail "$1: no '$3' in:"; printf '%s\n' "$2" | sed 's/^/    /'; fi
}
# same NAME GOT WANT
same() {
  if [ "$2" = "$3" ]; then pass "$1"; else fail "$1: got '$2', want '$3'"; fi
}

work=$(mktemp -d)
camsim_pid=
cleanup() {
  [ -n "$camsim_pid" ] && kill "$camsim_pid" 2>/dev/null
  [ -d "$work/prefix" ] && WINEPREFIX=$work/prefix /usr/lib/wine/wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

test_deb() {
  . build/package-deb/generated/packages.env
  local deb=$PWD/build/packages/$ZELVAR_DEBIAN_FILE name=zelvar-clprotocol
  local folder=/usr/lib/x86_64-linux-gnu/genicam/CLProtocol
  echo "=== $ZELVAR_DEBIAN_FILE"
  dpkg-deb --info "$deb" | sed -n '/Package:/,$p'
  dpkg-deb --contents "$deb"
  local contents
  contents=$(dpkg-deb --contents "$deb")
  for path in ".$folder/Linux64_x64/libZelvarCLProtocol.so" ./usr/bin/zelvar-clp ./usr/bin/zelvar-camsim \
      ./usr/lib/x86_64-linux-gnu/zelvar/zelvar-evaluator ./usr/share/man/man1/zelvar-clp.1.gz ./usr/share/man/man1/zelvar-camsim.1.gz \
      ./usr/share/doc/$name/copyright ./etc/profile.d/$name.sh; do
    expect "package holds $path" "$contents" " $path"
  done
  if [ -f docs/integrators.md ]; then
    expect "package holds the integrator's guide" "$contents" " ./usr/share/doc/$name/integrators.md"
  fi
  same "package version" "$(dpkg-deb --field "$deb" Version)" "$ZELVAR_VERSION"

  if command -v lintian >/dev/null; then
    echo "=== lintian $ZELVAR_DEBIAN_FILE"
    if lintian --fail-on error,warning "$deb" 2>/dev/null; then pass "lintian: no errors, no warnings"
    else fail "lintian reports errors or warnings"; fi
  else
    echo "=== lintian: skipped (not installed; scripts/install-deps.sh all installs it)"
  fi

  if [ "$(id -u)" != 0 ] || [ ! -f /etc/debian_version ] || ! command -v apt-get >/dev/null; then
    echo "=== Debian package install: skipped (it installs the package on this machine: run as root on Debian)"
    return
  fi
  if dpkg-query -W -f '${Status}' "$name" 2>/dev/null | grep -q "ok installed"; then
    echo "=== Debian package install: skipped ($name is installed on this machine already; remove it first)"
    return
  fi
  echo "=== Debian package install: apt-get install $deb"
  if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=300 "$deb" >"$work/apt.log" 2>&1; then
    cat "$work/apt.log"; fail "apt-get install"; return
  fi
  pass "apt-get install"
  dpkg-query -W -f 'Depends: ${Depends}\n' "$name"
  dpkg -L "$name" >"$work/files"

  local out
  out=$(env -u GENICAM_CLPROTOCOL bash -lc 'echo "$GENICAM_CLPROTOCOL"')
  same "login shell sets GENICAM_CLPROTOCOL" "$out" "$folder"
  out=$(GENICAM_CLPROTOCOL=/opt/other/CLProtocol bash -lc 'echo "$GENICAM_CLPROTOCOL"')
  same "login shell keeps the folders listed" "$out" "/opt/other/CLProtocol:$folder"
  out=$(GENICAM_CLPROTOCOL=$folder:/opt/other bash -lc 'echo "$GENICAM_CLPROTOCOL"')
  same "login shell adds the folder only once" "$out" "$folder:/opt/other"
  out=$(env -u GENICAM_CLPROTOCOL sh -c ". /etc/profile.d/$name.sh; . /etc/profile.d/$name.sh; echo \"\$GENICAM_CLPROTOCOL\"")
  same "the script sourced twice lists the folder once" "$out" "$folder"

  out=$(env -u GENICAM_CLPROTOCOL bash -lc 'zelvar-clp info' 2>&1)
  expect "zelvar-clp info loads the installed driver" "$out" "$folder/Linux64_x64/libZelvarCLProtocol.so"
  expect "zelvar-clp info found it through GENICAM_CLPROTOCOL" "$out" "GENICAM_CLPROTOCOL"
  # A shell that is not a login shell (a service, ssh with a command): no profile script.
  out=$(env -i PATH=/usr/bin:/bin zelvar-clp info 2>&1)
  expect "zelvar-clp info without a login shell loads the installed driver" "$out" \
    "library:              $folder/Linux64_x64/libZelvarCLProtocol.so"
  expect "zelvar-clp info names the rule that found it" "$out" "found:                installed with zelvar-clp"
  expect "zelvar-clp info warns that hosts of this environment find no driver" "$out" \
    "warning: GENICAM_CLPROTOCOL lists no folder here"
  test_first_folder "$folder"
  out=$(bash -lc 'zelvar-clp --version; zelvar-camsim --version' 2>&1)
  same "the tools' versions" "$out" "zelvar-clp $ZELVAR_VERSION"$'\n'"zelvar-camsim $ZELVAR_VERSION"

  zelvar-camsim --baud 115200 --no-stdin --link "$work/camera" </dev/null >"$work/camsim.log" 2>&1 &
  camsim_pid=$!
  for _ in $(seq 50); do [ -e "$work/camera" ] && break; sleep 0.1; done
  out=$(env -u GENICAM_CLPROTOCOL bash -lc "zelvar-clp --port '$work/camera' probe" 2>&1)
  expect "zelvar-clp probe against zelvar-camsim" "$out" "device ID:  Zelvar#RQ5#"
  # The feature commands start the installed evaluator.
  out=$(env -u GENICAM_CLPROTOCOL bash -lc "zelvar-clp --port '$work/camera' get Width" 2>&1)
  expect "zelvar-clp get against zelvar-camsim (the installed zelvar-evaluator)" "$out" "Width = 4096"
  kill "$camsim_pid" 2>/dev/null; wait "$camsim_pid" 2>/dev/null; camsim_pid=

  if command -v man >/dev/null; then
    for page in zelvar-clp zelvar-camsim; do
      out=$(MANPAGER=cat man "$page" 2>&1)
      expect "man $page" "$out" "$page [OPTIONS]"
    done
  else
    fail "man is not installed (scripts/install-deps.sh all installs man-db)"
  fi

  echo "=== Debian package install: apt-get remove $name"
  if ! DEBIAN_FRONTEND=noninteractive apt-get remove -y -q -o DPkg::Lock::Timeout=300 "$name" >"$work/apt.log" 2>&1; then
    cat "$work/apt.log"; fail "apt-get remove"; return
  fi
  local left=0 path
  while IFS= read -r path; do
    if [ -L "$path" ] || { [ -e "$path" ] && [ ! -d "$path" ]; }; then
      ls -ld "$path"; left=$((left + 1))
    elif [ -d "$path" ] && ! dpkg -S "$path" >/dev/null 2>&1; then
      # A folder no other package owns is the package's own.
      ls -ld "$path"; left=$((left + 1))
    fi
  done <"$work/files"
  echo "checked the $(wc -l <"$work/files") paths dpkg -L listed"
  same "files left after apt-get remove" "$left" 0
}

# What a host that reads only the first folder of GENICAM_CLPROTOCOL finds: each library of
# FOLDER/Linux64_x64 loaded, and of the CLProtocol drivers among them "FILE VERSION TEMPLATES".
host_reading_first_folder() {
  python3 - "$1/Linux64_x64" <<'PY'
import ctypes, os, sys
for name in sorted(os.listdir(sys.argv[1])):
    try:
        library = ctypes.CDLL(os.path.join(sys.argv[1], name))
        version = library.clpGetCLProtocolVersion
    except (OSError, AttributeError):
        continue
    major, minor, size = ctypes.c_uint32(), ctypes.c_uint32(), ctypes.c_uint32(2048)
    text = ctypes.create_string_buffer(2048)
    if version(ctypes.byref(major), ctypes.byref(minor)) == 0 and \
            library.clpGetShortDeviceIDTemplates(text, ctypes.byref(size)) == 0:
        print(name, "%d.%d" % (major.value, minor.value), text.value.decode())
PY
}

# The installed tool with another maker's CLProtocol folder listed first, in a shell that is not
# a login shell: info warns, install-driver links the driver there, --remove takes only that away.
test_first_folder() {
  local folder=$1 other=$work/other-maker/CLProtocol out listed
  mkdir -p "$other/Linux64_x64"
  printf 'not ours\n' >"$other/Linux64_x64/libOtherMaker.so"
  listed="$other:$folder"
  clp() { env -i PATH=/usr/bin:/bin GENICAM_CLPROTOCOL="$listed" zelvar-clp "$@" 2>&1; }
  out=$(clp info)
  expect "info warns that hosts reading only the first folder miss the driver" "$out" \
    "warning: the driver is in folder 2 of GENICAM_CLPROTOCOL ($folder), not in its first ($other): hosts that read only the first folder"
  same "a host reading only the first folder finds no driver" "$(host_reading_first_folder "$other")" ""
  out=$(clp install-driver)
  expect "install-driver links the driver into the first folder" "$out" \
    "linked $other/Linux64_x64/libZelvarCLProtocol.so -> $folder/Linux64_x64/libZelvarCLProtocol.so"
  same "a host reading only the first folder loads the driver" "$(host_reading_first_folder "$other")" \
    "libZelvarCLProtocol.so 1.1 Zelvar#RQ5"
  out=$(clp info)
  expect "info loads it from the first folder" "$out" "library:              $other/Linux64_x64/libZelvarCLProtocol.so"
  if grep -q warning <<<"$out"; then fail "info still warns: $out"; else pass "info no longer warns"; fi
  out=$(clp install-driver --remove)
  expect "install-driver --remove takes the link away" "$out" "removed the link $other/Linux64_x64/libZelvarCLProtocol.so"
  same "what stays in the other maker's folder" "$(ls -A "$other/Linux64_x64")" "libOtherMaker.so"
  same "the other maker's file is untouched" "$(cat "$other/Linux64_x64/libOtherMaker.so")" "not ours"
  printf 'a copy of its own\n' >"$other/Linux64_x64/libZelvarCLProtocol.so"
  out=$(clp install-driver --remove)
  expect "install-driver --remove refuses a file it did not make" "$out" "nothing changed"
  same "the file it did not make stays" "$(cat "$other/Linux64_x64/libZelvarCLProtocol.so")" "a copy of its own"
  rm -rf "$work/other-maker"
}

# The Debian packages of the other architectures (cross built, not installed
# here): their contents, the driver in its folder (and, for ARM, the link under
# the x86 folder name its hosts look in), their architecture, lintian.
test_deb_other() {
  local arch
  for arch in ${ZELVAR_DEBIAN_ARCHES:-i386 arm64 armhf}; do
    (
      failures=0
      . "build/package-deb-$arch/generated/packages.env"
      deb=$PWD/build/packages/$ZELVAR_DEBIAN_FILE
      folder=./usr/lib/$ZELVAR_LIBRARY_ARCHITECTURE/genicam/CLProtocol
      echo "=== $ZELVAR_DEBIAN_FILE"
      dpkg-deb --info "$deb" | sed -n '/Package:/,$p'
      dpkg-deb --contents "$deb"
      contents=$(dpkg-deb --contents "$deb")
      for path in "$folder/$ZELVAR_PLATFORM_NAME/libZelvarCLProtocol.so" ./usr/bin/zelvar-clp ./usr/bin/zelvar-camsim \
          ./usr/lib/$ZELVAR_LIBRARY_ARCHITECTURE/zelvar/zelvar-evaluator ./usr/share/man/man1/zelvar-clp.1.gz ./usr/share/man/man1/zelvar-camsim.1.gz \
          ./usr/share/doc/zelvar-clprotocol/copyright ./etc/profile.d/zelvar-clprotocol.sh; do
        expect "$arch package holds $path" "$contents" " $path"
      done
      if [ -n "$ZELVAR_PLATFORM_ALIAS" ]; then
        expect "$arch package links the driver under $ZELVAR_PLATFORM_ALIAS" "$contents" \
          " $folder/$ZELVAR_PLATFORM_ALIAS/libZelvarCLProtocol.so -> ../$ZELVAR_PLATFORM_NAME/libZelvarCLProtocol.so"
      fi
      same "$arch package architecture" "$(dpkg-deb --field "$deb" Architecture)" "$arch"
      if command -v lintian >/dev/null; then
        echo "=== lintian $ZELVAR_DEBIAN_FILE"
        if lintian --fail-on error,warning "$deb" 2>/dev/null; then pass "$arch lintian: no errors, no warnings"
        else fail "$arch lintian reports errors or warnings"; fi
      fi
      exit "$failures"
    ) || failures=$((failures + 1))
  done
}

# Runs a Windows program of the archive in the test's prefix; prints its output without CRs.
wine_run() {
  WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    /usr/lib/wine/wine64 "$@" 2>&1 | tr -d '\r'
}

test_windows() {
  . build/win64/generated/packages.env
  local zip=$PWD/build/packages/$ZELVAR_WINDOWS_ARCHIVE.zip top=$ZELVAR_WINDOWS_ARCHIVE
  echo "=== $ZELVAR_WINDOWS_ARCHIVE.zip"
  unzip -l "$zip"
  local contents
  contents=$(unzip -Z1 "$zip")
  for path in CLProtocol/Win32_i86/ZelvarCLProtocol.dll CLProtocol/Win64_x64/ZelvarCLProtocol.dll \
      bin/zelvar-clp.exe bin32/zelvar-clp.exe LICENSE.txt install.cmd uninstall.cmd; do
    expect "archive holds $path" "$contents" "$top/$path"
  done
  if [ -f docs/integrators.md ]; then expect "archive holds the integrator's guide" "$contents" "$top/integrators.md"; fi

  unzip -q "$zip" -d "$work"
  for platform in Win32_i86 Win64_x64; do
    # The version resource holds its texts in UTF-16.
    if python3 -c 'import sys; sys.exit(("ProductVersion\0" + sys.argv[2]).encode("utf-16-le") not in open(sys.argv[1], "rb").read())' \
        "$work/$top/CLProtocol/$platform/ZelvarCLProtocol.dll" "$ZELVAR_VERSION"; then
      pass "$platform DLL's version resource says $ZELVAR_VERSION"
    else
      fail "$platform DLL's version resource does not say $ZELVAR_VERSION"
    fi
  done

  if [ ! -x /usr/lib/wine/wine64 ] || [ ! -x /usr/lib/wine/wine ]; then
    echo "=== Windows archive under wine: skipped (wine64 and wine32 not installed; scripts/install-deps.sh all)"
    return
  fi
  echo "=== Windows archive under wine: install.cmd, zelvar-clp.exe info, uninstall.cmd in a fresh prefix"
  unset GENICAM_CLPROTOCOL
  wine_run wineboot -i >/dev/null
  local dir folder other='C:\Program Files (x86)\Other & Co\CLProtocol' out
  dir=$(wine_run winepath -w "$work/$top")
  folder="$dir\\CLProtocol"
  query() { wine_run reg query 'HKCU\Environment' /v GENICAM_CLPROTOCOL | sed -n 's/^ *GENICAM_CLPROTOCOL *REG_[A-Z_]*SZ *//p'; }

  wine_run reg add 'HKCU\Environment' /v GENICAM_CLPROTOCOL /d "$other" /f >/dev/null
  out=$(wine_run cmd /c "$dir\\install.cmd")
  expect "install.cmd says what it did" "$out" "install.cmd: added \"$folder\" to GENICAM_CLPROTOCOL for the current user."
  same "install.cmd keeps the folder listed" "$(query)" "$other;$folder"
  out=$(wine_run cmd /c "$dir\\install.cmd")
  expect "install.cmd run again changes nothing" "$out" "already lists"
  same "install.cmd adds the folder only once" "$(query)" "$other;$folder"

  out=$(wine_run "$work/$top/bin/zelvar-clp.exe" info)
  expect "zelvar-clp.exe (64-bit) info loads the Win64_x64 driver" "$out" "$folder\\Win64_x64\\ZelvarCLProtocol.dll"
  expect "zelvar-clp.exe (64-bit) found it through GENICAM_CLPROTOCOL" "$out" "found:                GENICAM_CLPROTOCOL"
  out=$(wine_run "$work/$top/bin32/zelvar-clp.exe" info)
  expect "zelvar-clp.exe (32-bit) info loads the Win32_i86 driver" "$out" "$folder\\Win32_i86\\ZelvarCLProtocol.dll"
  expect "zelvar-clp.exe (32-bit) found it through GENICAM_CLPROTOCOL" "$out" "found:                GENICAM_CLPROTOCOL"
  out=$(wine_run "$work/$top/bin/zelvar-clp.exe" --version)
  same "zelvar-clp.exe --version" "$out" "zelvar-clp $ZELVAR_VERSION"

  out=$(wine_run cmd /c "$dir\\uninstall.cmd")
  expect "uninstall.cmd says what it did" "$out" "uninstall.cmd: removed \"$folder\""
  same "uninstall.cmd removes only its own entry" "$(query)" "$other"
  out=$(wine_run cmd /c "$dir\\uninstall.cmd")
  expect "uninstall.cmd run again changes nothing" "$out" "does not list"

  wine_run reg delete 'HKCU\Environment' /v GENICAM_CLPROTOCOL /f >/dev/null
  wine_run cmd /c "$dir\\install.cmd" >/dev/null
  same "install.cmd on an empty variable" "$(query)" "$folder"
  wine_run cmd /c "$dir\\uninstall.cmd" >/dev/null
  same "uninstall.cmd of the only entry removes the variable" "$(query)" ""

  test_windows_first_folder "$dir" "$top" "$folder"
}

# Another maker's folder listed first, as hosts that read only that folder see it: its platform
# folders listed, the DLLs there loaded by the archive's tools.
test_windows_first_folder() {
  local dir=$1 top=$2 folder=$3 out listed
  local first='C:\Program Files (x86)\Other & Co\CLProtocol'
  local unix=$work/prefix/drive_c/Program\ Files\ \(x86\)/Other\ \&\ Co/CLProtocol
  mkdir -p "$unix/Win64_x64"
  printf 'not ours\r\n' >"$unix/Win64_x64/OtherMaker.dll"
  wine_run reg add 'HKCU\Environment' /v GENICAM_CLPROTOCOL /d "$first" /f >/dev/null
  out=$(wine_run cmd /c "$dir\\install.cmd")
  expect "install.cmd places the DLLs into the first folder" "$out" \
    "install.cmd: placed ZelvarCLProtocol.dll into \"$first\\Win32_i86\" and \"$first\\Win64_x64\""
  expect "install.cmd leaves the variable as it is" "$out" "GENICAM_CLPROTOCOL is unchanged: \"$first\""
  same "the variable after install.cmd" "$(query)" "$first"
  same "the first folder's platform folders" "$(cd "$unix" && ls Win32_i86 Win64_x64 | tr '\n' ' ')" \
    "Win32_i86: ZelvarCLProtocol.dll  Win64_x64: OtherMaker.dll ZelvarCLProtocol.dll "
  for build in bin:Win64_x64 bin32:Win32_i86; do
    out=$(wine_run "$work/$top/${build%%:*}/zelvar-clp.exe" info)
    expect "zelvar-clp.exe of ${build%%:*} loads the DLL in the first folder" "$out" \
      "library:              $first\\${build#*:}\\ZelvarCLProtocol.dll"
    expect "zelvar-clp.exe of ${build%%:*} finds the driver's templates there" "$out" "device ID templates:  Zelvar#RQ5"
  done
  out=$(wine_run cmd /c "$dir\\install.cmd")
  expect "install.cmd run again places them again" "$out" "install.cmd: placed"

  out=$(wine_run cmd /c "$dir\\uninstall.cmd")
  expect "uninstall.cmd takes away the DLLs it placed" "$out" "uninstall.cmd: removed \"$first\\Win64_x64\\ZelvarCLProtocol.dll\""
  expect "uninstall.cmd takes away the folder it made" "$out" "removed the folder \"$first\\Win32_i86\""
  same "what stays in the first folder" "$(cd "$unix" && find . | sort | tr '\n' ' ')" \
    ". ./Win64_x64 ./Win64_x64/OtherMaker.dll "
  same "the variable after uninstall.cmd" "$(query)" "$first"

  # A file of the same name that install.cmd did not place, and one changed after it placed it.
  printf 'a copy of its own\r\n' >"$unix/Win64_x64/ZelvarCLProtocol.dll"
  out=$(wine_run cmd /c "$dir\\install.cmd")
  expect "install.cmd refuses a file it did not place" "$out" "is there already, not placed by install.cmd; it stays."
  same "the file it did not place" "$(cat "$unix/Win64_x64/ZelvarCLProtocol.dll")" $'a copy of its own\r'
  same "install.cmd refusing places nothing" "$(cd "$unix" && find . | sort | tr '\n' ' ')" \
    ". ./Win64_x64 ./Win64_x64/OtherMaker.dll ./Win64_x64/ZelvarCLProtocol.dll "
  rm "$unix/Win64_x64/ZelvarCLProtocol.dll"
  wine_run cmd /c "$dir\\install.cmd" >/dev/null
  printf 'changed\r\n' >"$unix/Win32_i86/ZelvarCLProtocol.dll"
  out=$(wine_run cmd /c "$dir\\uninstall.cmd")
  expect "uninstall.cmd leaves a file changed since" "$out" "is not the file install.cmd placed (it changed since); it stays."
  same "the changed file" "$(cat "$unix/Win32_i86/ZelvarCLProtocol.dll")" $'changed\r'
  same "uninstall.cmd takes away the rest" "$(cd "$unix" && find . | sort | tr '\n' ' ')" \
    ". ./Win32_i86 ./Win32_i86/ZelvarCLProtocol.dll ./Win64_x64 ./Win64_x64/OtherMaker.dll "
  rm "$unix/Win32_i86/ZelvarCLProtocol.dll"
  wine_run cmd /c "$dir\\uninstall.cmd" >/dev/null

  # The archive's folder listed after the first by an earlier install.cmd: placed all the same,
  # and uninstall.cmd takes both away.
  wine_run reg add 'HKCU\Environment' /v GENICAM_CLPROTOCOL /d "$first;$folder" /f >/dev/null
  out=$(wine_run cmd /c "$dir\\install.cmd")
  expect "install.cmd with its folder listed second places the DLLs" "$out" "install.cmd: placed"
  expect "install.cmd says hosts reading every folder load it twice" "$out" "also lists \"$folder\""
  wine_run cmd /c "$dir\\uninstall.cmd" >/dev/null
  same "uninstall.cmd leaves the first folder as it was" "$(cd "$unix" && find . | sort | tr '\n' ' ')" \
    ". ./Win64_x64 ./Win64_x64/OtherMaker.dll "
  same "uninstall.cmd leaves the first folder listed alone" "$(query)" "$first"
  wine_run reg delete 'HKCU\Environment' /v GENICAM_CLPROTOCOL /f >/dev/null
}

case "$what" in
  deb) test_deb ;;
  deb-other) test_deb_other ;;
  windows) test_windows ;;
  *) test_deb; test_deb_other; test_windows ;;
esac
if [ "$failures" != 0 ]; then echo "=== packages: $failures check(s) FAILED"; exit 1; fi
echo "=== packages: all checks passed"
