#!/usr/bin/env bash
# Runs the conformance corpus and this project's own cases against
# ferite_runner and compares the failures
# with expected-failures.txt: a new failure or a listed script that now passes
# both fail the test (the list may only shrink).
set -u
runner=$(realpath "${1:?usage: run-corpus.sh PATH-TO-ferite_runner}")
here=$(cd "$(dirname "$0")" && pwd)
out=$(python3 "$here/run-corpus.py" --runner "$runner" --jobs 2 "$here/corpus" "$here/cases" 2>&1)
echo "$out" | tail -n 1
actual=$(echo "$out" | sed -n 's/^FAIL \([^:]*\):.*/\1/p' | sed -e "s#^$here/corpus/##" -e "s#^$here/##" | sort)
expected=$(grep -v '^#' "$here/expected-failures.txt" | sed '/^$/d' | sort)
status=0
new=$(comm -23 <(echo "$actual") <(echo "$expected") | sed '/^$/d')
fixed=$(comm -13 <(echo "$actual") <(echo "$expected") | sed '/^$/d')
if [[ -n $new ]]; then
  echo "Scripts failing that are not in expected-failures.txt:"
  echo "$out" | grep -F -f <(echo "$new") | sed 's/^/  /'
  status=1
fi
if [[ -n $fixed ]]; then
  echo "Scripts passing now; remove them from expected-failures.txt:"
  echo "$fixed" | sed 's/^/  /'
  status=1
fi
exit $status
