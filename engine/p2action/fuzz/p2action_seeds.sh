#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Seed corpus of the action file target: action files written after the
# format (device lists, configurations of every action kind, "os" values
# with signs and platforms), each behind the byte that picks the
# installation, and checked with xmllint.
#   engine/p2action/fuzz/p2action_seeds.sh <corpus folder>
set -euo pipefail
out=${1:?corpus folder}
mkdir -p "$out"

doc() {  # os value, device list name
  cat <<XML
<?xml version="1.0" encoding="UTF-8"?>
<actions>
  <inputfile path="omvl://disk1/partition2/drivers"/>
  <$2><DevID>PCI\\VEN_15AD&amp;DEV_0405</DevID><lsilogic>PCI\\VEN_1000&amp;DEV_0030</lsilogic></$2>
  <General><DevID>ROOT\\GENERAL</DevID></General>
  <configurations>
    <configuration DeviceID="PCI\\VEN_1000&amp;DEV_0030" os="$1" model.name="disk controller">
      <FileCopy source="%CABpath%\\lsi_scsi.sys" target="%windir%\\system32\\drivers\\" flags="0x10"/>
      <FileRename source="a.sys" target="b.sys" dir="%windir%\\system32\\drivers"/>
      <FileDelete source="%windir%\\system32\\drivers\\old.sys"/>
      <AddReg key="HKLM\\SYSTEM\\CurrentControlSet\\Services\\lsi" value="Start" type="REG_DWORD" data="0x0"/>
      <AddReg key="HKLM\\SYSTEM\\CurrentControlSet\\Control\\Class\\x" value="UpperFilters" type="7" data="flt" flags="0x8"/>
      <DelReg key="HKLM\\SYSTEM\\CurrentControlSet\\Services\\old" flags="0x18002" value="List" type="REG_MULTI_SZ" data="a"/>
      <Other source="x"/>
    </configuration>
    <configuration DeviceID="ROOT\\GENERAL" os=".32, w10+.64">
      <DelReg key="HKLM\\SYSTEM\\CurrentControlSet\\Services\\old"/>
    </configuration>
  </configurations>
</actions>
XML
}

n=0
for pair in "xp, 2k3:VMware" "vista+:VirtualBox" "2k3-.32:VMware" ".64:General" "xp, nt5, 2k3:VMware" "xp.6:VMware"; do
  os=${pair%%:*}
  list=${pair#*:}
  doc "$os" "$list" > "$out/doc.xml"
  xmllint --noout "$out/doc.xml"
  for pick in 05 46 c6 27 6b; do
    n=$((n + 1))
    { printf "\\x$pick"; cat "$out/doc.xml"; } > "$out/seed$n"
  done
done
rm -f "$out/doc.xml"
