#!/usr/bin/env bash
# Runs parlan-load briefly against one server on loopback and checks that each
# load finishes with whole, complete results. Speed is never checked here.
#   smoke.sh PARLAN_LOAD baseline|redis|daemon [SERVER_BINARY]
set -euo pipefail
load=$1 kind=$2 server=${3:-}
work=$(mktemp -d)
pid=""
cleanup() {
  if [[ -n $pid ]]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Waits until the port accepts connections.
wait_port() {
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  cat "$work/err" >&2
  fail "$kind did not listen on $1"
}

# Runs one load; its RESULT line must hold every key=value given (see +key, ~key below).
expect() { # "load arguments" key=value...
  local args=$1
  shift
  local out
  # shellcheck disable=SC2086
  out=$(timeout 60 "$load" $args --port "$port") || fail "parlan-load $args: exit $?"
  echo "$out"
  local line
  line=$(grep '^RESULT ' <<<"$out") || fail "no RESULT line from $args"
  for want in "$@"; do
    if [[ $want == [+~]* ]]; then
      # +key: above zero; ~key: measured (the tool writes -1 when it could not)
      value=$(grep -o " ${want:1}=[^ ]*" <<<"$line" | cut -d= -f2)
      awk -v v="$value" -v strict="${want:0:1}" \
        'BEGIN { exit !(v != "" && (strict == "+" ? v + 0 > 0 : v + 0 >= 0)) }' ||
        fail "$args: ${want:1}=$value"
    else
      [[ " $line " == *" $want "* ]] || fail "$args: wanted $want"
    fi
  done
}

port=$("$load" free-port)
case $kind in
  baseline)
    "$server" --port "$port" 2>"$work/err" &
    pid=$!
    wait_port "$port"
    expect "fanout -R 20 -S 3 -B 48 --seconds 0.5 --warmup 0.1 --settle-ms 50 --timeout 20 --server-pid $pid --server-cpu 0" \
      missing=0 out_of_order=0 skipped_bytes=0 receivers=20 bytes=48 +msgs_per_s +p99_us \
      ~core_ns_per_copy ~proc_ns_per_copy
    expect "idle -N 50 --server-pid $pid --settle-ms 50 --timeout 20" connections=50 bytes_received=0 \
      +rss_after_kib
    ;;
  redis)
    redis-server --port "$port" --save '' --appendonly no --bind 127.0.0.1 --daemonize no \
      >"$work/err" 2>&1 &
    pid=$!
    wait_port "$port"
    expect "fanout --redis -R 20 -S 2 --seconds 0.5 --warmup 0.1 --settle-ms 50 --timeout 20" \
      protocol=redis missing=0 out_of_order=0 short_fanouts=0 +msgs_per_s
    ;;
  daemon)
    "$server" --port "$port" --no-history >/dev/null 2>"$work/err" &
    pid=$!
    wait_port "$port"
    # Join, then a third leave: every client left holds every present name once.
    expect "join -N 12 --settle-ms 100 --timeout 30" \
      scenario=join clients=12 exact=12 expected=12 scenario=leave exact=8 expected=8 closed=0 \
      quiet=1 +bytes
    pacing="--pending 4 --wait-greeting"
    expect "fanout -R 20 -S 2 --seconds 0.5 --warmup 0.1 --settle-ms 100 --timeout 30 $pacing" \
      missing=0 out_of_order=0 +msgs_per_s
    expect "fanout -R 20 -S 2 --seconds 0.5 --warmup 0.1 --settle-ms 100 --timeout 30 --quickack" \
      missing=0 out_of_order=0 +msgs_per_s
    ;;
  *) fail "unknown server kind $kind" ;;
esac

# Bad options are refused with the usage text, not run.
if "$load" fanout -R 5 >/dev/null 2>&1; then fail "fanout without --port ran"; fi
if "$load" join --port "$port" -N abc >/dev/null 2>&1; then fail "join -N abc ran"; fi
if "$load" idle --port "$port" --bogus 1 >/dev/null 2>&1; then fail "idle --bogus ran"; fi
echo "ok: $kind"
