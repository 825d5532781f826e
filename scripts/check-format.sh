#!/usr/bin/env bash
# Checks that the C and C++ sources follow the checked-in .clang-format; with --fix, formats them in place.
#   scripts/check-format.sh [--fix] [FILE...]     (no FILE: every source the check covers, below)
# Covered: every file git tracks (or, outside a git checkout, every file found) with a C or C++ suffix,
# wherever it lies, so a new folder is checked without being named here.
# Not covered: build folders, fuzz seed corpora and anything matched by the exclusions below.
set -euo pipefail
cd "$(dirname "$0")/.."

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
    # Tracked files and new ones not yet added (ignored ones left out); a tracked file deleted from the
    # working tree is skipped below.
    mapfile -t files < <(git ls-files --cached --others --exclude-standard | sort -u)
  else
    mapfile -t files < <(find . -type f -not -path './.git/*' 2>/dev/null | sed 's|^\./||' | sort)
  fi
  mapfile -t files < <(printf '%s\n' "${files[@]}" | grep -E "$suffixes" | grep -Ev "$(IFS='|'; echo "${exclusions[*]}")" |
    while IFS= read -r file; do [[ -f $file ]] && printf '%s\n' "$file"; done || true)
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
