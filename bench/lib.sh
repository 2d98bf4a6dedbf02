# What the benchmark scripts share: the Release build they measure, medians
# and ratios taken within each round. Sourced from the top of the tree.

# Builds the targets into build-bench/ (Release); sets build and bin.
bench_build() {
  build=build-bench
  bin=$build/bin
  [[ -f $build/build.ninja ]] || cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build $build --target "$@" -j2 >/dev/null
}

# KEY's value on each line of FILE that opens with PREFIX, in round order.
pick() { # file prefix key
  grep "^$2 " "$1" | grep -o " $3=[^ ]*" | cut -d= -f2 || true
}

# The median of the numbers on standard input, one a line; "-" for none.
median() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "-"; exit }
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The median over the rounds of one value divided by the other's of the same
# round; each file holds one number a line, in round order.
round_ratio() { # numerators denominators
  paste "$1" "$2" | awk -F'\t' '$1 != "" && $2 > 0 { print $1 / $2 }' | median
}

machine_line() { # where the servers and the load run
  echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)," \
    "Linux $(uname -r); $1"
}

# Waits until something listens on 127.0.0.1:PORT; on failure prints ERRFILE.
wait_listening() { # what port errfile
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$2") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "$(basename "$0"): $1 did not start listening on $2:" >&2
  cat "$3" >&2
  return 1
}

# Stops PID with TERM, then KILL after 5 s, and reaps it.
stop_pid() { # pid
  kill -TERM "$1" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
