#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Seed corpus of the virtual drive target: 1 MiB images made by qemu-img
# with a few sectors written by qemu-io (VHD dynamic and fixed, VMDK
# sparse and stream-optimized, VDI, Parallels), a VMDK difference
# image over one of them, and the archive set target's container files,
# each behind the byte that names its extension; and locator records of
# each kind (a host file outside the run's folder, a disk of a
# virtual-machine host, a remote agent's disk, a plug-in location).
#   engine/stub1/fuzz/vdrive_seeds.sh <corpus folder>
set -euo pipefail
out=${1:?corpus folder}
here=$(cd "$(dirname "$0")" && pwd)
root=$here/../../..
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# seed NAME EXTENSION-INDEX FILE
seed() { { printf "\\x$(printf %02x "$2")"; cat "$3"; } > "$out/$1"; }
# image NAME FORMAT EXTENSION-INDEX WRITE(0|1) [OPTIONS]
image() {
  local name=$1 format=$2 ext=$3 write=$4 options=${5:-}
  qemu-img create -q -f "$format" ${options:+-o "$options"} "$name" 1M
  if [[ $write == 1 ]]; then
    qemu-io -f "$format" -c 'write -P 0x5a 0 4k' -c 'write -P 0xa5 512k 4k' "$name" >/dev/null
  fi
  seed "$name" "$ext" "$name"
}
# Formats whose smallest image holding data is megabytes (a dynamic VHD's
# 2 MiB blocks, VHDX's regions) go in empty or not at all: their own
# targets read them.
image vhd-dynamic vpc 0 0 subformat=dynamic
image vhd-fixed vpc 0 1 subformat=fixed,force_size=on
image vmdk-sparse vmdk 1 1
qemu-img convert -q -f vmdk -O vmdk -o subformat=streamOptimized vmdk-sparse vmdk-stream
seed vmdk-stream 1 vmdk-stream
image vdi vdi 3 1
image parallels parallels 4 0
qemu-img create -q -f vmdk -b vmdk-sparse -F vmdk vmdk-child
seed vmdk-child 1 vmdk-child
python3 "$root/engine/qbfrwb/fuzz/qbfarcset_seeds.py" sets >/dev/null
for f in sets/*; do seed "qbf-$(basename "$f")" 5 "$f"; done

python3 - "$out" <<'PY'
import os, struct, sys
out = sys.argv[1]
def locator(kind, body):
    raw = body.ljust(1851, b"\0")
    return b"\x80" + struct.pack("<I", kind) + raw
def text(s, n):
    return s.encode().ljust(n, b"\0")
esx = (text("esx.example", 128) + struct.pack("<HI", 902, 1) + text("root", 128) +
       text("secret", 128) + text("", 256) + text("nbd", 128) + text("[ds1] vm/vm.vmx", 128) +
       text("[ds1] vm/vm.vmdk", 260) + text("", 128))
seeds = {
    "locator-file": locator(1, bytes(165) + text("/nowhere/disk.vhd", 1024)),
    "locator-esx": locator(2, esx),
    "locator-agent": locator(4, text("qrm://agent.example/disk0", 264) + struct.pack("<I", 1)),
    "locator-plugin": locator(4, text("plugin://{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}:disk0", 264)),
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
PY
