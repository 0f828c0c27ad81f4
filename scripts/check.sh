#!/usr/bin/env bash
# Builds and runs the whole test suite, stage by stage; installs what a stage needs first.
# Usage: scripts/check.sh [STAGE...]   (no stage: all of them, in order)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

all_stages=(gcc bench clang sanitize fuzz tsan valgrind m32 mingw32 mingw64 install bindings deb python)
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=("${all_stages[@]}")

base_packages=(build-essential cmake libgtest-dev libbenchmark-dev locales)
base_packages+=(libsimdjson-dev libcli11-dev) # the msgframe tool, built in every stage
base_packages+=(scdoc groff-base)             # the manual pages, built and checked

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
  if [ -d "$dir/wineprefix" ]; then wine_ctest "$dir"; return; fi
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure
}

# wine_ctest DIR: the tests of a Windows build under wine, with the prefix's server started first
# and kept for the whole run (wineserver -p60: it also ends by itself a minute after a run that
# was stopped). Left to itself the server exits when no test has run for a moment, and a test
# that starts while it is going fails with "recvmsg: Connection reset by peer" (seen on two
# cores). wine's own services start with the first program and live as long as the server:
# wineboot starts them here, away from ctest's pipes, which they would otherwise hold open.
# A test that fails is run again, up to three times in all: wine 8 itself sometimes dies of
# SIGSEGV as a test program exits after passing (about one test in 250 on two busy cores; the
# core shows wine's own set-up of a thread it is killing: GoogleTest's watcher thread, which
# GoogleTest starts on Windows when a thread first uses its thread-local state, a SCOPED_TRACE or
# a failed assertion, so that a short test is the likeliest). A test that fails on its own merits
# fails every time, and every test also runs natively in the other stages.
wine_ctest() {
  local dir=$1 server wine rc=0
  server=$(sed -n 's/^MSGFRAME_WINESERVER:FILEPATH=//p' "$dir/CMakeCache.txt")
  [ -x "$server" ] || server=/usr/lib/wine/wineserver
  wine=$(sed -n 's/^MSGFRAME_WINE:FILEPATH=//p' "$dir/CMakeCache.txt")
  WINEPREFIX="$root/$dir/wineprefix" "$server" -p60 </dev/null >/dev/null 2>&1
  WINEPREFIX="$root/$dir/wineprefix" WINEDEBUG=-all "$wine" wineboot </dev/null >/dev/null 2>&1 ||
    true
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --repeat until-pass:3 || rc=$?
  WINEPREFIX="$root/$dir/wineprefix" "$server" -k || true
  return "$rc"
}

stage_gcc() {
  build_and_test gcc -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc
}

# The benchmarks keep building and running: one short pass over every benchmark, no timing judged.
stage_bench() {
  if [ -f build/gcc/CMakeCache.txt ]; then cmake --build build/gcc -j "$jobs"; else stage_gcc; fi
  build/gcc/bench/msgframe_bench --benchmark_min_time=0.001 >/dev/null
  build/gcc/bench/msgframe_instructions PackN w5 246 >/dev/null
}

stage_clang() {
  scripts/setup.sh clang
  build_and_test clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
}

stage_sanitize() {
  build_and_test sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMSGFRAME_SANITIZE=address,undefined
}

fuzz_targets=(unpackn unpack pack roundtrip json_records json_records_damage json_batches unpack_json quiet
  frames)

# fuzz_target NAME SECONDS: runs one fuzz target from its seeds and what earlier runs kept;
# a crash, leak, time-out or broken invariant fails it and leaves the input in its folder.
fuzz_target() {
  local name=$1 seconds=$2 out=build/fuzz/runs/$1
  mkdir -p "$out/corpus"
  if build/fuzz/fuzz/fuzz_"$name" -max_total_time="$seconds" -max_len=6144 -timeout=10 \
    -artifact_prefix="$out/" "$out/corpus" "fuzz/corpus/$name" >"$out/log" 2>&1; then
    echo "fuzz $name: clean, $(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$out/log") executions in $seconds s"
  else
    tail -n 60 "$out/log"
    echo "fuzz $name: FINDING, the input is kept in $out/" >&2
    return 1
  fi
}

# The fuzz targets under ASan and UBSan, MSGFRAME_FUZZ_SECONDS each (default 60), as many at
# once as there are cores.
stage_fuzz() {
  scripts/setup.sh clang libclang-rt-14-dev
  cmake -S "$root" -B build/fuzz -DMSGFRAME_WERROR=ON -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_COMPILER=clang -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMSGFRAME_BUILD_TESTS=OFF \
    -DMSGFRAME_SANITIZE=address,undefined -DMSGFRAME_BUILD_FUZZERS=ON >/dev/null
  cmake --build build/fuzz -j "$jobs" --target fuzzers
  local seconds=${MSGFRAME_FUZZ_SECONDS:-60} running=() failed=0
  for name in "${fuzz_targets[@]}"; do
    fuzz_target "$name" "$seconds" &
    running+=($!)
    if [ ${#running[@]} -ge "$jobs" ]; then
      wait "${running[0]}" || failed=1
      running=("${running[@]:1}")
    fi
  done
  for pid in "${running[@]}"; do wait "$pid" || failed=1; done
  return $failed
}

# The api tests, the concurrency test among them, under ThreadSanitizer, and the tool's tests of
# its jobs (every -j against one, damaged input through the workers and the splitter, read errors
# at each -j, output while the input is still coming), which run the tool built with it: a race
# the tool's threads run into makes it exit with another status and fails the test. The internal
# tests run on one thread and would only add build time.
tsan_tool_tests='Jobs.*:Archive.DamagedLinesCostOnlyThemselves:ReadErrors.*:Streaming.*'
stage_tsan() {
  local dir=build/tsan
  cmake -S "$root" -B "$dir" -DMSGFRAME_WERROR=ON -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMSGFRAME_SANITIZE=thread >/dev/null
  cmake --build "$dir" -j "$jobs" --target api_tests tool_tests
  "$dir/tests/api_tests" --gtest_brief=1
  "$dir/tools/msgframe/tests/tool_tests" --gtest_brief=1 --gtest_filter="$tsan_tool_tests"
}

# The unit tests of the gcc stage's build (made here when that stage has not run) under
# valgrind's memcheck: a second opinion on the uninstrumented code.
stage_valgrind() {
  scripts/setup.sh valgrind
  if [ -f build/gcc/CMakeCache.txt ]; then cmake --build build/gcc -j "$jobs"; else stage_gcc; fi
  for tests in api_tests internal_tests; do
    valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect -q \
      build/gcc/tests/"$tests" --gtest_brief=1
  done
}

# The 32-bit and Windows builds: the library and its tests, none of the optional parts.
library_only=(--no-warn-unused-cli -DMSGFRAME_BUILD_TOOLS=OFF -DMSGFRAME_BUILD_BENCHMARKS=OFF
  -DMSGFRAME_BUILD_FUZZERS=OFF)
toolchains=$root/cmake/toolchains

# configure_defaults DIR TOOLCHAIN: configuring with the default options succeeds for the target
# too, the parts it lacks packages for left out with a status line (shown here).
configure_defaults() {
  local dir=build/$1-defaults
  mkdir -p "$dir"
  cmake -S "$root" -B "$dir" --toolchain "$2" >"$dir/configure.log"
  grep 'left out' "$dir/configure.log" || true
}

stage_m32() {
  scripts/setup.sh g++-multilib
  build_and_test m32 --toolchain "$toolchains/linux-i686.cmake" "${library_only[@]}"
  configure_defaults m32 "$toolchains/linux-i686.cmake"
}

# LLVM's tools make msgframe.lib (llvm-dlltool) and build the MSVC-style hosts that link it
# (clang-cl, lld-link, llvm-lib, llvm-mt); mono's mcs compiles the C# binding's assembly.
msvc_packages=(llvm lld clang-tools-14 mono-mcs mono-runtime)
# The C# and Pascal compilers, for the bindings and the README's hosts in those languages.
binding_packages=(mono-mcs mono-runtime fp-compiler fp-units-rtl)

# Every test runs against the DLL under wine; the prefix is made at configure time.
stage_mingw32() {
  scripts/setup.sh g++-mingw-w64-i686-posix wine32:i386 pkgconf "${msvc_packages[@]}"
  build_and_test mingw32 --toolchain "$toolchains/mingw-i686.cmake" "${library_only[@]}"
  build_and_test mingw32-stdcall --toolchain "$toolchains/mingw-i686.cmake" \
    -DMSGFRAME_STDCALL=ON "${library_only[@]}"
  configure_defaults mingw32 "$toolchains/mingw-i686.cmake"
}

stage_mingw64() {
  scripts/setup.sh g++-mingw-w64-x86-64-posix wine64 pkgconf "${msvc_packages[@]}"
  build_and_test mingw64 --toolchain "$toolchains/mingw-x86_64.cmake" "${library_only[@]}"
  configure_defaults mingw64 "$toolchains/mingw-x86_64.cmake"
}

# cmake --install into a prefix, checked by building and running a C consumer against it, and the
# README's C# and Pascal hosts.
stage_install() {
  scripts/setup.sh pkgconf "${binding_packages[@]}"
  local dir=build/install
  cmake -S "$root" -B "$dir" -DMSGFRAME_WERROR=ON -DMSGFRAME_BUILD_TESTS=OFF \
    "${library_only[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  rm -rf "$dir/stage"
  cmake --install "$dir" --prefix "$root/$dir/stage" >/dev/null
  tests/install/check_install.sh "$dir/stage" "$dir/consumer-stage"
}

# The C# and Pascal bindings under Debian's mono and fpc, against the Linux library found under its
# SONAME alone (tests/bindings): their layout checks and every definition packed and read back as
# the C exports do it.
stage_bindings() {
  scripts/setup.sh "${binding_packages[@]}"
  local dir=build/bindings
  cmake -S "$root" -B "$dir" -DMSGFRAME_WERROR=ON "${library_only[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs" --target bindings
  ctest --test-dir "$dir" -R '^bindings_' --output-on-failure
}

deb_names=(libmsgframe1 libmsgframe-dev msgframe)

# The Debian packages, built as Debian builds (the flags of dpkg-buildflags, hardening and
# bindnow included, and /usr): lintian finds no error or warning, the symbols file lists exactly
# the library's exports, the packages hold every file `cmake --install` writes, and a C consumer
# builds against them, unpacked and then installed; after installing, man finds the pages.
stage_deb() {
  scripts/setup.sh pkgconf dpkg-dev lintian man-db file "${binding_packages[@]}"
  local dir=build/deb
  local -a flags
  # CMake reads no CPPFLAGS, so the preprocessor's flags (_FORTIFY_SOURCE) go with the compilers'.
  eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
  flags=("-DCMAKE_C_FLAGS=$CFLAGS $CPPFLAGS" "-DCMAKE_CXX_FLAGS=$CXXFLAGS $CPPFLAGS"
    "-DCMAKE_EXE_LINKER_FLAGS=$LDFLAGS" "-DCMAKE_SHARED_LINKER_FLAGS=$LDFLAGS")
  unset CFLAGS CPPFLAGS CXXFLAGS LDFLAGS
  cmake -S "$root" -B "$dir" -DMSGFRAME_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr \
    -DMSGFRAME_BUILD_TESTS=OFF -DMSGFRAME_BUILD_BENCHMARKS=OFF "${flags[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  rm -rf "$dir/packages" "$dir/unpacked" "$dir/installed"
  cpack --config "$dir/CPackConfig.cmake" >/dev/null
  local version debs=()
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
  for name in "${deb_names[@]}"; do debs+=("$root/$dir/packages/${name}_${version}_$(dpkg --print-architecture).deb"); done
  lintian --fail-on error,warning "${debs[@]}"

  mkdir -p "$dir/unpacked/symbols/debian"
  dpkg-deb -x "${debs[0]}" "$dir/unpacked/symbols/package"
  : >"$dir/unpacked/symbols/debian/control"
  (cd "$dir/unpacked/symbols" && dpkg-gensymbols -c4 -q -v"$version" -p"${deb_names[0]}" \
    -Ppackage -I"$root/$dir/debian/symbols" -O/dev/null)

  DESTDIR=$root/$dir/installed cmake --install "$dir" >/dev/null
  for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$dir/unpacked/root"; done
  if ! diff <(cd "$dir/installed" && find . ! -type d | sort) \
    <(cd "$dir/unpacked/root" && find . ! -type d | sort); then
    echo "deb: the packages (>) do not hold what cmake --install writes (<)" >&2
    return 1
  fi
  tests/install/check_install.sh "$dir/unpacked/root/usr" "$dir/consumer-unpacked"

  # Installed for real, then removed again unless they were there before.
  local had=0 status
  dpkg-query -W -f='${Status}\n' "${deb_names[@]}" 2>/dev/null | grep -q ' installed$' && had=1
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --reinstall "${debs[@]}" >/dev/null
  # The checks run in a subshell that stops at the first failure; the packages go either way.
  set +e
  (
    set -e
    tests/install/check_install.sh /usr "$dir/consumer-installed"
    # Minimal images tell dpkg to drop manual pages; the packages still hold them (see above).
    if grep -qs '^path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
      echo "deb: dpkg drops manual pages here (/etc/dpkg/dpkg.cfg.d), man is not tried"
    else
      local page path
      for page in "1 msgframe" "3 msgframe" "3 Pack" "3 UnPackN"; do
        # shellcheck disable=SC2086  # section and name
        path=$(man -w $page)
        echo "deb: man $page is $path"
      done
    fi
    msgframe --version
  )
  status=$?
  set -e
  [ $had -eq 1 ] || as_root env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q --purge \
    "${deb_names[@]}" >/dev/null
  return $status
}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# The Python package: installed offline into a virtual environment made from Debian's python3,
# then its tests and a short pass of its benchmarks. pytest exits 5, failing the stage, when it
# collects no test. python/debian-packages lists what the build and the tests need (Dask,
# distributed and pandas for msgframe.dask among them), for the README's set-up line and this
# stage alike.
stage_python() {
  local python_packages
  mapfile -t python_packages <python/debian-packages
  scripts/setup.sh "${python_packages[@]}"
  local venv=build/python/venv
  rm -rf "$venv"
  /usr/bin/python3 -m venv --system-site-packages "$venv"
  CFLAGS=-Werror "$venv/bin/python" -m pip install --no-build-isolation --no-index -q ./python
  "$venv/bin/python" -m pytest -q -p no:cacheprovider python/tests
  "$venv/bin/python" python/bench.py --smoke >/dev/null
  "$venv/bin/python" python/bench_frame.py --smoke >/dev/null
  "$venv/bin/python" python/bench_dask.py build/python/bench-dask --smoke >/dev/null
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
