#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Seed corpus of the request reader: a VMware machine with an IDE controller
# and a disk whose image is the second text, and the same record cut short.
#   engine/VM/fuzz/vmrequest_seeds.sh <corpus folder>
set -euo pipefail
out=${1:?corpus folder}
mkdir -p "$out"
python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]
folder = b"/vm/Alpha\0"
texts = b"".join(struct.pack("<I", len(t) + 1) + t + b"\0"
                 for t in (b"/vm/Alpha/first.vmdk", b"/vm/Alpha/system.vmdk"))
devices = struct.pack("<4I", 4, 1, 0xFFFFFFFF, 0) + bytes(28)
devices += struct.pack("<5IQ", 128, 0, 0, 3, 1, 1 << 30) + bytes(range(16))
name = b"Alpha\0"
area = devices + texts + name
machine = struct.pack("<7I", 1 << 3, 2, 2, 0, 2, len(devices), len(devices) + len(texts))
head = struct.pack("<5I", 0, 1, 6, 1, 185 + len(folder)) + bytes(165)
record = head + folder + machine + area
open(f"{out}/vmware", "wb").write(record)
open(f"{out}/short", "wb").write(record[:200])
PY
