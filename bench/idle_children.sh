#!/usr/bin/env bash
# The programs the headless program starts while it sits idle, without a page:
# it runs under strace for IDLE seconds (default 60) with a throw-away home and
# prints what it started in its first 5 s and after them. By hand:
#   bash bench/idle_children.sh [build folder]
set -euo pipefail
build=${1:-build}
idle=${IDLE:-60}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
log="$home/strace.log"
HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data BRIGHTQUAY_MAKER_URL= \
  DISABLE_UPDATE_CHECK=1 DO_NOT_TRACK=1 \
  strace -f -qq -ttt -e trace=execve -e signal=none -o "$log" "$build/src/brightquay" --headless \
  >/dev/null 2>&1 &
tracer=$!
sleep "$idle"
# The program (strace's child) ends cleanly on SIGTERM; strace follows it.
for pid in $(cat /proc/"$tracer"/task/*/children 2>/dev/null); do kill -TERM "$pid" 2>/dev/null || true; done
wait "$tracer" 2>/dev/null || true
# The first execve is the program itself.
awk -v idle="$idle" '
  / execve\(/ && !/ = -1 / {
    if (!start) { start = $2; next }
    split($0, q, "\""); name = q[2]; sub(".*/", "", name)
    if ($2 - start < 5) early[name]++; else late[name]++
  }
  END {
    n = 0; for (k in early) { printf "first 5 s: %s x%d\n", k, early[k]; n += early[k] }
    m = 0; for (k in late) { printf "idle: %s x%d\n", k, late[k]; m += late[k] }
    printf "programs started: %d in the first 5 s, %d in the %d s after\n", n, m, idle - 5
  }' "$log"
