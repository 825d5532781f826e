#!/usr/bin/env bash
# Checks that the C and C++ sources follow the checked-in .clang-format; with --fix, formats them in place.
#   scripts/check-format.sh [--fix] [FILE...]     (no FILE: every source the check covers, listed below)
# Covered: the files git tracks (or, outside a git checkout, finds) with a C or C++ suffix in the source folders.
# Not covered: build folders, fuzz seed corpora and anything matched by the exclusions below.
set -euo pipefail
cd "$(dirname "$0")/.."

folders=(platform upload zip http minidump tests tools bench fuzz)
suffixes='\.(c|cc|cpp|cxx|h|hh|hpp|inc)$'
# Paths (extended regular expressions) never formatted: build output, seed corpora, generated code.
exclusions=('^build' '/corpus/' '\.generated\.')

fix=0
if [[ ${1:-} == --fix ]]; then
  fix=1
  shift
fi
command -v clang-format >/dev/null || {
  echo "check-format.sh: clang-format is missing (scripts/install-deps.sh tests)" >&2
  exit 1
}

if (($#)); then
  files=("$@")
else
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -- "${folders[@]}")
  else
    mapfile -t files < <(find "${folders[@]}" -type f 2>/dev/null | sort)
  fi
  mapfile -t files < <(printf '%s\n' "${files[@]}" | grep -E "$suffixes" | grep -Ev "$(IFS='|'; echo "${exclusions[*]}")" || true)
fi
((${#files[@]})) || { echo "check-format.sh: no sources found" >&2; exit 1; }

if ((fix)); then
  clang-format -i --style=file "${files[@]}"
  echo "formatted ${#files[@]} files with $(clang-format --version)"
  exit 0
fi

# One clang-format over every file; each difference is reported as "FILE:LINE:COLUMN: error: ...".
mapfile -t differ < <(clang-format --dry-run -Werror --style=file "${files[@]}" 2>&1 |
  sed -nE 's/^(.+):[0-9]+:[0-9]+: error: .*/\1/p' | sort -u)
if ((${#differ[@]})); then
  printf '%s\n' "${differ[@]}" | sed 's/^/not formatted: /' >&2
  echo "${#differ[@]} of ${#files[@]} files differ from .clang-format ($(clang-format --version));" \
    "scripts/check-format.sh --fix formats them" >&2
  exit 1
fi
echo "format: ${#files[@]} files follow .clang-format"
