#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Seeds of protocol_fuzz: one frame each, written after the message
# layouts. The first byte chooses the side (0 the daemon's requests, 1 the
# application's callbacks, 2 the client's reply checks), the second whether
# a descriptor comes with the frame; the frame follows.
set -eu
out=$1
exec python3 - "$out" <<'PY'
import struct, sys, os
out = sys.argv[1]
def frame(i, body=b""):
    return struct.pack("<Ii", 8 + len(body), i) + body
def text(t, most):
    t = t[: most - 1] + b"\0"
    return struct.pack("<I", len(t)) + t + b"\0" * (-len(t) % 4)
seeds = {
    "is_alive": (0, 0, frame(8756)),
    "set_delegate": (0, 1, frame(8757, struct.pack("<I", 1))),
    "set_delegate_nofd": (0, 0, frame(8757, struct.pack("<I", 1))),
    "get_disks": (0, 0, frame(8758)),
    "redistribute": (0, 0, frame(8760, struct.pack("<iQ", 0, 1 << 30))),
    "fixlayout": (0, 0, frame(8761, struct.pack("<i", 1))),
    "answer": (0, 0, frame(8765, struct.pack("<i", 2))),
    "volume": (0, 0, frame(8766)),
    "check": (1, 0, frame(55478)),
    "disks_changed": (1, 0, frame(55479, struct.pack("<III", 1, 388, 388) + b"\1" * 388)),
    "progress": (1, 0, frame(55480, struct.pack("<ii", 2, -1))),
    "set_result": (1, 0, frame(55481, struct.pack("<iI", 0x1100B, 0) + text(b"Restart is needed", 512) + struct.pack("<i", 2))),
    "saved_logs": (1, 0, frame(55483, struct.pack("<I", 0) + text(b"/tmp/vq-helper_2026", 1024))),
    "reply_state": (2, 0, struct.pack("<Iiii", 16, 8859, 0, 4)),
    "reply_disks": (2, 0, struct.pack("<IiIII", 20 + 4, 8858, 1, 4, 4) + b"abcd"),
    "reply_volume": (2, 0, struct.pack("<Iii", 140, 8866, 0) + b"/Volumes/BOOTCAMP".ljust(128, b"\0")),
}
for name, (side, fd, data) in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([side, fd]) + data)
PY
