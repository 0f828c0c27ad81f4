#!/usr/bin/env bash
# Checks an installed msgframe tree (a `cmake --install` prefix or an unpacked .deb) as a host
# project meets it: the files and the SONAME, then the C consumer built through find_package
# and through pkg-config, shared and static, and run.
# Usage: tests/install/check_install.sh PREFIX WORKDIR
set -euo pipefail
prefix=$(realpath "$1")
work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"

fail() {
  echo "install check: $*" >&2
  exit 1
}

pc_file=$(find "$prefix" -name msgframe.pc -path '*/pkgconfig/*' | head -n 1)
[ -n "$pc_file" ] || fail "no msgframe.pc under $prefix"
PKG_CONFIG_LIBDIR=$(dirname "$pc_file")
export PKG_CONFIG_LIBDIR
libdir=$(realpath "$(pkg-config --variable=libdir msgframe)")
includedir=$(realpath "$(pkg-config --variable=includedir msgframe)")

for file in "$includedir/msgframe.h" "$includedir/msgframe_version.h" "$libdir/libmsgframe.a" \
  "$libdir/libmsgframe.so" "$libdir/libmsgframe.so.1" "$libdir/cmake/msgframe/msgframeConfig.cmake"; do
  [ -e "$file" ] || fail "missing $file"
done
soname=$(readelf -d "$libdir/libmsgframe.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libmsgframe.so.1 ] || fail "SONAME is '$soname', not libmsgframe.so.1"
[ "$(pkg-config --modversion msgframe)" = 1.1.0 ] || fail "pkg-config version"

run() {
  local program=$1
  "$program" >/dev/null || fail "$program failed"
  echo "install check: $(basename "$program") passed"
}

cmake -S "$here" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
run "$work/cmake/consumer_shared"
run "$work/cmake/consumer_static"
readelf -d "$work/cmake/consumer_static" | grep -q 'NEEDED.*libmsgframe' &&
  fail "consumer_static needs the shared library"

warnings=(-std=c99 -Wall -Wextra -Wpedantic -Werror)
# shellcheck disable=SC2046  # pkg-config prints several words on purpose
cc "${warnings[@]}" "$here/consumer.c" -o "$work/pkgconfig_shared" \
  $(pkg-config --cflags --libs msgframe) -Wl,-rpath,"$libdir"
run "$work/pkgconfig_shared"
# shellcheck disable=SC2046
cc "${warnings[@]}" -static "$here/consumer.c" -o "$work/pkgconfig_static" \
  $(pkg-config --static --cflags --libs msgframe)
run "$work/pkgconfig_static"
