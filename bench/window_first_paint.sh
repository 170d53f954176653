#!/usr/bin/env bash
# The time from start to the first paint of the page ground (the window's
# centre turns #f6f8fc), for the program's window and for a blank GTK 3 +
# WebKitGTK window, medians of 5 starts, under a fresh Xvfb. Run by hand:
#   bash bench/window_first_paint.sh [build folder]
set -euo pipefail
BUILD=${1:-build}
PROGRAM=${BQ_PROGRAM:-$BUILD/src/brightquay}  # another build of the program to compare
if [[ -z "${BQ_UNDER_XVFB:-}" ]]; then
  xdir=$(mktemp -d)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$xdir/display" 2>/dev/null &
  xvfb=$!
  trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$xdir"' EXIT
  until grep -q '^[0-9]\+$' "$xdir/display" 2>/dev/null; do sleep 0.05; done
  BQ_UNDER_XVFB=1 DISPLAY=":$(cat "$xdir/display")" bash "$0" "$@"
  exit
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data LIBGL_ALWAYS_SOFTWARE=1
export GTK_THEME=Adwaita DISABLE_UPDATE_CHECK=1 BRIGHTQUAY_MAKER_URL=
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
if [[ $(id -u) -eq 0 ]]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi

# Milliseconds from the start of $2 until the window named $1 shows the ground.
first_paint() {
  local name=$1
  shift
  local start id pixel
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 &
  local pid=$!
  while :; do
    id=$(xwininfo -name "$name" 2>/dev/null | awk '/Window id:/ {print $4}') || true
    if [[ -n "$id" ]]; then
      pixel=$(import -window "$id" -crop 1x1+510+430 -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-F]\{6\}' | head -1) || true
      [[ "$pixel" == "#F6F8FC" || "$pixel" == "#0B0E16" ]] && break
    fi
    sleep 0.005
  done
  echo $((($(date +%s%N) - start) / 1000000))
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

program=$(for _ in 1 2 3 4 5; do first_paint Brightquay "$PROGRAM"; done | median)
blank=$(for _ in 1 2 3 4 5; do first_paint Blank "$BUILD/bench/blank_window"; done | median)
echo "first paint: program ${program} ms, blank GTK + WebKitGTK window ${blank} ms" \
  "($(awk -v a="$program" -v b="$blank" 'BEGIN {printf "%+.0f%%", (a / b - 1) * 100}'))"
