#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Seed corpus of the BCD store fuzz target: the BCD stores of
# tools/fixtures/make_hives.py (made with hivex), in the MBR and the GPT
# form.
#   engine/boot/fuzz/bcd_seeds.sh <corpus folder>
set -euo pipefail
out=${1:?corpus folder}
here=$(cd "$(dirname "$0")" && pwd)
make_hives=$here/../../../tools/fixtures/make_hives.py
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$make_hives" "$work/mbr" --mbr 0x2C8F1A37 0x100000 0x200000 >/dev/null
python3 "$make_hives" "$work/gpt" --gpt 11111111-2222-3333-4444-555555555555 aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee >/dev/null
cp "$work/mbr/BCD" "$out/bcd-mbr"
cp "$work/gpt/BCD" "$out/bcd-gpt"
