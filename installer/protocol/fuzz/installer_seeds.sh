#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Seeds of installer_fuzz: one frame each, written after the message
# layouts. The first byte chooses the side (odd: the installer's requests,
# even: the client's reply checks); the frame follows.
set -eu
out=$1
exec python3 - "$out" <<'PY'
import struct, sys, os
out = sys.argv[1]
def frame(i, body=b""):
    return struct.pack("<Ii", 8 + len(body), i) + body
def text(t):
    return struct.pack("<I", len(t)) + t
names = [b"vantryx-helper", b"libjrv.so", b"libmirel.so", b"libpolder.so", b"libunitext.so",
         b"libobr.so", b"libomvl.so", b"vantryx-fsck-hfs"]
seeds = {
    "version": (1, frame(7300)),
    "install": (1, frame(7301, struct.pack("<I", len(names)) + b"".join(text(n) for n in names)
                         + text(b"/usr/local/lib/vantryx/Helper"))),
    "install_empty": (1, frame(7301, struct.pack("<I", 0) + text(b""))),
    "install_slash": (1, frame(7301, struct.pack("<I", 1) + text(b"../../etc/passwd") + text(b"/tmp"))),
    "reply_version": (0, frame(7400, struct.pack("<ii", 0, 2))),
    "reply_ok": (0, frame(7401, struct.pack("<iI", 0, 0))),
    "reply_error": (0, frame(7401, struct.pack("<iIi", 0, 1, 2) + text(b"POSIX") + text(b"copy libjrv.so: No such file"))),
    "reply_refused": (0, frame(7401, struct.pack("<i", 8))),
}
for name, (side, data) in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([side]) + data)
PY
