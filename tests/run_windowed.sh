#!/usr/bin/env bash
# Runs a command inside a desktop session of its own: a virtual X display, a
# private session bus and, on that bus, an unlocked login keyring. The keyring
# lives in a temporary folder, so no real one is touched.
#   tests/run_windowed.sh ctest --test-dir build/release -L window
set -euo pipefail

if [[ "${TESSARY_DESKTOP_SESSION:-}" != 1 ]]; then
  exec env TESSARY_DESKTOP_SESSION=1 xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
    dbus-run-session -- "$0" "$@"
fi

session_home=$(mktemp -d)
keyring_pid=""
finish() {
  if [[ -n "$keyring_pid" ]]; then
    kill "$keyring_pid" 2>/dev/null || true
    wait "$keyring_pid" 2>/dev/null || true
  fi
  rm -rf "$session_home"
}
trap finish EXIT
mkdir -p -m 700 "$session_home/data" "$session_home/runtime" "$session_home/config" "$session_home/cache"
# Nothing a test starts may reach the real home: the autostart entry, the
# data folder, the caches all land in the session's own.
export HOME="$session_home" XDG_DATA_HOME="$session_home/data" XDG_RUNTIME_DIR="$session_home/runtime" \
  XDG_CONFIG_HOME="$session_home/config" XDG_CACHE_HOME="$session_home/cache"

# --unlock reads the password from standard input and, as at a desktop login,
# makes the login keyring with it. An empty one makes no keyring, so each
# session gets a throwaway random one.
head -c 24 /dev/urandom | base64 | tr -d '\n' |
  gnome-keyring-daemon --foreground --unlock --components=secrets >"$session_home/keyring.log" 2>&1 &
keyring_pid=$!
for _ in $(seq 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
    break
  fi
  sleep 0.05
done

"$@"
