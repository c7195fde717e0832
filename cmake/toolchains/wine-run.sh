#!/bin/sh
# Runs one Windows x64 program under Wine, headless:
#
#   wine-run.sh [--prefix=DIR] PROGRAM.exe [ARGS...]
#
# The Wine prefix is $WINEPREFIX when that is set, else DIR (the build's own,
# given by the toolchain file), else ~/.wine. The first run creates the
# prefix, once, under a lock, so that parallel tests do not race to create
# it. The program's exit code is passed on.
set -eu

prefix_default=
case "${1:-}" in
  --prefix=*) prefix_default=${1#--prefix=}; shift ;;
esac
if [ $# -eq 0 ]; then
  echo "usage: wine-run.sh [--prefix=DIR] PROGRAM [ARGS...]" >&2
  exit 2
fi

if [ -z "${WINEPREFIX:-}" ]; then
  WINEPREFIX=${prefix_default:-${HOME:-/tmp}/.wine}
fi
export WINEPREFIX
# No debug channels, no display, and no offer to install Mono or Gecko:
# console programs need none of them.
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY WAYLAND_DISPLAY

wine=
for candidate in /usr/lib/wine/wine64 wine64 wine; do
  if command -v "$candidate" >/dev/null 2>&1; then
    wine=$candidate
    break
  fi
done
if [ -z "$wine" ]; then
  echo "wine-run.sh: Wine is not installed (scripts/install-windows-deps.sh installs it)" >&2
  exit 127
fi
# The loader that Wine's own helpers start must be the 64-bit one as well.
export WINELOADER="${WINELOADER:-$(command -v "$wine")}"
wineserver=$(dirname "$WINELOADER")/wineserver
[ -x "$wineserver" ] || wineserver=wineserver

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      "$wine" wineboot --init </dev/null >/dev/null 2>&1 9>&- || true
      "$wineserver" -w </dev/null >/dev/null 2>&1 9>&- || true
    fi
  ) 9>"$WINEPREFIX.lock"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine-run.sh: could not create the Wine prefix $WINEPREFIX" >&2
    exit 127
  fi
fi

# Programs share one wineserver and Wine's own service processes, started
# here with nothing of any program's open: a server and services started by
# a program would hold that program's output open, and CTest would wait for
# them to exit. The server stops after a minute without programs; its pid is
# kept in the prefix, so that the next program knows whether to start one.
server_pid_file=$WINEPREFIX/.wineserver.pid
server_running() {
  pid=$(cat "$server_pid_file" 2>/dev/null) || return 1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null &&
    case "$(cat "/proc/$pid/comm" 2>/dev/null)" in wineserver*) true ;; *) false ;; esac
}
if ! server_running; then
  (
    flock 9
    if ! server_running; then
      "$wineserver" -p60 </dev/null >/dev/null 2>&1 9>&- || true
      "$wine" cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
      # The server is the wineserver process that has the prefix open.
      for link in /proc/[0-9]*/fd/*; do
        if [ "$(readlink "$link" 2>/dev/null)" = "$(cd "$WINEPREFIX" && pwd -P)" ]; then
          pid=${link#/proc/}
          pid=${pid%%/*}
          case "$(cat "/proc/$pid/comm" 2>/dev/null)" in
            wineserver*) echo "$pid" >"$server_pid_file"; break ;;
          esac
        fi
      done
    fi
  ) 9>"$WINEPREFIX.lock"
fi

exec "$wine" "$@"
