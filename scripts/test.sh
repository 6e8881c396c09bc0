#!/usr/bin/env bash
# Installs what is missing, checks the sources (includes point down the layers,
# clang-format), builds and runs every test: the screens' tests (unit
# tests in jsdom, then the page and its widgets in Debian's Chromium), the
# normal build with its windowed tests in a virtual desktop session, the tests
# again under AddressSanitizer + UndefinedBehaviorSanitizer, and the concurrency
# tests under ThreadSanitizer, then a
# short run of each fuzz target. The windowed tests (label "window") run only in
# the normal build: the toolkit's own leaks would drown the sanitizers' reports.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

jobs=$(nproc)
build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}
run_ctest() {
  local dir=$1
  shift
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"
}

echo "== sources: includes point down the layers (scripts/check_layers.py), clang-format"
python3 scripts/check_layers.py
find src tests bench tools fuzz \( -name '*.h' -o -name '*.cpp' \) -print0 | xargs -0 clang-format --dry-run -Werror

echo "== screens (web/): install from the lock file, unit tests, browser tests in Debian's Chromium"
(cd web && npm ci --no-audit --no-fund --loglevel=error && npm test && npm run test:browser)

echo "== normal build"
build build/release -DCMAKE_BUILD_TYPE=Release
run_ctest build/release -LE window

echo "== windowed tests (virtual display, session bus, keyring)"
tests/run_windowed.sh ctest --test-dir build/release --output-on-failure -L window

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
# The sanitizer trees build what their tests need: no program, toolkit or
# benchmarks (the windowed tests run in the normal build only). -O1 with line
# tables, as the sanitizers advise: unoptimised, the instrumented tree took
# twice as long to build, and its tests spent their time on the checks of
# code that -O1 folds away; reports still name file and line. Each suite
# runs as one process (TESSARY_TESTS_PER_SUITE, on in these trees).
sanitizer_tree=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1"
  -DTESSARY_BUILD_PROGRAM=OFF -DTESSARY_BUILD_BENCH=OFF)
build build/asan "${sanitizer_tree[@]}" -DTESSARY_SANITIZE=address,undefined
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build/asan -LE window

echo "== ThreadSanitizer (concurrency tests)"
# Only the test sources that hold concurrency suites.
build build/tsan "${sanitizer_tree[@]}" -DTESSARY_SANITIZE=thread -DTESSARY_TEST_SOURCES_HOLDING=ConcurrencyTest
# Newer kernels randomise mmap more than this TSan runtime can map; setarch -R
# turns address randomisation off for the test process only.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" setarch "$(uname -m)" -R \
  ctest --test-dir build/tsan --output-on-failure -j "$jobs" -R 'ConcurrencyTest' -LE window

echo "== Fuzzing (libFuzzer): the Lua reader 60 s, its values' conversion 30 s, the full read of saved data 30 s,"
echo "   the product.db walker 20 s, the chat codes 20 s, the addon release's extraction and checksum test 20 s,"
echo "   the data file's round trip through Lua 5.1 20 s, the sign-in listener's request reading 30 s"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTESSARY_FUZZ=ON \
  -DTESSARY_BUILD_TESTS=OFF -DTESSARY_BUILD_BENCH=OFF >/dev/null
cmake --build build/fuzz -j "$jobs" --target fuzzers
# New inputs go to the scratch corpus (the first folder); the checked-in seeds stay as they are.
mkdir -p build/fuzz/corpus/lua
build/fuzz/lua_fuzz build/fuzz/corpus/lua fuzz/corpus/lua -dict=fuzz/lua.dict -max_total_time=60 \
  -max_len=8192 -timeout=10 -rss_limit_mb=2048 -artifact_prefix=build/fuzz/ -print_final_stats=1
mkdir -p build/fuzz/corpus/lua_convert
build/fuzz/lua_convert_fuzz build/fuzz/corpus/lua_convert fuzz/corpus/lua -dict=fuzz/lua.dict \
  -max_total_time=30 -max_len=8192 -timeout=10 -rss_limit_mb=2048 -artifact_prefix=build/fuzz/ \
  -print_final_stats=1
mkdir -p build/fuzz/corpus/saved_read
build/fuzz/saved_read_fuzz build/fuzz/corpus/saved_read fuzz/corpus/saved tests/data/saved -dict=fuzz/saved.dict \
  -max_total_time=30 -max_len=16384 -timeout=10 -rss_limit_mb=2048 -artifact_prefix=build/fuzz/ \
  -print_final_stats=1
mkdir -p build/fuzz/corpus/product_db
build/fuzz/product_db_fuzz build/fuzz/corpus/product_db fuzz/corpus/product_db -max_total_time=20 \
  -max_len=8192 -timeout=10 -rss_limit_mb=2048 -artifact_prefix=build/fuzz/ -print_final_stats=1
mkdir -p build/fuzz/corpus/sim_codes
build/fuzz/sim_codes_fuzz build/fuzz/corpus/sim_codes fuzz/corpus/sim_codes -dict=fuzz/sim_codes.dict \
  -max_total_time=20 -max_len=4096 -timeout=10 -rss_limit_mb=2048 -artifact_prefix=build/fuzz/ -print_final_stats=1
mkdir -p build/fuzz/corpus/addon_release
build/fuzz/addon_release_fuzz build/fuzz/corpus/addon_release fuzz/corpus/addon_release -max_total_time=20 \
  -max_len=65536 -timeout=10 -rss_limit_mb=2048 -artifact_prefix=build/fuzz/ -print_final_stats=1
mkdir -p build/fuzz/corpus/inbox_file
build/fuzz/inbox_file_fuzz build/fuzz/corpus/inbox_file fuzz/corpus/inbox_file -dict=fuzz/inbox.dict -max_total_time=20 \
  -max_len=8192 -timeout=10 -rss_limit_mb=2048 -artifact_prefix=build/fuzz/ -print_final_stats=1
mkdir -p build/fuzz/corpus/loopback_request
build/fuzz/loopback_request_fuzz build/fuzz/corpus/loopback_request fuzz/corpus/loopback_request -max_total_time=30 \
  -max_len=20000 -timeout=10 -rss_limit_mb=2048 -artifact_prefix=build/fuzz/ -print_final_stats=1
