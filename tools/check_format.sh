#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Checks C and C++ sources against the tree's style (.clang-format) with
# clang-format 14: other versions place some tokens differently.
#
#   tools/check_format.sh                  every tracked source of the tree
#   tools/check_format.sh FILE...          the given files
#   tools/check_format.sh BASE..[END]      the files a git range changed;
#                                          without END, against the working
#                                          tree, files not yet added too
#   tools/check_format.sh --changed        the files changed since the
#                                          branch left main, as CI checks
#                                          them (tools/changed_base.sh;
#                                          VX_BASE names another commit)
#   tools/check_format.sh --fix ...        rewrites them in the tree's style
#
# Exit status 0 when every file is formatted, 1 with each file that is not
# and the change clang-format would make, 2 when clang-format 14 is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

fix=false
if [[ ${1:-} == --fix ]]; then
  fix=true
  shift
fi

format=""
for candidate in clang-format-14 clang-format; do
  if command -v "$candidate" >/dev/null &&
     [[ $("$candidate" --version) == *" version 14."* ]]; then
    format=$candidate
    break
  fi
done
if [[ -z $format ]]; then
  echo "check_format: clang-format 14 is missing (Debian package clang-format-14)" >&2
  exit 2
fi

# The files a git range changed (deleted ones left out); BASE.. compares
# with the working tree and adds the files git does not track yet.
range_files() {
  local range=$1
  if [[ $range == *... ]]; then
    range="$(git merge-base "${range%...}" HEAD).."
  fi
  if [[ $range == *.. ]]; then
    git diff --name-only --diff-filter=d "${range%..}" --
    git ls-files --others --exclude-standard
  else
    git diff --name-only --diff-filter=d "$range" --
  fi
}

if [[ ${1:-} == --changed ]]; then
  base=$(tools/changed_base.sh)
  set -- "$base.."
fi

names=()
if [[ $# -eq 1 && $1 == *..* && ! -e $1 ]]; then
  mapfile -t names < <(range_files "$1" | sort -u)
elif [[ $# -gt 0 ]]; then
  names=("$@")
else
  mapfile -t names < <(git ls-files)
fi
files=()
for f in "${names[@]}"; do
  case "$f" in
    *.h|*.hpp|*.c|*.cpp) [[ -f $f ]] && files+=("$f") ;;
  esac
done
[[ ${#files[@]} -eq 0 ]] && exit 0

if $fix; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$format" -i --style=file
  exit 0
fi

# clang-format reads many files a process (a process a file cost minutes of
# start-up on two cores) and names each file it would change; only those
# are formatted again, one by one, for the difference shown below.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
jobs=$(nproc 2>/dev/null || echo 2)
printf '%s\0' "${files[@]}" |
  xargs -0 -P "$jobs" -n 100 "$format" --style=file --dry-run -Werror 2>"$scratch/violations" || true
mapfile -t differing < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' \
  "$scratch/violations" | sort -u)
if [[ ${#differing[@]} -eq 0 && -s $scratch/violations ]]; then
  # clang-format failed otherwise (a file it cannot read): say so.
  cat "$scratch/violations" >&2
  exit 1
fi
for f in "${differing[@]}"; do
  out="$scratch/$(printf %s "$f" | tr / _)"
  "$format" --style=file "$f" >"$out"
done
status=0
for f in "${files[@]}"; do
  out="$scratch/$(printf %s "$f" | tr / _)"
  if [[ -f $out ]]; then
    diff -u --label "$f" --label "$f (formatted)" "$f" "$out" || true
    status=1
  fi
done
if [[ $status -ne 0 ]]; then
  echo "check_format: files above differ from the tree's style; tools/check_format.sh --fix FILE... formats them" >&2
fi
exit $status
