#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Seed corpus of the boot data fuzz target: small FAT volumes (mkfs.fat
# and mtools) laid out as older Windows leaves them (NTLDR, NTDETECT.COM,
# BOOT.INI, a kernel with a version resource made by the outside PE tools,
# a Windows 95 family USER.EXE), one with a box header over its first
# block, in the target's image form (tools/fuzz/sparse_image.py).
#   engine/boot/fuzz/bootdata_seeds.sh <corpus folder>
set -euo pipefail
out=${1:?corpus folder}
here=$(cd "$(dirname "$0")" && pwd)
sparse=$here/../../../tools/fuzz/sparse_image.py
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export MTOOLS_SKIP_CHECK=1

cat > v.rc <<'RC'
1 VERSIONINFO
FILEVERSION 5,1,2600,2180
BEGIN
END
RC
x86_64-w64-mingw32-windres --preprocessor=cpp v.rc -O coff -o v.o
x86_64-w64-mingw32-ld -o kernel.exe v.o -e 0
printf '[boot loader]\r\ntimeout=30\r\ndefault=multi(0)disk(0)rdisk(0)partition(2)\\WINDOWS\r\n[operating systems]\r\nmulti(0)disk(0)rdisk(0)partition(2)\\WINDOWS="XP" /fastdetect\r\nscsi(0)disk(1)rdisk(0)partition(1)\\WINNT="2000"\r\n' > boot.ini
truncate -s 260000 ntldr
echo d > ntdetect.com
python3 - <<'PY'
import struct
b = bytearray(400)
b[0:2] = b'MZ'; b[8] = 4; b[60] = 64; b[64:66] = b'NE'; b[100] = 64; b[128] = 4
b[130:132] = struct.pack('<H', 0x8010); b[132] = 1; b[138] = 12
v = 192; b[v] = 72; b[v + 2] = 52; b[v + 4:v + 20] = b'VS_VERSION_INFO\0'
b[v + 20:v + 24] = struct.pack('<I', 0xFEEF04BD)
b[v + 28:v + 36] = struct.pack('<II', 4 << 16 | 10, 2222)
open('user.exe', 'wb').write(b)
PY
make_volume() {
  truncate -s 16M "$1" && mkfs.fat -F 16 -n BOOT "$1" >/dev/null
  mmd -i "$1" ::/WINDOWS ::/WINDOWS/SYSTEM32 ::/WIN98 ::/WIN98/SYSTEM
  mcopy -i "$1" ntldr ::/NTLDR
  mcopy -i "$1" ntdetect.com ::/NTDETECT.COM
  mcopy -i "$1" boot.ini ::/BOOT.INI
  mcopy -i "$1" kernel.exe ::/WINDOWS/SYSTEM32/NTOSKRNL.EXE
  mcopy -i "$1" user.exe ::/WIN98/SYSTEM/USER.EXE
}
make_volume xp.img
cp xp.img box.img
python3 - box.img <<'PY'
import struct, sys
h = bytearray(512)
h[0:8] = b' TwlBox '
struct.pack_into('<I', h, 32, 512); struct.pack_into('<I', h, 44, 4096)
struct.pack_into('<I', h, 48, 64); struct.pack_into('<I', h, 52, 1024)
struct.pack_into('<I', h, 60, 4096); struct.pack_into('<H', h, 74, 512)
struct.pack_into('<H', h, 84, 100); h[100:116] = '/VOL.DIF'.encode('utf-16-le')
with open(sys.argv[1], 'r+b') as f:
    f.write(h)
PY
printf '%s\n' "$work/xp.img $out/xp 0" "$work/box.img $out/box 0" | python3 "$sparse" --batch
