#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Seed corpus of the CAB extraction fuzz target: small cabinets made by
# gcab, stored and MSZIP-compressed, with a member in a subfolder, each
# behind the byte that picks the request.
#   engine/cabpack/fuzz/cabpack_seeds.sh <corpus folder>
set -euo pipefail
out=${1:?corpus folder}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src/sub"
cd "$work/src"
seq 1 400 > a.sys
printf 'second member\n' > B.inf
head -c 3000 /dev/zero | tr '\0' z > sub/c.dll
gcab -c "$work/stored.cab" a.sys B.inf sub/c.dll
gcab -c -z "$work/mszip.cab" a.sys B.inf sub/c.dll
gcab -c -z "$work/one.cab" a.sys
n=0
for cab in stored mszip one; do
  for pick in 0 1 2; do
    n=$((n + 1))
    { printf "\\x$(printf %02x "$pick")"; cat "$work/$cab.cab"; } > "$out/cab-$n"
  done
done
