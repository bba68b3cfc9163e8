#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Stands in for a test whose outside tool is not installed: skipped (exit
# 77, the tests' SKIP_RETURN_CODE) on a developer's machine, failed under
# CI (CI=true), where make deps installs every tool the tests use.
#
#   missing_tool.sh TOOL
echo "$1 is not installed (make deps installs it)"
case "${CI:-}" in
  true|1) exit 1 ;;
esac
exit 77
