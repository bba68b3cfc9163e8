#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Seed corpus of the restart work target: the restart record target's
# disks (sfdisk and sgdisk disks without a record, with a move's record as
# a cut operation leaves it, with records that name areas they do not
# own), each with the four answers of the host; the disks with a record
# also as a cut resize, a table entry still to be written, a
# redistribution step and a cut restore leave it (the record's kind).
#   engine/stub1/fuzz/restartwork_seeds.sh <corpus folder>
# Option bits 0-1: the host's answer (0 undo, 1 continue, 2 leave, 3 none).
set -euo pipefail
out=${1:?corpus folder}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/restartsaver_seeds.sh" "$work"
python3 - "$work" "$out" <<'PY'
import os, struct, sys
work, out = sys.argv[1:]
KIND_AT = 208  # the record's operation kind in sector 0
for name in sorted(os.listdir(work)):
    if not name.endswith('-0'):
        continue
    seed = bytearray(open(os.path.join(work, name), 'rb').read())
    base = name[:-2]
    kinds = [None]
    # Sector 0 is the form's first record when the disk has one.
    first, tag = struct.unpack_from('<IB', seed, 5)
    if 'record' in base or 'past' in base or 'huge' in base or 'partition' in base:
        if first == 0 and tag < 0x80:
            kinds += [1, 2, 3, 4]
    for kind in kinds:
        s = bytearray(seed)
        if kind is not None:
            struct.pack_into('<I', s, 10 + KIND_AT, kind)
        for answer in range(4):
            s[0] = answer
            suffix = '' if kind is None else '-kind%d' % kind
            open(os.path.join(out, '%s%s-%d' % (base, suffix, answer)), 'wb').write(s)
PY
