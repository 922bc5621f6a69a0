#!/usr/bin/env bash
# The window tests' own server: two started at once get two displays, and a client that
# connects right after the last one has left is served, however often that happens (a server
# that resets between clients refuses some of them).
# usage: own_xvfb_test.sh XWINCHECK
set -u
xwincheck=$1
command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null' EXIT
source "$(dirname "$0")/own_xvfb.sh"

start_own_xvfb 320x240x24 || fail "could not start the first server"
pids+=("$xvfb_pid")
first=$DISPLAY
start_own_xvfb 320x240x24 || fail "could not start the second server"
pids+=("$xvfb_pid")
second=$DISPLAY
[ "$first" != "$second" ] || fail "both servers on $first"
echo "ok: two servers on $first and $second"

result=$(DISPLAY=$first "$xwincheck" reconnect 2000 2>/dev/null) || fail "xwincheck reconnect"
[ "$result" = "refused 0 of 2000" ] || fail "$result by $first"
echo "ok: $result"
echo "PASS"
