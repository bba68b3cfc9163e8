#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Seed corpus of the P2V hardware database target: the sample database
# of the tests, and variants of it (empty containers, names in other
# cases, a device with content it may not have, defaults left out), each
# checked with xmllint.
#   engine/p2vdb/fuzz/p2vdb_seeds.sh <corpus folder>
set -euo pipefail
out=${1:?corpus folder}
mkdir -p "$out"
sample="$(dirname "$0")/../tests/p2vdb.xml"
cp "$sample" "$out/sample.xml"
printf '<P2vParameters><P2vOses/><VirtualDisksTemplates/><Hypervisors/></P2vParameters>' \
  > "$out/empty.xml"
sed 's/<RecomendedVersion>1<\/RecomendedVersion>//; s/<IntermediaryVendorId>[A-Z_]*<\/IntermediaryVendorId>//' \
  "$sample" > "$out/defaults.xml"
sed 's/P2vOs /P2VOS /g; s/<\/P2vOs>/<\/P2VOS>/g; s/Default="true"/default="TRUE"/g' \
  "$sample" > "$out/cases.xml"
sed 's|<Device Type="VIRTUAL_MACHINE_DEVICE_HARDDISK"/>|<Device Type="VIRTUAL_MACHINE_DEVICE_HARDDISK">\n</Device>|' \
  "$sample" > "$out/content.xml"
sed 's/<recMemory>0x200<\/recMemory>/<recMemory>-1<\/recMemory>/' "$sample" > "$out/negative.xml"
for f in "$out"/*.xml; do xmllint --noout "$f"; done
