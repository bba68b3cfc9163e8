#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs one fuzz target of a sanitizer build tree (cmake/Fuzz.cmake).
#
#   tools/fuzz.sh [--scratch] <build folder> <target> [seconds] [libFuzzer flags...]
#   tools/fuzz.sh --list <build folder>
#
# The target starts from its seed corpus and its committed seeds. Inputs
# that reach new code are kept in <build>/fuzz/<target>/found, so that a
# later run goes on from there; with --scratch (the ctest runs) they go to
# a temporary folder instead. An input that fails is kept in
# <build>/fuzz/<target>/artifacts, and the line to run it again is printed.
# `make fuzz TARGET=<target> SECONDS=<n>` builds the target and runs this.
set -euo pipefail

scratch=false
if [[ ${1:-} == --list ]]; then
  for f in "${2:?build folder}"/fuzz/*.env; do
    [[ -e $f ]] && basename "$f" .env
  done
  exit 0
fi
if [[ ${1:-} == --scratch ]]; then
  scratch=true
  shift
fi
build=${1:?build folder}
name=${2:?fuzz target}
seconds=${3:-60}
shift $(( $# < 3 ? $# : 3 ))

env_file=$build/fuzz/$name.env
if [[ ! -f $env_file ]]; then
  echo "fuzz.sh: no fuzz target '$name' in $build (tools/fuzz.sh --list $build)" >&2
  exit 2
fi
program="" work="" corpora=() options=() check_floor=false floor=""
# shellcheck source=/dev/null
source "$env_file"
if [[ ! -x $program ]]; then
  echo "fuzz.sh: $program is not built (cmake --build $build --target $name ${name}_corpus)" >&2
  exit 2
fi

artifacts=$work/artifacts
mkdir -p "$artifacts"
if $scratch; then
  found=$(mktemp -d)
  trap 'rm -rf "$found"' EXIT
else
  found=$work/found
  mkdir -p "$found"
fi
inputs=()
for c in "${corpora[@]}"; do
  [[ -n $c && -d $c ]] && inputs+=("$c")
done

# Sanitizer options as the suite runs them (cmake/Sanitize.cmake), unless
# the caller set others. Whole stacks for the allocations (some 2.5 times
# fewer executions) only for a program that loads libntfs-3g: the one leak
# suppression that needs them names a function of that library, which
# keeps no frame pointers (cmake/lsan.supp).
: "${ASAN_OPTIONS:=detect_leaks=1:strict_string_checks=1:verify_asan_link_order=0}"
if ldd "$program" 2>/dev/null | grep -q 'libntfs-3g'; then
  ASAN_OPTIONS+=":fast_unwind_on_malloc=0"
fi
: "${UBSAN_OPTIONS:=print_stacktrace=1:halt_on_error=1}"
# The leak suppressions of the suite too, so that a run outside ctest does
# not stop on an outside library's leak it names.
: "${LSAN_OPTIONS:=suppressions=$(cd "$(dirname "$0")/.." && pwd)/cmake/lsan.supp:print_suppressions=0}"
export ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
# The targets' files (testsupport/fuzz/fuzzfolder.h) in memory, unless the
# caller named a folder.
if [[ -z ${TMPDIR:-} && -w /dev/shm ]]; then
  export TMPDIR=/dev/shm
fi

log=$(mktemp)
trap 'rm -f "$log"; if $scratch; then rm -rf "$found"; fi' EXIT
# The check's run: the seeds first, once, must reach the target's recorded
# coverage (tools/fuzz/coverage_floors.txt), so that a target whose seeds
# all stop at a size check fails instead of fuzzing nothing.
if $scratch && $check_floor; then
  # The seeds' run goes to the log first, so that a run that stops (a
  # crash on a seed, a missing folder) is shown rather than ending this
  # script without a word.
  seeds_status=0
  (cd "$found" && "$program" -runs=0 ${options[@]+"${options[@]}"} \
     ${inputs[@]+"${inputs[@]}"}) >"$log" 2>&1 || seeds_status=$?
  reached=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)
  if [[ $seeds_status -ne 0 ]]; then
    cat "$log" >&2
    echo "fuzz.sh: $name stopped on its seeds (exit $seeds_status)" >&2
    exit 1
  fi
  if [[ -z $floor ]]; then
    echo "fuzz.sh: $name has no coverage floor in tools/fuzz/coverage_floors.txt" \
         "(its seeds reach ${reached:-nothing})" >&2
    exit 1
  fi
  if [[ -z $reached || $reached -lt $floor ]]; then
    echo "fuzz.sh: $name's seeds reach coverage ${reached:-nothing}, below its floor $floor" \
         "(tools/fuzz/coverage_floors.txt)" >&2
    exit 1
  fi
fi
run() {
  "$program" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" \
    ${options[@]+"${options[@]}"} "$@" "$found" ${inputs[@]+"${inputs[@]}"}
}
status=0
if $scratch; then
  # Quiet unless it fails.
  run "$@" >"$log" 2>&1 || status=$?
  [[ $status -eq 0 ]] || cat "$log"
else
  echo "fuzz.sh: $name for $seconds s; found inputs in $found"
  # The fuzzer's own status: after "|| true" PIPESTATUS would be true's,
  # and a run that failed without a progress line would pass.
  set +e
  run "$@" 2>&1 | tee "$log" | grep --line-buffered -E '^#[0-9]+[[:space:]]+(pulse|REDUCE|DONE)'
  status=${PIPESTATUS[0]}
  set -e
  [[ $status -eq 0 ]] || tail -60 "$log"
fi
if [[ $status -ne 0 ]]; then
  echo "fuzz.sh: $name failed (exit $status); run the kept input again with:"
  for a in $(grep -o "$artifacts/[^ ';]*" "$log" | sort -u); do
    [[ -f $a ]] || continue
    echo "  ASAN_OPTIONS=$ASAN_OPTIONS UBSAN_OPTIONS=$UBSAN_OPTIONS $program $a"
  done
  exit "$status"
fi
# A short summary: how far it got.
grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::new_units_added)' "$log" || tail -3 "$log"
