#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Seed corpus of the cyclic-backup template target: templates as a user
# keeps them beside a script (markers, two options sections in both
# cases, CR LF and LF line ends, a shutdown exit).
#   engine/scripttext/fuzz/cyclictemplate_seeds.sh <corpus folder>
set -euo pipefail
out=${1:?corpus folder}
mkdir -p "$out"
printf '%s\r\n' '// cyclic' 'mode = PARAMETER(workmode)' 'disk = PARAMETER(dsk) // d' \
  'part = PARAMETER(partn)' 'count = PARAMETER(count)' 'size = PARAMETER(size)' \
  'folder = STRINGPARAMETER(dir)' 'img = "$(folder)/a.tib"' '	options' '	cmp = 1' \
  '	priority low' '	base_pwd = "x"' 'store' 'OPTIONS' '	EXTRA' 'STORE' \
  'EXIT(value(v_ExitCode))' >"$out/crlf.qsl"
printf '%s\n' 'options' '	cmpx = 2' '	keep = "v"' 'store' 'restore' >"$out/lf.qsl"
