#!/usr/bin/env bash
# Installs what is missing, builds and starts Tessary desktop. Arguments are
# passed to the program (for example --autostart).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)"
exec build/release/tessary "$@"
