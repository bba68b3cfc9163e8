#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# make demo: the main job on a demo disk. Makes the disk (GPT with an EFI,
# a Mac and a Windows partition, each volume filled with known files, and
# a hybrid MBR, as a two-system Mac disk has), then through vantryx-cli:
# scans it, shrinks the Mac partition by a quarter and grows the Windows
# partition to the left into the room, and scans again; checks the disk
# with tools that are not ours and with the files' manifest; then moves
# the boundary back and checks once more. The Windows volume carries an
# installed Windows' records (SYSTEM and SOFTWARE hives, BCD store, made
# with hivex); after each move hivex must find them naming the Windows
# partition's new place. Ends non-zero when a step or a check fails.
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
case "$build" in /*) ;; *) build="$top/$build" ;; esac
work=$(mktemp -d "${TMPDIR:-/tmp}/vantryx-demo.XXXXXX")
img="$work/demo-disk.img"
logs="$work/logs"
mkdir -p "$logs"
cli="$build/tools/vantryx-cli"
fsck_hfs="$build/engine/vantryx-fsck-hfs"

die() { echo "demo: $*" >&2; echo "Demo folder: $work" >&2; exit 1; }
[ -x "$cli" ] || die "$cli not found (make build)"

# vantryx-cli on the demo disk only, its state (the engine's settings) in
# the demo folder.
run_cli() { (cd "$work" && XDG_STATE_HOME="$work" VANTRYX_DISKS="$img" "$cli" --logs "$logs" "$@"); }

# first and last sector of GPT partition N
bounds() { sgdisk -i "$1" "$img" | awk '/^First sector/ {f=$3} /^Last sector/ {l=$3} END {print f, l}'; }
mib() { awk -v b="$1" 'BEGIN {printf "%.1f MiB", b / 1048576}'; }

checks_passed=()
check() {  # name, command...: runs the check, keeps its name when it passes
  local name=$1; shift
  if "$@" >"$work/check.out" 2>&1; then
    checks_passed+=("$name")
    echo "  ok: $name"
  else
    sed 's/^/    /' "$work/check.out"
    die "check failed: $name"
  fi
}
sgdisk_clean() { sgdisk -v "$img" | tee /dev/stderr | grep -q "No problems found"; }
# The hybrid MBR's Mac and Windows entries have the GPT's bounds.
mbr_agrees() {
  local listing; listing=$(fdisk -t dos -l -o Device,Start,End,Id "$img")
  echo "$listing"
  for n in 2 3; do
    read -r first last < <(bounds "$n")
    echo "$listing" | awk -v f="$first" -v l="$last" '$2 == f && $3 == l {found=1} $2 == "*" && $3 == f && $4 == l {found=1} END {exit !found}' ||
      { echo "no MBR entry for GPT partition $n ($first-$last)"; return 1; }
  done
}
ntfs_clean() {
  read -r first last < <(bounds 3)
  dd if="$img" of="$work/windows.part" bs=512 skip="$first" count=$(( last - first + 1 )) status=none
  ntfsfix -n "$work/windows.part"; local rc=$?
  rm -f "$work/windows.part"; return $rc
}
hfs_clean() {
  read -r first last < <(bounds 2)
  "$fsck_hfs" -n --offset $(( first * 512 )) --length $(( (last - first + 1) * 512 )) "$img"
}
windows_records() {
  /usr/bin/python3 "$top/tools/fixtures/check_windows_records.py" "$img"
}
manifest_holds() {
  /usr/bin/python3 "$top/tools/fixtures/verify_fixture.py" --fsck "$fsck_hfs" --resized "$img" "$work/manifest.sha256"
}
check_disk() {
  checks_passed=()
  check "sgdisk -v: No problems found" sgdisk_clean
  check "fdisk -t dos -l: the hybrid MBR has the GPT's bounds" mbr_agrees
  check "ntfsfix -n: the Windows volume is sound" ntfs_clean
  check "vantryx-fsck-hfs -n: the Mac volume is sound" hfs_clean
  check "verify_fixture.py: every file of the manifest, both tables and all three volumes" manifest_holds
  check "hivexget: \\MountedDevices, the device key and the BCD store name the Windows partition's new offset" windows_records
}

echo "== Demo disk: $img"
"$top/tools/fixtures/make_fixture.sh" --tool "$build/tools/fixtures/vantryx-mkfixture" \
    --fsck "$fsck_hfs" --windows-install "$img" 256M | sed 's/^/  /'
[ -f "$work/manifest.sha256" ] || die "no manifest next to the image"
sgdisk -p "$img" | sed -n '/^Number/,$p'

echo "== vantryx-cli scan"
run_cli scan | tee "$work/scan0.txt"
disk=$(awk '/^Disk [0-9]+: / && !/not offered/ {sub(":", "", $2); print $2; exit}' "$work/scan0.txt")
[ -n "$disk" ] || die "the scan offered no disk"

read -r mac_first mac_last < <(bounds 2)
read -r win_first win_last < <(bounds 3)
mac_bytes=$(( (mac_last - mac_first + 1) * 512 ))
win_bytes=$(( (win_last - win_first + 1) * 512 ))
target=$(( (mac_bytes - mac_bytes / 4) / 1048576 * 1048576 ))

echo "== vantryx-cli redistribute $disk $target (the Mac partition shrunk by a quarter)"
run_cli --no redistribute "$disk" "$target" | tee "$work/redistribute.txt"
read -r mac2_first mac2_last < <(bounds 2)
read -r win2_first win2_last < <(bounds 3)
echo "== vantryx-cli scan"
run_cli scan
echo "== Checks"
check_disk
changed1="Mac partition $(mib "$mac_bytes") -> $(mib $(( (mac2_last - mac2_first + 1) * 512 ))),"
changed1+=" Windows partition $(mib "$win_bytes") -> $(mib $(( (win2_last - win2_first + 1) * 512 )))"
changed1+=" (its start moved from sector $win_first to $win2_first, its end stayed at $win2_last)"
[ "$(( (mac2_last - mac2_first + 1) * 512 ))" -eq "$target" ] || die "the Mac partition is not $target bytes"
[ "$win2_last" -eq "$win_last" ] && [ "$win2_first" -lt "$win_first" ] || die "the Windows partition did not grow to the left"
first_checks=("${checks_passed[@]}")

echo "== vantryx-cli redistribute $disk $mac_bytes (back to the start)"
run_cli --no redistribute "$disk" "$mac_bytes"
read -r mac3_first mac3_last < <(bounds 2)
read -r win3_first win3_last < <(bounds 3)
echo "== Checks"
check_disk
[ "$mac3_last" -eq "$mac_last" ] && [ "$win3_first" -eq "$win_first" ] || die "the boundary did not come back"

echo "== Summary"
echo "Demo folder: $work (engine logs in $logs)"
echo "What changed: $changed1."
echo "Then the reverse: the Mac partition back to $(mib "$mac_bytes") (sectors $mac3_first-$mac3_last), the Windows partition back to sectors $win3_first-$win3_last."
echo "Every check passed after both moves (${#first_checks[@]} and ${#checks_passed[@]} of 6: sgdisk -v, fdisk -t dos -l, ntfsfix -n, vantryx-fsck-hfs, the manifest of every file, and hivexget on the Windows records)."
echo "Windows stays bootable: after each move its \\MountedDevices entries, its volume device key and its BCD store's device elements held the Windows partition's new offset (hivexget)."
