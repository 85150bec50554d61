#!/bin/sh
# Runs a command inside a throw-away desktop: its own Xvfb display, a private D-Bus session bus
# and an unlocked gnome-keyring on it. Everything started here is stopped when the command ends.
#   scripts/with-desktop.sh <command> [args...]
set -eu

if [ "${ZARN_IN_DESKTOP:-}" = 1 ]; then exec "$@"; fi

root=$(mktemp -d "${TMPDIR:-/tmp}/zarn-desktop.XXXXXX")
cleanup() {
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT INT TERM

# Only this session's programs may use the display, as with xvfb-run: the server takes a random
# cookie from a file of its own (it reads every entry at start, whatever display it names), and
# the clients find it there under the display's number once that is known. Without it, any local
# account could read the windows under test and type into them.
export XAUTHORITY="$root/Xauthority"
: >"$XAUTHORITY"
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
xauth -q -f "$XAUTHORITY" add :0 . "$cookie"

# Xvfb picks a free display itself and writes its number once it accepts clients, so runs that
# start side by side never race for the same display.
Xvfb -displayfd 3 -auth "$XAUTHORITY" -screen 0 1280x1024x24 -nolisten tcp 3>"$root/display" >"$root/xvfb.log" 2>&1 &
xvfb_pid=$!
i=0
until [ -s "$root/display" ]; do
  i=$((i + 1))
  if [ $i -gt 100 ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "with-desktop: Xvfb did not start" >&2; cat "$root/xvfb.log" >&2; exit 1
  fi
  sleep 0.1
done
display=":$(head -n 1 "$root/display")"
xauth -q -f "$XAUTHORITY" add "$display" . "$cookie"

mkdir -p "$root/home" "$root/share" "$root/cache" "$root/config" "$root/run"
chmod 700 "$root/run"
export DISPLAY="$display"
unset WAYLAND_DISPLAY
export NO_AT_BRIDGE=1
export ZARN_DESKTOP_HOME="$root/home"
export XDG_RUNTIME_DIR="$root/run"
export ZARN_IN_DESKTOP=1

# The keyring daemon keeps its files under the session's own home, never the user's.
HOME="$root/home" XDG_DATA_HOME="$root/share" XDG_CACHE_HOME="$root/cache" XDG_CONFIG_HOME="$root/config" \
  dbus-run-session -- sh -c '
    printf %s zarn-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    exec "$@"' sh "$@"
