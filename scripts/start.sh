#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it. Arguments are
# passed to the program (for example --autostart), except:
#   --demo  runs it in a throwaway home holding two fixture Wine prefixes with
#           the game in them, on a session bus and keyring of its own, so that
#           its whole job can be seen with nothing else on this machine.
#
# A build whose built-in service is on 127.0.0.1 gets build/release/
# local_service (with --sync) beside it when nothing listens on its ports yet;
# the service is stopped when the program ends, and left running when the
# program only handed over to an instance already running. A build for a real
# service never starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$(pwd)

demo=0
program_args=()
for arg in "$@"; do
  if [[ $arg == --demo ]]; then demo=1; else program_args+=("$arg"); fi
done

# The demo runs on a session bus of its own: its program, keyring and
# browser handler never meet the player's.
if ((demo)) && [[ "${TESSARY_DEMO_SESSION:-}" != 1 ]]; then
  exec env TESSARY_DEMO_SESSION=1 dbus-run-session -- "$here/scripts/start.sh" "$@"
fi

bash scripts/deps.sh
source scripts/node_env.sh

# Only what this command starts is built; the tree's options stay as they are
# (scripts/test.sh builds everything in the same tree).
targets=(tessary local_service)
((demo)) && targets+=(soak_home)
if [[ ! -f build/release/CMakeCache.txt ]]; then
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build build/release -j "$(nproc)" --target "${targets[@]}"

# The built-in configuration this build packed, and the local service's
# ports when it names 127.0.0.1 ("" for a real service).
cache_value() { sed -n "s/^$1:[A-Z]*=//p" build/release/CMakeCache.txt; }
configuration=$(cache_value TESSARY_CONFIGURATION_FILE)
provider_url=$(cache_value TESSARY_IDENTITY_PROVIDER_URL)
ports=$(python3 - "$configuration" "$provider_url" <<'EOF'
import json, sys, urllib.parse
config = json.load(open(sys.argv[1]))
def local_port(url):
    parts = urllib.parse.urlsplit(url)
    return parts.port if parts.scheme == "http" and parts.hostname == "127.0.0.1" else None
service = local_port(config.get("apiBaseUrl", ""))
if service:
    others = [local_port(config.get(key, "")) for key in ("webOrigin", "downloadsUrl")]
    provider = local_port(sys.argv[2]) if sys.argv[2] else 47804
    print(" ".join(str(port) for port in [service, *others, provider] if port))
EOF
)

listens() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Sign-in keeps the member's sign-in in a Secret Service keyring and nowhere
# else; say so before the window opens rather than after a failed sign-in.
secret_service_present() {
  local ask=(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus)
  "${ask[@]}" org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
    grep -q 'boolean true' ||
    "${ask[@]}" org.freedesktop.DBus.ListActivatableNames 2>/dev/null | grep -q '"org.freedesktop.secrets"'
}

# Whether GIO finds a default web browser for the sign-in page.
browser_set() { gio mime x-scheme-handler/http 2>/dev/null | grep -q '^Default application'; }

if ((demo)); then
  if [[ -z "$ports" ]]; then
    echo "--demo needs a build whose service is on 127.0.0.1 (config/development.json)" >&2
    exit 1
  fi
  demo_home=$(mktemp -d "${TMPDIR:-/tmp}/tessary-demo.XXXXXX")
  build/release/tests/soak_home demo "$demo_home" >/dev/null
  # Nothing the demo starts reaches the player's home.
  # The display stays the player's: a Wayland socket is named whole before the
  # runtime folder (where the keyring keeps its own socket) becomes the demo's.
  if [[ -n "${WAYLAND_DISPLAY:-}" && $WAYLAND_DISPLAY != /* && -n "${XDG_RUNTIME_DIR:-}" ]]; then
    export WAYLAND_DISPLAY="$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY"
  fi
  mkdir -p -m 700 "$demo_home/runtime"
  export HOME="$demo_home" XDG_DATA_HOME="$demo_home/data" XDG_CONFIG_HOME="$demo_home/config" \
    XDG_CACHE_HOME="$demo_home/cache" XDG_STATE_HOME="$demo_home/state" XDG_RUNTIME_DIR="$demo_home/runtime"
  mkdir -p "$XDG_CONFIG_HOME"
  unset WINEPREFIX TESSARY_WINE_PREFIXES
  head -c 24 /dev/urandom | base64 | tr -d '\n' |
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$demo_home/keyring.log" 2>&1 &
  keyring_pid=$!
  trap 'kill "$keyring_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 100); do secret_service_present && break; sleep 0.05; done
  echo "The demo's home is $demo_home (delete it when done)."
fi

if ! secret_service_present; then
  echo "No Secret Service keyring answers on the session bus, and signing in needs one:" \
    "install gnome-keyring (sudo apt-get install gnome-keyring) or another Secret Service keyring," \
    "then log in again." >&2
fi

service_pid=""
service_log=""
if [[ -n "$ports" ]]; then
  read -r -a port_list <<<"$ports"
  up=0
  for port in "${port_list[@]}"; do listens "$port" && up=$((up + 1)); done
  if ((up == ${#port_list[@]})); then
    echo "Using the local service already listening on 127.0.0.1 ports ${port_list[*]}."
  elif ((up > 0)); then
    echo "Some of the local service's ports (127.0.0.1: ${port_list[*]}) are taken by another program;" \
      "stop it or run build/release/local_service by hand." >&2
    exit 1
  else
    service_args=(--config "$configuration" --sync --provider-port "${port_list[-1]}")
    if ((demo)); then
      service_log="$demo_home/local_service.log"
      service_args+=(--state "$demo_home/local_service.state.json")
      # No browser to show the sign-in page: a plain fetch of the page
      # follows the service's approval straight back to the program.
      if ! browser_set; then
        service_args+=(--approve)
        mkdir -p "$XDG_DATA_HOME/applications"
        printf '%s\n' '[Desktop Entry]' 'Type=Application' 'Name=Demo sign-in' 'NoDisplay=true' \
          'MimeType=x-scheme-handler/http;' \
          "Exec=python3 -c \"import sys, urllib.request; urllib.request.urlopen(sys.argv[1])\" %u" \
          >"$XDG_DATA_HOME/applications/tessary-demo-sign-in.desktop"
        printf '[Default Applications]\nx-scheme-handler/http=tessary-demo-sign-in.desktop\n' \
          >"$XDG_CONFIG_HOME/mimeapps.list"
        echo "No default web browser: the local service approves every sign-in at once."
      fi
    else
      service_log="$here/build/release/local_service.log"
    fi
    build/release/local_service "${service_args[@]}" >"$service_log" 2>&1 &
    service_pid=$!
    for _ in $(seq 200); do
      up=0
      for port in "${port_list[@]}"; do listens "$port" && up=$((up + 1)); done
      ((up == ${#port_list[@]})) && break
      if ! kill -0 "$service_pid" 2>/dev/null; then
        echo "The local service did not start:" >&2
        cat "$service_log" >&2
        exit 1
      fi
      sleep 0.05
    done
    echo "Started the local service (pid $service_pid) on 127.0.0.1; its log is $service_log."
  fi
fi

stop_service() {
  if [[ -n "$service_pid" ]]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
    service_pid=""
  fi
  if [[ -n "${keyring_pid:-}" ]]; then kill "$keyring_pid" 2>/dev/null || true; fi
}
trap stop_service EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

status=0
build/release/tessary "${program_args[@]}" || status=$?

# A start that found Tessary already running hands over to it and ends at
# once: the instance it handed to still needs the service. The bus may take
# a moment to notice that a program which quit has gone.
instance_running() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:gg.tessary.desktop 2>/dev/null | grep -q 'boolean true'
}
handed_over() {
  for _ in $(seq 10); do instance_running || return 1; sleep 0.1; done
}
if [[ -n "$service_pid" ]] && handed_over; then
  echo "Tessary was already running and took this start over; the local service (pid $service_pid)" \
    "is left running for it. Its log is $service_log."
  service_pid=""
fi
exit "$status"
