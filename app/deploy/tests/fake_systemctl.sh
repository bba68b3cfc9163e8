#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Stands in for systemctl under a test root ($VANTRYX_ROOT): records every
# call in the root's systemctl.calls and does what the service manager
# would for the installer's calls. "enable --now X.socket" listens where
# the socket unit says (under the root) and starts the service's program
# on the first connection, with the root and the disks in its environment;
# "disable --now" stops what was started. The pids go to run/*.pid.
set -u
root=${VANTRYX_ROOT:?}
echo "$*" >> "$root/systemctl.calls"
units=$root/etc/systemd/system
case "${1:-}" in
  daemon-reload) exit 0 ;;
  disable)
    shift 2
    for unit in "$@"; do
      pidfile=$root/run/${unit%.*}.pid
      [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null
      rm -f "$pidfile"
    done
    exit 0 ;;
  enable)
    unit=$3
    base=${unit%.socket}
    listen=$(sed -n 's/^ListenSequentialPacket=//p' "$units/$unit") || exit 1
    program=$(sed -n 's/^ExecStart=//p' "$units/$base.service") || exit 1
    [ -n "$listen" ] && [ -x "$root$program" ] || exit 1
    rm -f "$root$listen"
    out=$root/$base.out
    listens() { n=$(grep -c "^Listening on " "$out" 2>/dev/null); echo "${n:-0}"; }
    before=$(listens)
    systemd-socket-activate --seqpacket -l "$root$listen" -E "VANTRYX_ROOT=$root" \
      -E "VANTRYX_DISKS=${VANTRYX_DISKS-}" "$root$program" </dev/null >>"$out" 2>&1 &
    echo $! > "$root/run/$base.pid"
    i=0
    # Bound is not yet listening: a client in between would be refused.
    listening() { [ "$(listens)" -gt "$before" ]; }
    while ! listening && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
    listening ;;
  *) exit 1 ;;
esac
