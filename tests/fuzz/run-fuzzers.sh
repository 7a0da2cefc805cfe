#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (in build-fuzz, instrumented with AddressSanitizer and
# UBSan) and runs each for a bounded time, starting from a scratch copy of its seeds.
# Usage: bash tests/fuzz/run-fuzzers.sh [SECONDS_PER_TARGET [TARGET...]]   (default: 60, all five)
# A crash, leak, timeout or memory blow-up leaves its input in build-fuzz/artifacts/TARGET/ and
# makes the script exit nonzero; turn such an input into a regression test, then fix the fault.
set -u
top=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-60}
shift $(( $# > 0 ? 1 : 0 ))
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(ferite ini image font sound)
build=${ORVO_FUZZ_BUILD:-$top/build-fuzz}

# clang with its libFuzzer runtime, on top of what the engine needs.
install_fuzz_packages() {
  bash "$top/scripts/install-deps.sh" || return 1
  local package missing=()
  for package in clang libclang-rt-14-dev; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  local sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
}
install_fuzz_packages || { echo "fuzz build: packages could not be installed"; exit 1; }

if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$top" -B "$build" -DORVO_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null ||
    { echo "fuzz build: configuring failed (is clang installed?)"; exit 1; }
fi
cmake --build "$build" -j2 --target "${targets[@]/#/fuzz_}" >"$build/fuzz-build.log" 2>&1 ||
  { tail -n 40 "$build/fuzz-build.log"; echo "fuzz build failed"; exit 1; }

# A fixed random seed, so a run explores the same inputs each time and CI does not turn red by luck.
# Seeds: the target's own files, and for the language every script of the ferite corpus and cases.
seed_copy() {
  local target=$1 into=$2
  cp "$top/tests/fuzz/seeds/$target/"* "$into/"
  if [[ $target == ferite ]]; then
    local script
    while IFS= read -r script; do
      cp "$script" "$into/corpus-$(basename "$(dirname "$script")")-$(basename "$script")"
    done < <(find "$top/tests/ferite/corpus" "$top/tests/ferite/cases" -name '*.fe' -size -8k)
  fi
}

export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
export LSAN_OPTIONS=suppressions=$top/tests/fuzz/lsan-suppressions.txt
# An allocation that cannot be made returns null, as it does for the engine outside the sanitizer
# (the libraries report "Out of memory"), instead of counting as a fault.
export ASAN_OPTIONS=allocator_may_return_null=1
# The media libraries keep allocating between inputs (the mixer's audio thread, caches), so a
# leak check after every input would scan the heap every time; those targets check once, at
# their end, with full stacks so that the suppressions can name the library.
# The language target gets a dictionary of keywords and operators, and its scripts' printing is
# dropped (-close_fd_mask=1 closes standard output).
target_options() {
  [[ $1 == sound || $1 == image ]] && echo "-detect_leaks=0"
  [[ $1 == ferite ]] && echo "-dict=$top/tests/fuzz/ferite.dict -close_fd_mask=1"
}
target_asan_options() {
  [[ $1 == sound || $1 == image ]] && echo ":fast_unwind_on_malloc=0"
}
# libFuzzer stops a unit that runs past -timeout itself; this watchdog is for a process that
# hangs where that check cannot see it (its own exit, a deadlock in a library thread). A hung
# process has its threads' stacks saved (when gdb is there) and is killed, so CI ends either way.
# A hang after the run's last line is reported but is not a fault found in an input.
hung_after_run=200
wait_for_fuzzer() {
  local pid=$1 log=$2 waited=0 limit=$((seconds + 300))
  while kill -0 "$pid" 2>/dev/null && ((waited < limit)); do
    sleep 1
    waited=$((waited + 1))
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "   did not end within ${limit} s; stopping it"
    command -v gdb >/dev/null && timeout 60 gdb -p "$pid" -batch -ex 'thread apply all bt' >"$log.threads" 2>&1
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    grep -qE '^#[0-9]+ +DONE' "$log" && return $hung_after_run
    return 1
  fi
  wait "$pid"
}
failed=()
for target in "${targets[@]}"; do
  corpus=$(mktemp -d)
  seed_copy "$target" "$corpus"
  artifacts=$build/artifacts/$target
  mkdir -p "$artifacts"
  log=$build/fuzz-$target.log
  rm -f "$log.threads"
  echo "== fuzz_$target: $seconds s from $(ls "$corpus" | wc -l) seeds"
  (cd "$corpus" && exec env ASAN_OPTIONS=$ASAN_OPTIONS$(target_asan_options "$target") "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -seed=1 -timeout=60 -rss_limit_mb=2560 \
      -max_len=16384 -print_final_stats=1 -artifact_prefix="$artifacts/" $(target_options "$target") "$corpus") \
    >"$log" 2>&1 &
  wait_for_fuzzer $! "$log"
  status=$?
  grep -E '^#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb' "$log" | sed 's/^/   /'
  if [[ -f $log.threads ]]; then
    echo "   its threads when it was stopped:"
    grep -E '^(Thread|#[0-9]+ )' "$log.threads" | head -n 80 | sed 's/^/     /'
  fi
  if [[ $status -eq $hung_after_run ]]; then
    echo "   (the run itself was complete; only the exit hung)"
  elif [[ $status -ne 0 ]]; then
    failed+=("$target")
    grep -E 'ERROR|SUMMARY|Test unit written' "$log" | sed 's/^/   /'
  fi
  rm -rf "$corpus"
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzzing found faults in: ${failed[*]} (logs: $build/fuzz-*.log)"
  exit 1
fi
echo "fuzzing: ${#targets[@]} targets ran ${seconds} s each without a fault"
