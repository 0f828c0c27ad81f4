#!/bin/sh
# The Windows zip as a host project meets it: cpack writes it into the build directory; it holds
# the header, the DLL (stripped in Release), its import library and .def file, and the text on
# loading it; a C host built through its pkg-config file (whose flags must match the DLL's
# calling convention) links and runs under wine against the DLL, and a static one against the
# static library.
# Usage: check_package.sh BUILD_DIR WORK_DIR CC OBJDUMP BUILD_TYPE EMULATOR...
set -eu
build=$1 work=$2 cc=$3 objdump=$4 build_type=$5
shift 5
here=$(cd "$(dirname "$0")" && pwd)
fail() {
  echo "windows package: $*" >&2
  exit 1
}

rm -rf "$work" "$build/packages"
mkdir -p "$work"
(cd "$work" && cpack --config "$build/CPackConfig.cmake" >/dev/null)
[ -z "$(ls "$work")" ] || fail "cpack wrote into the directory it was run from: $(ls "$work")"
zip=$(ls "$build"/packages/*.zip)
[ "$(echo "$zip" | wc -l)" -eq 1 ] || fail "not one zip in $build/packages: $zip"
cmake -E tar tf "$zip" >"$work/contents"
top=$(basename "$zip" .zip)
for file in include/msgframe.h bin/msgframe.dll lib/libmsgframe.dll.a lib/msgframe.def \
  lib/libmsgframe.a lib/pkgconfig/msgframe.pc lib/cmake/msgframe/msgframeConfig.cmake \
  msgframe-windows.txt LICENSE; do
  grep -qx "$top/$file" "$work/contents" || fail "$zip lacks $file"
done
mkdir -p "$work/unzipped"
(cd "$work/unzipped" && cmake -E tar xf "$zip")
prefix=$work/unzipped/$top
for text in "MsgRecord is 5920 bytes" "Pack, " "LoadLibraryA" "WINEARCH"; do
  grep -q "$text" "$prefix/msgframe-windows.txt" || fail "msgframe-windows.txt does not say $text"
done
if [ "$build_type" = Release ] &&
  ! "$objdump" -p "$prefix/bin/msgframe.dll" | grep -q 'symbols stripped'; then
  fail "the Release DLL carries a symbol table"
fi

export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig"
# The .pc file finds its prefix from its own place: as pkg-config on Windows does by itself,
# and pkgconf elsewhere with --define-prefix.
pc() { pkg-config --define-prefix "$@" msgframe; }
[ "$(pc --variable=includedir)" = "$prefix/include" ] ||
  fail "the include directory is $(pc --variable=includedir), not $prefix/include"
echo "windows package: pkg-config --cflags: $(pc --cflags); --static: $(pc --static --cflags)"
case "$(pc --static --cflags)" in *-DMSGFRAME_STATIC*) ;; *) fail "--static gives no MSGFRAME_STATIC" ;; esac
case "$(pc --cflags)" in *-DMSGFRAME_STATIC*) fail "the DLL's flags define MSGFRAME_STATIC" ;; esac
mkdir -p "$work/host"
cp "$prefix/bin/msgframe.dll" "$work/host/"
# shellcheck disable=SC2046  # pkg-config prints several words on purpose
"$cc" -std=c99 -Wall -Wextra -Werror "$here/../install/consumer.c" -o "$work/host/consumer.exe" \
  $(pc --cflags --libs)
"$@" "$work/host/consumer.exe" || fail "the host of the DLL fails"
# shellcheck disable=SC2046
"$cc" -std=c99 -Wall -Wextra -Werror -static "$here/../install/consumer.c" \
  -o "$work/consumer_static.exe" $(pc --static --cflags --libs)
"$objdump" -p "$work/consumer_static.exe" | grep -qi 'DLL Name: msgframe' &&
  fail "the static host needs the DLL"
"$@" "$work/consumer_static.exe" || fail "the static host fails"
echo "windows package: $(basename "$zip") holds what it should; hosts built through pkg-config run"
