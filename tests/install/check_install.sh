#!/usr/bin/env bash
# Checks an installed msgframe tree (a `cmake --install` prefix, unpacked .deb files, or /usr
# with the packages installed) as a host project meets it: the files and the SONAME, the .pc
# file's paths and version, then the C consumer built through find_package and through
# pkg-config, shared and static, and run, the example host as installed with the bindings, and
# the README's C# and Pascal hosts.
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

# lib/pkgconfig, or lib/<triplet>/pkgconfig in Debian's layout.
pc_file=$(find "$prefix"/lib* -maxdepth 3 -path '*/pkgconfig/msgframe.pc' 2>/dev/null | head -n 1)
[ -n "$pc_file" ] || fail "no msgframe.pc under $prefix/lib*"
PKG_CONFIG_LIBDIR=$(dirname "$pc_file")
export PKG_CONFIG_LIBDIR
# The .pc file names the prefix it was installed to; a tree that was moved (an unpacked .deb)
# is read by redefining it, as a host with a relocated tree would.
pc() {
  pkg-config --define-variable=prefix="$prefix" "$@" msgframe
}
for variable in libdir includedir; do
  path=$(pkg-config --variable=$variable msgframe)
  case $path in
    */../* | */.. | */./* | *//*) fail "$variable is not a clean path: $path" ;;
  esac
  [[ $(pc --variable=$variable) == "$prefix"/* ]] || fail "$variable $path is not under $prefix"
done
libdir=$(pc --variable=libdir)
includedir=$(pc --variable=includedir)

config_dir=$libdir/cmake/msgframe
examples=$prefix/share/doc/libmsgframe-dev/examples
for file in "$includedir/msgframe.h" "$includedir/msgframe_version.h" "$libdir/libmsgframe.a" "$libdir/libmsgframe.so" \
  "$libdir/libmsgframe.so.1" "$config_dir/msgframeConfig.cmake" "$examples/c/host.c" \
  "$examples/dotnet/MsgFrame.cs" "$examples/dotnet/MsgFrame.dll.config" \
  "$examples/pascal/msgframe.pas"; do
  [ -e "$file" ] || fail "missing $file"
done
soname=$(readelf -d "$libdir/libmsgframe.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libmsgframe.so.1 ] || fail "SONAME is '$soname', not libmsgframe.so.1"
cmake_version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$config_dir/msgframeConfigVersion.cmake")
[ "$(pc --modversion)" = "$cmake_version" ] ||
  fail "pkg-config says version $(pc --modversion), the CMake package $cmake_version"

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
  $(pc --cflags --libs) -Wl,-rpath,"$libdir"
run "$work/pkgconfig_shared"
# shellcheck disable=SC2046
cc "${warnings[@]}" -static "$here/consumer.c" -o "$work/pkgconfig_static" \
  $(pc --static --cflags --libs)
run "$work/pkgconfig_static"
# shellcheck disable=SC2046
cc "${warnings[@]}" "$examples/c/host.c" -o "$work/example_host" $(pc --cflags --libs) \
  -Wl,-rpath,"$libdir"
run "$work/example_host"

# The C# binding's assembly, and the README's C# and Pascal hosts built and run against this tree,
# where mono's compiler and fpc are installed.
if command -v mcs >/dev/null && command -v mono >/dev/null && command -v fpc >/dev/null; then
  for file in MsgFrame.Net.dll MsgFrame.Net.dll.config; do
    [ -e "$prefix/lib/cli/msgframe/$file" ] || fail "missing $prefix/lib/cli/msgframe/$file"
  done
  "$here/readme_hosts.sh" "$prefix" "$work/readme"
else
  echo "install check: the README's C# and Pascal hosts are left out (mcs, mono or fpc missing)"
fi
