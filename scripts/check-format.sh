#!/usr/bin/env bash
# Checks that every C and C++ file of the tree is as clang-format (Debian's version 14, the one
# .clang-format is written for) leaves it. Prints the files that differ and a diff of each.
# Usage: bash scripts/check-format.sh [--fix]   (--fix: format them in place instead)
set -u
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "check-format: clang-format is not installed"; exit 1; }
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' '*.hpp' | grep -v '^shared/')
if [[ ${1:-} == --fix ]]; then
  clang-format -i "${files[@]}"
  exit 0
fi
differing=0
for file in "${files[@]}"; do
  if ! clang-format "$file" | cmp -s - "$file"; then
    echo "== $file is not formatted:"
    clang-format "$file" | diff -u "$file" - | head -n 40
    differing=$((differing + 1))
  fi
done
if ((differing > 0)); then
  echo "check-format: $differing file(s) differ from clang-format; run: bash scripts/check-format.sh --fix"
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
