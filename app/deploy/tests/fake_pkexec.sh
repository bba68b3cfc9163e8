#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Stands in for pkexec under a test root ($VANTRYX_ROOT): records its call
# in the root's pkexec.calls, then runs the program as root (the test is
# root), or ends as pkexec does when the user dismisses the dialog
# ($FAKE_PKEXEC_STATUS=126).
echo "$*" >> "${VANTRYX_ROOT:?}/pkexec.calls"
[ -n "${FAKE_PKEXEC_STATUS:-}" ] && exit "$FAKE_PKEXEC_STATUS"
exec "$@"
