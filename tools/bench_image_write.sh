#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# The engine's conversion of a virtual drive (363, through its front door)
# next to qemu-img convert, both directions (raw into VHD, VHDX, VMDK and
# VDI, and each back into raw), both sides timed until their output is on
# the disk; interleaved rounds, least and median of the per-round ratios
# against the limit (tools/bench_image_write.py says how). Run it on a
# quiet machine; not part of `make test`.
# Usage: tools/bench_image_write.sh [BUILD_DIR] [--mib N] [--rounds N]
#        [--work DIR] [--formats vhd,vhdx,vmdk,vdi]
set -eu
SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$SRC/build}" && pwd)
[ $# -gt 0 ] && shift
cmake --build "$BUILD" --target vantryx-bench-convert >/dev/null
exec python3 "$SRC/tools/bench_image_write.py" "$BUILD" "$@"
