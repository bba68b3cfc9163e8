#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# MD5 of the hash service over more than 4 GiB in one computation (the
# length in the padding then needs more than 32 bits), checked against
# md5sum over the same bytes, with our hashing rate. Exits 1 when the
# digests differ. About ten seconds; not part of `make test`.
# Usage: tools/bench_md5.sh [BUILD_DIR] [MiB]     (MiB default 4099)
set -eu
SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$SRC/build}" && pwd)
MIB=${2:-4099}
cmake --build "$BUILD" --target vantryx-bench-md5 >/dev/null
BENCH="$BUILD/tools/vantryx-bench-md5"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/benchmd5.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

start=$(date +%s.%N)
"$BENCH" "$MIB" 2>"$WORK/ours" | md5sum >"$WORK/theirs"
end=$(date +%s.%N)

read -r ours bytes seconds <"$WORK/ours"
theirs=$(cut -c1-32 "$WORK/theirs")
echo "$bytes bytes: ours $ours, md5sum $theirs"
echo "$bytes $seconds $start $end" | awk '{
  printf "our MD5: %.0f MiB/s (%.2f s hashing); whole run with md5sum beside it: %.2f s\n",
         $1 / 1048576 / $2, $2, $4 - $3 }'
if [ "$ours" != "$theirs" ]; then
  echo "MD5 differs from md5sum" >&2
  exit 1
fi
echo "MD5 agrees with md5sum"
