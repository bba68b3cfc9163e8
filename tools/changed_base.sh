#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Prints the commit that the style checks (check_format.sh, check_tidy.py)
# compare the tree with: $VX_BASE when set; else where the branch left main
# (origin/main in a fresh clone); on main itself, the commit before HEAD.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -n ${VX_BASE:-} ]]; then
  git rev-parse --verify -q "$VX_BASE^{commit}" || {
    echo "changed_base: VX_BASE=$VX_BASE is no commit" >&2
    exit 2
  }
  exit 0
fi
head=$(git rev-parse HEAD)
for main in main origin/main; do
  if found=$(git merge-base HEAD "$main" 2>/dev/null) && [[ $found != "$head" ]]; then
    echo "$found"
    exit 0
  fi
done
git rev-parse --verify -q HEAD~1 || echo "$head"
