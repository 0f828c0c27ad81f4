#!/usr/bin/env bash
# Builds and runs the whole test suite, stage by stage; installs what a stage needs first.
# Usage: scripts/check.sh [STAGE...]   (no stage: all of them, in order)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

all_stages=(gcc clang sanitize)
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=("${all_stages[@]}")

base_packages=(build-essential cmake libgtest-dev libbenchmark-dev locales)
base_packages+=(nlohmann-json3-dev libcli11-dev) # the msgframe tool, built in every stage

# A locale with a decimal comma, for the test that switches to it.
decimal_comma_locale() {
  locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$' && return
  if [ "$(id -u)" -eq 0 ]; then localedef -i de_DE -f UTF-8 de_DE.UTF-8; else
    sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8; fi
}

# build DIR [cmake options...]: configure, build and run ctest in build/DIR.
build_and_test() {
  local dir=build/$1
  shift
  cmake -S "$root" -B "$dir" -DMSGFRAME_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure
}

stage_gcc() {
  build_and_test gcc -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc
}

stage_clang() {
  scripts/setup.sh clang
  build_and_test clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
}

stage_sanitize() {
  build_and_test sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMSGFRAME_SANITIZE=address,undefined
}

scripts/setup.sh "${base_packages[@]}"
decimal_comma_locale
for stage in "${stages[@]}"; do
  if ! declare -F "stage_$stage" >/dev/null; then
    echo "check: unknown stage '$stage' (stages: ${all_stages[*]})" >&2
    exit 2
  fi
  start=$SECONDS
  echo "=== $stage"
  "stage_$stage"
  echo "=== $stage passed in $((SECONDS - start)) s"
done
