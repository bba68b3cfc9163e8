#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Seed corpus of the text parsers' target: the first two bytes choose the
# base and width of the number read, the rest is a path and a base path
# separated by a NUL, as configuration writers pass them.
#   engine/VM/fuzz/vmtext_seeds.sh <corpus folder>
set -euo pipefail
out=${1:?corpus folder}
mkdir -p "$out"
printf '\x0a\x0818446744073709551615\0/a/b/m.vmx' >"$out/decimal"
printf '\x10\x04ffff.vhd\0C:\\vm\\sub\\m.vmc' >"$out/hex"
printf '\x08\x02../../disk.vhd\0/a/b/c/m.vmx' >"$out/relative"
printf '\x0a\x01caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\0\\\\srv\\share\\m.vmx' >"$out/unicode"
