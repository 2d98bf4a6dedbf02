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
