# Sourced by the benchmark scripts under bench/.
# bench_build NAME: configures (once) the Release tree build-bench and builds bench_NAME in it,
# then prints the path of the program.
set -euo pipefail

TALVENNA_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

bench_build() {
  local name=$1
  "$TALVENNA_ROOT/scripts/setup" test >&2
  local dir="$TALVENNA_ROOT/build-bench"
  if [[ ! -f "$dir/build.ninja" ]]; then
    cmake -S "$TALVENNA_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DTALVENNA_BENCH=ON -DTALVENNA_TESTS=OFF -DTALVENNA_SANITIZE=OFF >&2
  else
    cmake "$dir" -DTALVENNA_BENCH=ON >/dev/null
  fi
  cmake --build "$dir" --target "bench_$name" -j 2 >&2
  echo "$dir/bench/bench_$name"
}
