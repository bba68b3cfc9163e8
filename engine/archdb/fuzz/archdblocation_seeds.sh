#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Seed corpus of the archive database location target: the locations the
# engine writes and the suite's tests give (the default search, host
# folders, the hidden backup partition, file-system locators by disk GUID,
# MBR identifier, start sector, primary and logical number), each with
# the database's file name, and locators with broken numbers.
#   engine/archdb/fuzz/archdblocation_seeds.sh <corpus folder>
set -euo pipefail
out=${1:?corpus folder}
mkdir -p "$out"
i=0
seed() { printf '%s\n%s' "$1" "$2" > "$out/location-$i"; i=$((i + 1)); }
seed 'search://archive_db' 'archive.dir'
seed 'file:///var/lib/vantryx/archive_db' 'archive.dir'
seed 'file://./archive_db/' 'archive.dir'
seed 'file://../archive_db' 'arcdir'
seed 'FILE://C:\Backups\archive_db' 'archive.dir'
seed 'bk://archive_db' 'arcdir'
seed 'bk://' 'arcdir'
seed 'omvl://hard0/diskguid305419896.2596069104.19088743.2309737967/partstart2048/archive_db' 'archive.dir'
seed 'omvl://hard1/diskmbrid305419896/primary2/Backups\archive_db\' 'archive.dir'
seed 'omvl://hard2/logical5/' 'archive.dir'
seed 'omvl://hard0/partstart18446744073709551615/x' 'archive.dir'
seed 'omvl://hard99999999999/diskguid1.2.3/primary/' 'archive.dir'
seed 'omvl://hard0/diskmbrid-1/logicalx/a' ''
