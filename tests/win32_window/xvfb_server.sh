# Sourced by the report-window and edge tests, on top of own_xvfb.sh (the one way every window
# test gets a server of its own):
# start_xvfb WORKDIR [SCREEN]: starts the server and sets display, leaving DISPLAY as it was.
# Needs fail() from the caller; exits 77 (skip) without Xvfb.
# stop_xvfb: ends it (safe to call twice).
source "$(dirname "${BASH_SOURCE[0]}")/own_xvfb.sh"
xvfb_pid=""
start_xvfb() {
  local screen=${2:-1024x768x24}
  command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed"; exit 77; }
  local had_display=${DISPLAY+set} saved_display=${DISPLAY-}
  start_own_xvfb "$screen" || fail "Xvfb did not start"
  display=$DISPLAY
  if [ -n "$had_display" ]; then export DISPLAY=$saved_display; else unset DISPLAY; fi
}
stop_xvfb() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  xvfb_pid=""
}
