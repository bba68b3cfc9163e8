#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Seed corpus of the P2V query target: the database target's seeds (the
# sample database of the tests and its variants), each behind query
# fields the sample answers (a VMware target with Windows XP and its hard
# disks, a VirtualBox target, Hyper-V 2012) and behind fields it does not.
#   engine/p2vdb/fuzz/p2vquery_seeds.sh <corpus folder>
set -euo pipefail
out=${1:?corpus folder}
mkdir -p "$out"
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/p2vdb_seeds.sh" "$work"
# fields NAME OS TARGET VERSION DEVICE SUBTYPE TEMPLATE WIZARD KIND
fields() {
  python3 -c 'import struct, sys; sys.stdout.buffer.write(struct.pack("<8I", *map(int, sys.argv[1:])))' "$@"
}
for db in "$work"/*.xml; do
  name=$(basename "$db" .xml)
  { fields 4 1 0 128 0 2 3 0; cat "$db"; } > "$out/$name-vmware-xp"
  { fields 1048576 128 1 2 1 2 2 3; cat "$db"; } > "$out/$name-vbox"
  { fields 0 512 0 128 2 0 4 4; cat "$db"; } > "$out/$name-hyperv"
done
{ fields 4294967295 4294967295 4294967295 4294967295 4294967295 4294967295 4294967295 5; cat "$work/sample.xml"; } > "$out/unknown-fields"
