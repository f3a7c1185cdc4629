# Sourced by the window scripts: a private X server and finding the window on it.

# start_xvfb WORK: starts Xvfb on a free display (it writes the number to descriptor 3
# once ready; a number made up from the pid could meet another test's server) and
# exports DISPLAY; -noreset keeps it from resetting, and refusing connections meanwhile,
# when a client leaves. Sets xvfb_pid; returns 1 when the server does not answer.
start_xvfb() {
  Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$1/display" >"$1/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$1/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n 1 "$1/display")"
  for _ in $(seq 100); do xdotool getmouselocation >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

# find_window REGEX: prints the id of a shown window whose title matches, waiting up to 30 s.
find_window() {
  for _ in $(seq 600); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.05
  done
  return 1
}
