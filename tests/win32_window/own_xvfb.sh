# Sourced by the window tests: start_own_xvfb SCREEN starts an Xvfb server that belongs to this
# test alone and exports DISPLAY for it; its process id is in xvfb_pid.
#
# The server picks its own display number (-displayfd) and writes it only once it accepts
# connections, so tests running side by side, in this tree or in another, never meet on one
# number, and nobody connects before it listens. -noreset keeps it from starting a new server
# generation whenever its last client leaves: a client that connects during that reset (the
# program right after xdotool or xdpyinfo has gone, or SDL reopening its display) is refused.
start_own_xvfb() {
  local screen=$1
  local dfile
  dfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$dfile" >/dev/null 2>&1 &
  xvfb_pid=$!
  local n=""
  for _ in $(seq 600); do
    # A line is complete only with its newline: read fails on a number still being written.
    if IFS= read -r n <"$dfile" && [ -n "$n" ]; then break; fi
    n=""
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  rm -f "$dfile"
  [ -n "$n" ] || return 1
  export DISPLAY=":$n"
}
