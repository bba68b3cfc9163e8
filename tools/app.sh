#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# make app: the desktop application from the build tree against the helper
# daemon from the build tree, on a demo disk, so that nothing of the
# machine's own disks is shown or touched. Makes the demo disk (as make
# demo does) in a fresh folder, starts the helper as the service manager
# would (systemd-socket-activate holds its socket and starts it on the
# first request), then the application on that socket. When the window is
# closed the helper is stopped; the folder, with the disk and the helper's
# logs, is kept and named, to look at the disk afterwards. With DISK=path
# the application works on that image instead (a copy is not made).
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
case "$build" in /*) ;; *) build="$top/$build" ;; esac
app="$build/app/bin/vantryx-app"
helper="$build/helper/daemon/vantryx-helper"
die() { echo "app: $*" >&2; exit 1; }
[ -x "$app" ] && [ -x "$helper" ] || die "$app or $helper not found (make build)"
command -v systemd-socket-activate >/dev/null || die "systemd-socket-activate not found (make deps)"
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || die "no display (under xvfb-run, or in a desktop session)"

work=$(mktemp -d "${TMPDIR:-/tmp}/vantryx-app.XXXXXX")
img=${DISK:-$work/demo-disk.img}
if [ -z "${DISK:-}" ]; then
  echo "Making the demo disk in $work"
  "$top/tools/fixtures/make_fixture.sh" --tool "$build/tools/fixtures/vantryx-mkfixture" \
    --fsck "$build/engine/vantryx-fsck-hfs" "$img" 256M >"$work/fixture.log" 2>&1 ||
    { cat "$work/fixture.log" >&2; die "the demo disk could not be made"; }
fi
mkdir -p "$work/state" && chmod 700 "$work/state"
socket="$work/helper.sock"

systemd-socket-activate --seqpacket -l "$socket" -E "VANTRYX_DISKS=$img" \
  "$helper" --logs "$work" --state "$work/state" >"$work/helper.out" 2>&1 &
helper_pid=$!
stop_helper() {
  kill "$helper_pid" 2>/dev/null || true
  wait "$helper_pid" 2>/dev/null || true
  echo "Disk and logs: $work"
}
trap stop_helper EXIT
for _ in $(seq 200); do [ -S "$socket" ] && break; sleep 0.01; done
[ -S "$socket" ] || die "the helper's socket did not appear ($work/helper.out)"

VANTRYX_HELPER_SOCKET="$socket" "$app"
