#!/usr/bin/env bash
# The window program as a person uses it: under Xvfb with a window manager,
# press Start, let two clients chat, look at both views, kick one from the
# user list's menu, close the window.
#   window_e2e.sh <parlan-server> <directory for the screenshots>
set -uo pipefail
server=$1
shots=$2

if ! command -v Xvfb >/dev/null; then
  echo "window e2e: Xvfb is not installed, skipped"
  exit 77
fi
for tool in xdotool import identify openbox xprop; do
  command -v "$tool" >/dev/null || { echo "window e2e: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "window e2e: $*" >&2
  if [[ -n "${DISPLAY:-}" ]]; then
    import -window root "$shots/window-e2e-failure.png" 2>/dev/null &&
      echo "window e2e: screen at the failure in $shots/window-e2e-failure.png" >&2
    xwininfo -root -tree 2>&1 | grep -iE "tobel|openbox" | sed 's/^/window e2e: /' >&2
    [[ -n "${wid:-}" ]] && xprop -id "$wid" WM_STATE _NET_WM_STATE 2>&1 | sed 's/^/window e2e: /' >&2
  fi
  if [[ -n "${server_pid:-}" ]] && ! kill -0 "$server_pid" 2>/dev/null; then
    wait "$server_pid"
    echo "window e2e: parlan-server had ended with status $?" >&2
  fi
  if [[ -n "${openbox_pid:-}" ]] && ! kill -0 "$openbox_pid" 2>/dev/null; then
    echo "window e2e: openbox had ended" >&2
  fi
  [[ -s "$work/openbox.log" ]] && sed 's/^/openbox: /' "$work/openbox.log" >&2
  [[ -s "$work/server.log" ]] && sed 's/^/parlan-server: /' "$work/server.log" >&2
  exit 1
}

# Runs a check every 0.1 s for up to 15 s.
wait_until() {
  for _ in $(seq 150); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
has() { grep -qF -- "$2" "$1" 2>/dev/null; }
count() { grep -oF -- "$2" "$1" 2>/dev/null | wc -l; }
more() { (($(count "$1" "$2") > $3)); }
ends_with() { [[ $(tail -c ${#2} "$1" 2>/dev/null) == "$2" ]]; }
# Read from the kernel's socket table: a probing connection would be a client
# that vanishes with its poll unread, which the server rightly reports.
# socket_on PORT [STATE]: a local socket on PORT in that state (hex), or in any.
socket_on() {
  local state=${2:-..}
  grep -qiE "^ *[0-9]+: [0-9A-F]+:$(printf '%04X' "$1") [0-9A-F]+:[0-9A-F]{4} $state " \
    /proc/net/tcp /proc/net/tcp6
}
listening() { socket_on "$port" 0A; }
# Any state counts when choosing: the other tests' client ends take ephemeral
# ports, and one of those makes the server's bind fail.
port_used() { socket_on "$1"; }

# Below the ephemeral range, so no client end elsewhere can take it meanwhile.
read -r ephemeral_low _ </proc/sys/net/ipv4/ip_local_port_range
pool_low=10000 pool_high=$((ephemeral_low - 1))
((pool_high - pool_low >= 1000)) || { pool_low=20000 pool_high=49999; }
port=0
for _ in $(seq 100); do
  candidate=$((pool_low + RANDOM % (pool_high - pool_low + 1)))
  if ! port_used "$candidate"; then port=$candidate; break; fi
done
[[ $port -ne 0 ]] || fail "no free port found"

cp "$server" "$work/parlan-server"
printf '[Set]\r\nPort=%d\r\n' "$port" >"$work/set.ini"

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
wait_until test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
openbox_pid=$!
pids+=($openbox_pid)
# The client list is among the last things openbox sets up; a window mapped
# before that can be missed.
wm_ready() { xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -q '^_NET_CLIENT_LIST('; }
wait_until wm_ready || fail "openbox did not start"

(cd "$work" && exec ./parlan-server) >"$work/server.log" 2>&1 &
server_pid=$!
wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^Tobel Parlan 1.0 - Server$' | head -n1)
[[ -n "$wid" ]] || fail "the window did not appear"
eval "$(xdotool getwindowgeometry --shell "$wid")"
menu_height=$((HEIGHT - 434))
[[ $WIDTH -eq 688 && $menu_height -gt 0 ]] || fail "window is ${WIDTH}x${HEIGHT}"

# Buttons are 23 x 22 at y = 2 of the client area, below the menu bar.
click_button() {
  xdotool mousemove --window "$wid" $(($1 + 11)) $((menu_height + 13)) click 1
}
port_used "$port" && fail "port $port is taken before Start"
click_button 0
wait_until listening || fail "Start did not open port $port"

exec {alice}<>"/dev/tcp/127.0.0.1/$port"
cat <&"$alice" >"$work/alice.out" &
alice_reader=$!
wait_until has "$work/alice.out" "#N" || fail "alice got no poll"
exec {bob}<>"/dev/tcp/127.0.0.1/$port"
cat <&"$bob" >"$work/bob.out" &
bob_reader=$!
wait_until has "$work/bob.out" "#N" || fail "bob got no poll"
wait_until has "$work/alice.out" "#N#N" || fail "alice missed bob's poll"

printf '#Nbob' >&"$bob"
printf '#Nalice' >&"$alice"
for who in alice bob; do
  wait_until has "$work/$who.out" "#Ualice;bob;" || fail "$who has no full user list"
done
printf '#Mhello from alice' >&"$alice"
wait_until has "$work/bob.out" "#Mhello from alice" || fail "bob missed alice's text"
printf '#Mhi from bob' >&"$bob"
wait_until has "$work/alice.out" "#Mhi from bob" || fail "alice missed bob's text"

shoot() {
  sleep 0.5
  import -window root "$shots/$1" || fail "no screenshot"
  size=$(identify -format '%wx%h' "$shots/$1")
  [[ $size == 1024x768 ]] || fail "$1 is $size"
}
shoot window-e2e-users.png
click_button 85
shoot window-e2e-log.png

# A right click on bob's row (the second, 16 pixels each, the list at y = 57
# of the client area) opens the menu; its first item closes bob's connection.
click_button 62
polls=$(count "$work/alice.out" "#N")
xdotool mousemove --window "$wid" 60 $((menu_height + 57 + 16 + 8)) click 3
shoot window-e2e-menu.png
xdotool key --clearmodifiers Down Return
wait_until bash -c "! kill -0 $bob_reader 2>/dev/null" || fail "the menu did not close bob's connection"
wait_until more "$work/alice.out" "#N" "$polls" || fail "alice was not polled after bob was kicked"
printf '#Nalice' >&"$alice"
alone() { has "$1" "#Ualice;#" || ends_with "$1" "#Ualice;"; }
wait_until alone "$work/alice.out" || fail "alice is not listed alone"

# The size is fixed: a request for another one leaves the window as it was.
xdotool windowsize "$wid" 900 700
sleep 0.5
[[ $(xdotool getwindowgeometry --shell "$wid" | grep -E '^(WIDTH|HEIGHT)=' | tr '\n' ' ') == \
  "WIDTH=688 HEIGHT=$HEIGHT " ]] || fail "the window was resized"

# Closing the window stops the server: both clients see the end, nothing more.
before=$(cat "$work/alice.out" "$work/bob.out" | wc -c)
xdotool windowactivate --sync "$wid" key --clearmodifiers alt+F4
for _ in $(seq 150); do
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$server_pid" 2>/dev/null && fail "the program did not end when its window closed"
wait "$server_pid"
status=$?
[[ $status -eq 0 ]] || fail "exit code $status"
wait_until bash -c "! kill -0 $alice_reader 2>/dev/null && ! kill -0 $bob_reader 2>/dev/null" ||
  fail "a client connection stayed open"
after=$(cat "$work/alice.out" "$work/bob.out" | wc -c)
[[ $before -eq $after ]] || fail "clients received $((after - before)) bytes at close"
echo "window e2e: relayed names and texts, screenshots in $shots, exit code 0"
