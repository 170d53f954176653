#!/usr/bin/env bash
# The native window under Xvfb: its title, inner size and icon, a screenshot of
# the page, and that closing the window ends the program cleanly.
set -euo pipefail

if [[ -z "${BQ_UNDER_XVFB:-}" ]]; then
  # Xvfb chooses a free display itself and names it once it accepts clients;
  # xvfb-run -a guesses a number, which races with X servers starting alongside.
  xdir=$(mktemp -d)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$xdir/display" 2>"$xdir/xvfb.log" &
  xvfb=$!
  trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$xdir"' EXIT
  for _ in $(seq 1 600); do
    grep -q '^[0-9]\+$' "$xdir/display" 2>/dev/null && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q '^[0-9]\+$' "$xdir/display" 2>/dev/null; then
    echo "FAIL: Xvfb did not start" >&2
    cat "$xdir/xvfb.log" >&2
    exit 1
  fi
  status=0
  BQ_UNDER_XVFB=1 DISPLAY=":$(cat "$xdir/display")" bash "$0" "$@" || status=$?
  if [[ $status -ne 0 ]]; then
    kill -0 "$xvfb" 2>/dev/null && echo "--- Xvfb still runs" >&2 || echo "--- Xvfb has ended" >&2
    cat "$xdir/xvfb.log" >&2
  fi
  exit "$status"
fi

BIN=${BQ_BINARY_DIR:-build}/src/brightquay
SHOT=${BQ_WINDOW_SHOT:-${TMPDIR:-/tmp}/brightquay-window.png}
work=$(mktemp -d)
pid=
cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
# WebKit's sandbox cannot start as root; only then is it switched off.
if [[ $(id -u) -eq 0 ]]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi
export LIBGL_ALWAYS_SOFTWARE=1

fail() {
  echo "FAIL: $*" >&2
  echo "--- program output:" >&2
  cat "$work/out.log" >&2 || true
  xdpyinfo >/dev/null 2>&1 && echo "--- display $DISPLAY answers" >&2 || echo "--- display $DISPLAY does not answer" >&2
  exit 1
}

"$BIN" >"$work/out.log" 2>&1 &
pid=$!

# Generous waits: WebKit starts slowly on a loaded CI machine.
id=
for _ in $(seq 1 300); do
  id=$(xwininfo -name Brightquay 2>/dev/null | awk '/Window id:/ {print $4}') || true
  [[ -n "$id" ]] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended before its window showed"
  sleep 0.2
done
[[ -n "$id" ]] || fail "no window named Brightquay within 60 s"

info=$(xwininfo -id "$id")
width=$(awk '/^ *Width:/ {print $2}' <<<"$info")
height=$(awk '/^ *Height:/ {print $2}' <<<"$info")
[[ "$width" == 1020 && "$height" == 860 ]] || fail "inner size ${width}x${height}, not 1020x860"

title=$(xprop -id "$id" _NET_WM_NAME)
[[ "$title" == '_NET_WM_NAME(UTF8_STRING) = "Brightquay"' ]] || fail "title: $title"

xprop -id "$id" -notype 32c _NET_WM_ICON >"$work/icon.txt"
python3 - "$work/icon.txt" <<'PY' || fail "the window icon is not the drawn icon"
import re, sys
values = [int(v) for v in re.findall(r"\d+", open(sys.argv[1]).read().split("=", 1)[1])]
# One or more images, each: width, height, then ARGB cardinals.
found = False
while values:
    w, h = values[0], values[1]
    pixels, values = values[2:2 + w * h], values[2 + w * h:]
    if (w, h) != (64, 64):
        continue
    opaque = sum(1 for p in pixels if p >> 24 == 255)
    white = sum(1 for p in pixels if p & 0xFFFFFF == 0xFFFFFF and p >> 24 == 255)
    print(f"icon 64x64: {opaque} opaque, {white} opaque white")
    found = opaque == 3228 and white == 1009 and all(p >> 24 in (0, 255) for p in pixels)
sys.exit(0 if found else 1)
PY

# The page has loaded, token and style sheet included, once the window shows
# the page ground (--bg0): #0b0e16 dark or #f6f8fc light, as the system theme says.
ground=
for _ in $(seq 1 150); do
  import -window "$id" "$work/window.png" 2>/dev/null || true
  ground=$(convert "$work/window.png" -format '%[pixel:p{510,430}]' info: 2>/dev/null) || true
  [[ "$ground" == "srgb(11,14,22)" || "$ground" == "srgb(246,248,252)" ]] && break
  sleep 0.2
done
import -window root "$SHOT"
echo "screenshot: $SHOT"
[[ "$ground" == "srgb(11,14,22)" || "$ground" == "srgb(246,248,252)" ]] ||
  fail "the page did not load (window shows $ground)"

# Close it as a window manager would: WM_DELETE_WINDOW.
python3 - "$id" <<'PY' || fail "could not ask the window to close"
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]
display = x.XOpenDisplay(None)
window = int(sys.argv[1], 16)
event = ClientMessage(type=33, window=window, format=32,
                      message_type=x.XInternAtom(display, b"WM_PROTOCOLS", 0))
event.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
x.XSendEvent(display, window, 0, 0, ctypes.byref(event))
x.XFlush(display)
PY

for _ in $(seq 1 150); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
kill -0 "$pid" 2>/dev/null && fail "the program still runs after its window was closed"
status=0
wait "$pid" || status=$?
pid=
[[ $status -eq 0 ]] || fail "exit status $status after closing the window"
echo "window test passed"
