#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Seed corpus of the statement target: for each action with a statement
# writer, a block of the length its handler stores, zero but for the
# identifiers (a disk or a partition at the offsets the statement reads)
# and the counts that make a list of one. The first byte picks the action
# (its place in the target's table), the second the request's flags.
#   engine/scriptgen/fuzz/statement_seeds.sh <corpus folder>
set -euo pipefail
out=${1:?corpus folder}
mkdir -p "$out"

put() {  # file offset byte...
  local file=$1 at=$2
  shift 2
  for b in "$@"; do
    printf "\\x$b" | dd of="$file" bs=1 seek="$at" conv=notrunc status=none
    at=$((at + 1))
  done
}

# seed index length [offset:type ...] [offset=byte ...]
seed() {
  local index=$1 length=$2 file
  file=$out/seed-$(printf '%02d' "$index")
  shift 2
  head -c $((length + 2)) /dev/zero >"$file"
  put "$file" 0 "$(printf '%02x' "$index")" 05
  for field in "$@"; do
    case $field in
      *:*) put "$file" $((${field%%:*} + 2)) "0${field##*:}" ;;  # object type word
      *=*) put "$file" $((${field%%=*} + 2)) "${field##*=}" ;;
    esac
  done
}

seed 0 8620 8:5 172:5 344=01
seed 1 168 12:5
seed 2 168 12:5
seed 3 166 8:5 164=01
seed 4 345 8:5 172:5 336=3f
seed 5 168 12:5
seed 6 168 12:5
seed 7 6155 12:5 176:5 5919=01 5931:6
seed 8 8620 8:5 172:5
seed 9 345 8:5 172:5
seed 10 168 0=01 12:5
seed 11 2589 12:6
seed 12 2589 12:6
seed 13 2589 12:6 1156=06
seed 14 4337 8:6
seed 15 8620 8:6 172:6 344=01
seed 16 349 22:6
seed 17 2589 12:6
seed 18 2589 12:6
seed 19 2589 12:6 1186=04
seed 20 180 16:6
seed 21 2589 12:6
seed 22 168 12:5
seed 23 2589 12:6 1451=07
seed 24 186 8:6
seed 25 2007 8:6
seed 26 203 8:6 178=01
seed 27 820 40:5 196:6
seed 28 337 12:6 176:6
seed 29 172 16:5
seed 30 222 8:6 172=44
seed 31 168 8:6
seed 32 168 12:5
seed 33 168 8:5
seed 34 168 12:5
seed 35 1399 8:6
seed 36 1399 8:5 1357=ff
seed 37 188 28:6
seed 38 6455 8:6 188=18 5909=01
seed 39 6310 8:6 168=04
seed 40 172 0:6 164=ff
seed 41 189 8:6 172=04
seed 42 2589 12:6
seed 43 184 8:5 164=01 176=08
seed 44 168 0:6 164=03
seed 45 168 12:5
seed 46 168 12:5
seed 47 210 8:5 170=01
seed 48 204 8:6 188=10
seed 49 3891 8:6 164=03
