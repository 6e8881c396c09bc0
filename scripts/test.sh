#!/usr/bin/env bash
# Installs what is missing, checks the sources (includes point down the layers,
# clang-format), builds and runs every test: the screens' tests (unit
# tests in jsdom, then the page and its widgets in Debian's Chromium), the
# normal build with its windowed tests in a virtual desktop session, the tests
# again under AddressSanitizer + UndefinedBehaviorSanitizer, and the concurrency
# tests under ThreadSanitizer, then a
# short run of each fuzz target. The windowed tests (label "window") run only in
# the normal build: the toolkit's own leaks would drown the sanitizers' reports.
#
# Each stage prints its wall time, CPU time and test count as it ends, and the
# whole run's at the end; a stage's output is kept in build/stages/<stage>.log.
# Arguments name stages to run alone: sources, screens, build, tests,
# windowed, asan, tsan, fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
source scripts/node_env.sh

jobs=$(nproc)
# Precompiled headers are made just before the sources that use them; without
# these ccache would take every such source for uncacheable.
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime

build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}
run_ctest() {
  local dir=$1
  shift
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" "$@"
}

# --- Stage accounting -------------------------------------------------------
ticks=$(getconf CLK_TCK)
# CPU time (user and system, in clock ticks) of this shell's waited-for children.
children_cpu() {
  local stat
  stat=$(</proc/$$/stat)
  stat=${stat##*) }  # past the command name, which may hold spaces
  local -a fields
  read -r -a fields <<<"$stat"
  # After the name: state is field 3, so cutime (16) and cstime (17) sit at 13 and 14.
  echo $((fields[13] + fields[14]))
}
seconds() { awk -v t="$1" -v hz="$ticks" 'BEGIN { printf "%.0f", t / hz }'; }
mkdir -p build/stages
summary=()
run_start=$(date +%s.%N)
run_cpu=$(children_cpu)
tests_total=0

# stage <name> <how its tests are counted> <command...>
# The count is "ctest", "vitest", "fuzz" (targets that ran to their time) or
# "none"; it is read from the stage's own output.
stage() {
  local name=$1 counting=$2
  shift 2
  local log="build/stages/${name//[^A-Za-z0-9+]/-}.log" started cpu_before
  echo "== $name"
  started=$(date +%s.%N)
  cpu_before=$(children_cpu)
  set +e
  (set -e; "$@") 2>&1 | tee "$log"
  local status=${PIPESTATUS[0]}
  set -e
  local wall cpu count=""
  wall=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.0f", b - a }')
  cpu=$(seconds $(($(children_cpu) - cpu_before)))
  case $counting in
    ctest) count=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$log" | awk '{ s += $1 } END { print s + 0 }') ;;
    vitest) count=$(sed 's/\x1b\[[0-9;]*m//g' "$log" | sed -n 's/^ *Tests  *\([0-9]*\) passed.*/\1/p' |
      awk '{ s += $1 } END { print s + 0 }') ;;
    fuzz) count=$(grep -c '^fuzz target .* ran its time' "$log" || true) ;;
  esac
  local line
  line=$(printf '%-28s %6s s wall %7s s CPU' "$name" "$wall" "$cpu")
  if [[ -n $count ]]; then
    line+=$(printf ' %6s %s' "$count" "$([[ $counting == fuzz ]] && echo targets || echo tests)")
    [[ $counting == fuzz ]] || tests_total=$((tests_total + count))
  fi
  summary+=("$line")
  echo "-- $line"
  if ((status != 0)); then
    echo "!! stage \"$name\" failed (exit $status); its output is in $log" >&2
    print_summary
    exit "$status"
  fi
}
print_summary() {
  echo "== stages"
  printf '%s\n' "${summary[@]}"
  local wall cpu
  wall=$(awk -v a="$run_start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.0f", b - a }')
  cpu=$(seconds $(($(children_cpu) - run_cpu)))
  printf '%-28s %6s s wall %7s s CPU %6s tests\n' "total" "$wall" "$cpu" "$tests_total"
}

# --- The stages ---------------------------------------------------------------
sources() {
  python3 scripts/check_layers.py
  find src tests bench tools fuzz \( -name '*.h' -o -name '*.cpp' \) -print0 | xargs -0 -P "$jobs" -n 40 \
    clang-format --dry-run -Werror
}

screens_unit() {
  cd web
  npm ci --no-audit --no-fund --loglevel=error
  npm test
}
screens_browser() { cd web && npm run test:browser; }

windowed() {
  tests/run_windowed.sh ctest --test-dir build/release --output-on-failure --no-tests=error -L window
}

# The sanitizer trees build what their tests need: no program, toolkit or
# benchmarks (the windowed tests run in the normal build only). -O1 with line
# tables, as the sanitizers advise: unoptimised, the instrumented tree took
# twice as long to build, and its tests spent their time on the checks of
# code that -O1 folds away; reports still name file and line. Each suite
# runs as one process (TESSARY_TESTS_PER_SUITE, on in these trees). They take
# the screens the normal build packed rather than building them again.
sanitizer_tree=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1"
  -DTESSARY_BUILD_PROGRAM=OFF -DTESSARY_BUILD_BENCH=OFF "-DTESSARY_SCREENS_FROM=$PWD/build/release")

asan() {
  build build/asan "${sanitizer_tree[@]}" -DTESSARY_SANITIZE=address,undefined
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build/asan -LE window
}

tsan() {
  # Only the test sources that hold concurrency suites.
  build build/tsan "${sanitizer_tree[@]}" -DTESSARY_SANITIZE=thread -DTESSARY_TEST_SOURCES_HOLDING=ConcurrencyTest
  # Newer kernels randomise mmap more than this TSan runtime can map; setarch -R
  # turns address randomisation off for the test process only.
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" setarch "$(uname -m)" -R \
    ctest --test-dir build/tsan --output-on-failure --no-tests=error -j "$jobs" -R 'ConcurrencyTest' -LE window
}

# name, seconds, then the target's own flags (its corpus folders first).
fuzz_targets=(
  "lua 60 fuzz/corpus/lua -dict=fuzz/lua.dict -max_len=8192"
  "lua_convert 30 fuzz/corpus/lua -dict=fuzz/lua.dict -max_len=8192"
  "lua_spending 30 fuzz/corpus/lua -dict=fuzz/lua.dict -max_len=8192"
  "saved_read 30 fuzz/corpus/saved tests/data/saved -dict=fuzz/saved.dict -max_len=16384"
  "product_db 20 fuzz/corpus/product_db -max_len=8192"
  "sim_codes 20 fuzz/corpus/sim_codes -dict=fuzz/sim_codes.dict -max_len=4096"
  "addon_release 20 fuzz/corpus/addon_release -max_len=65536"
  "inbox_file 20 fuzz/corpus/inbox_file -dict=fuzz/inbox.dict -max_len=8192"
  "loopback_request 30 fuzz/corpus/loopback_request -max_len=20000"
)
fuzz_one() {
  local name=$1 time=$2
  shift 2
  # New inputs go to the scratch corpus (the first folder); the checked-in seeds stay as they are.
  mkdir -p "build/fuzz/corpus/$name"
  # shellcheck disable=SC2068 # the flags are words of their own
  local status=0
  "build/fuzz/${name}_fuzz" "build/fuzz/corpus/$name" $@ -max_total_time="$time" -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="build/fuzz/${name}-" -print_final_stats=1 >"build/fuzz/$name.log" 2>&1 ||
    status=$?
  echo "$status" >"build/fuzz/$name.status"
}
fuzz() {
  # Line tables are all a crash's report needs, and compile in three quarters of the time of full debug data.
  cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTESSARY_FUZZ=ON \
    -DTESSARY_BUILD_TESTS=OFF -DTESSARY_BUILD_BENCH=OFF >/dev/null
  cmake --build build/fuzz -j "$jobs" --target fuzzers
  # Each target is one core's work for its time: as many run at once as
  # there are cores.
  local entry name failed=0
  rm -f build/fuzz/*.status
  for entry in "${fuzz_targets[@]}"; do
    while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
    # shellcheck disable=SC2086
    fuzz_one $entry &
  done
  wait
  for entry in "${fuzz_targets[@]}"; do
    name=${entry%% *}
    if [[ $(cat "build/fuzz/$name.status" 2>/dev/null) == 0 ]]; then
      tail -n 12 "build/fuzz/$name.log"
      echo "fuzz target $name ran its time"
    else
      cat "build/fuzz/$name.log"
      echo "fuzz target $name FAILED (build/fuzz/$name.log)"
      failed=1
    fi
  done
  return $failed
}

# Every stage, in order; `scripts/test.sh asan tsan` runs only the stages named
# (after the normal build has made the screens the sanitizer trees take).
wanted=("$@")
want() {
  ((${#wanted[@]} == 0)) && return 0
  local name
  for name in "${wanted[@]}"; do [[ $name == "$1" ]] && return 0; done
  return 1
}
want sources && stage sources none sources
want screens && stage "screens: unit" vitest screens_unit
want screens && stage "screens: browser" vitest screens_browser
want build && stage "normal build" none build build/release -DCMAKE_BUILD_TYPE=Release
want tests && stage "normal tests" ctest run_ctest build/release -LE window
want windowed && stage "windowed tests" ctest windowed
want asan && stage "ASan+UBSan" ctest asan
want tsan && stage "TSan" ctest tsan
want fuzz && stage "fuzzing" fuzz fuzz
print_summary
# Every stage passed (a failed one ends the run above).
echo "tests: $tests_total passed, 0 failed"
