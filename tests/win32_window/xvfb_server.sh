# Sourced by the window tests: a private Xvfb server for one test.
# start_xvfb WORKDIR [SCREEN]: starts Xvfb on a display number it picks itself (-displayfd) and
# sets display once the server accepts connections: it writes the number then, as one line into
# a pipe that is read whole. Needs fail() from the caller; exits 77 (skip) without Xvfb.
# stop_xvfb: ends it (safe to call twice).
xvfb_pid=""
start_xvfb() {
  local work=$1 screen=${2:-1024x768x24}
  command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed"; exit 77; }
  mkfifo "$work/displayfd"
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$work/displayfd" >/dev/null 2>&1 &
  xvfb_pid=$!
  local n=""
  read -r -t 60 n <"$work/displayfd" || fail "Xvfb did not start"
  [[ "$n" =~ ^[0-9]+$ ]] || fail "Xvfb wrote '$n' as its display"
  display=":$n"
}
stop_xvfb() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  xvfb_pid=""
}
