#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Filling new dynamic VHD, VDI and VHDX images through the image library
# next to qemu-img convert of the same data into the same format, in turns
# (A B B A, four rounds): prints each side's least and median time and the
# ratio of the least ones against the limit (1.5), and exits 1 when a ratio
# is over it. Run it on a quiet machine; not part of `make test`.
# Usage: tools/bench_image_write.sh [BUILD_DIR] [MiB]     (MiB default 256)
set -eu
SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$SRC/build}" && pwd)
cmake --build "$BUILD" --target jrv_imagemgm_bench_write >/dev/null
VX_SOURCE_DIR=$SRC VX_WRITE_SPEED_MIB=${2:-256} \
  exec "$BUILD/engine/imagemgm/jrv_imagemgm_bench_write"
