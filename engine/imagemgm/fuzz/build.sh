#!/usr/bin/env bash
# Builds the VMDK fuzz target with clang and makes its seed corpus.
#   engine/imagemgm/fuzz/build.sh [build folder]   (default build-fuzz/imagemgm)
# Then run it, for example for a minute:
#   build-fuzz/imagemgm/vmdk_fuzz build-fuzz/imagemgm/corpus -max_total_time=60
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
out=${1:-$root/build-fuzz/imagemgm}
cmake -S "$here" -B "$out" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$out"
"$here/make_seeds.sh" "$out/corpus"
echo "built $out/vmdk_fuzz; seeds in $out/corpus"
