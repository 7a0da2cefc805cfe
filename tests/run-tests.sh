#!/usr/bin/env bash
# The one test command: installs what is missing, builds, runs every test under ctest and ends
# with the line "N passed, M failed". Exits nonzero when anything failed.
# Usage: bash tests/run-tests.sh [--sanitize]   (--sanitize: AddressSanitizer + UBSan build in build-asan)
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build
# A warning fails the build, as the tree has none.
options=(-DORVO_WERROR=ON)
if [[ ${1:-} == --sanitize ]]; then
  build=$top/build-asan
  # -O2: at -O3 the sanitizers' larger stack frames let the parser's deepest allowed nesting
  # overflow the stack, which the product build does not
  options+=(-DORVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
fi

bash "$top/scripts/install-deps.sh" || { echo "0 passed, 1 failed (packages could not be installed)"; exit 1; }
bash "$top/scripts/build.sh" "$build" "${options[@]}" || { echo "0 passed, 1 failed (build failed)"; exit 1; }

log=$(mktemp)
trap 'rm -f "$log"' EXIT
(cd "$build" && ctest -j2 --output-on-failure) 2>&1 | tee "$log"
summary=$(grep -E '[0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
if [[ -z $summary ]]; then
  echo "0 passed, 1 failed (ctest ran no tests)"
  exit 1
fi
failed=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$summary")
total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$summary")
skipped=$(grep -c -- '\*\*\*Skipped' "$log")
[[ $skipped -eq 0 ]] || echo "$skipped skipped"
echo "$((total - failed - skipped)) passed, $failed failed"
[[ $failed -eq 0 ]]
