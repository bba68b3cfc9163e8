#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs one test case with a TMPDIR of its own and removes that folder
# after it, whatever the case left there. A test removes its own scratch
# folder when it ends, but the child processes of the crash tests are
# killed on purpose half way, and each such child had made its own copy of
# the fixture disks: a run of the suite left gigabytes of them in /tmp,
# until a later run found the disk full.
#
#   test_case.sh PROGRAM [ARGUMENTS...]
dir=$(mktemp -d "${TMPDIR:-/tmp}/vxcase-XXXXXX") || exit 1
# Open to all and sticky, as /tmp is: the cases that run a program as
# another user (a peer who is no administrator) make their files here too.
chmod 1777 "$dir" || exit 1
trap 'rm -rf "$dir"' EXIT
trap 'exit 143' HUP INT TERM
TMPDIR=$dir "$@"
