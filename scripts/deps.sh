#!/usr/bin/env bash
# Installs the Debian packages that building and testing need. Idempotent and
# non-interactive; the package lists are refreshed only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache clang-format python3
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev
  libfmt-dev nlohmann-json3-dev libpcre2-dev libsodium-dev
  libcurl4-openssl-dev libasio-dev libcpp-httplib-dev libssl-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libnotify-dev libbrotli-dev libcairo2-dev
  libminizip-dev zlib1g-dev
  libayatana-appindicator3-dev
  libx11-dev libxtst-dev xvfb xauth dbus gnome-keyring webkit2gtk-driver
  lua5.1 liblua5.1-0-dev time
  minisign
  chromium
)
# The machine's Node.js (20 or later) usually brings its own npm; Debian's
# packages are the fallback only when neither is there.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

node_major=$(node -p 'process.versions.node.split(".")[0]')
if ((node_major < 20)); then
  echo "Node.js 20 or later is needed to build the screens (found $(node --version))" >&2
  exit 1
fi
