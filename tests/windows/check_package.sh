#!/bin/sh
# The Windows zip as a host project meets it: cpack writes it into the build directory; it holds
# the header, the DLL (stripped in Release), its import libraries and .def file, the example host
# and the bindings, and the text on linking and loading it, in CR LF throughout. Hosts built from
# it run under wine: a C host through its pkg-config file (whose flags must match the DLL's
# calling convention) against the DLL; a static one through pkg-config --static and another
# through its CMake package's msgframe::msgframe_static, each alone in a folder without any DLL;
# and, where clang-cl and lld-link are found, an MSVC-style host linked against msgframe.lib
# (and, for a __stdcall build, one that declares the exports cdecl, which must fail to link).
# Usage: check_package.sh BUILD_DIR WORK_DIR CC OBJDUMP BUILD_TYPE EMULATOR...
# In the environment: MSGFRAME_STDCALL (ON for a __stdcall build), and MSGFRAME_CLANG_CL,
# MSGFRAME_LLD_LINK and MSGFRAME_LLVM_DLLTOOL (empty to leave the MSVC-style host out).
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
msvc_lib=
[ -z "${MSGFRAME_LLVM_DLLTOOL:-}" ] || msvc_lib=lib/msgframe.lib
for file in include/msgframe.h bin/msgframe.dll lib/libmsgframe.dll.a lib/msgframe.def \
  $msvc_lib lib/libmsgframe.a lib/pkgconfig/msgframe.pc lib/cmake/msgframe/msgframeConfig.cmake \
  examples/c/host.c examples/dotnet/MsgFrame.cs examples/dotnet/MsgFrame.dll.config \
  examples/pascal/msgframe.pas msgframe-windows.txt LICENSE; do
  grep -qx "$top/$file" "$work/contents" || fail "$zip lacks $file"
done
mkdir -p "$work/unzipped"
(cd "$work/unzipped" && cmake -E tar xf "$zip")
prefix=$work/unzipped/$top
for text in "MsgRecord is 5920 bytes" "Pack, " "MsgFrameMember" "msgframe.lib" "-static" \
  "LoadLibraryA" "WINEARCH"; do
  grep -q -- "$text" "$prefix/msgframe-windows.txt" || fail "msgframe-windows.txt does not say $text"
done
awk '!/\r$/ { print "line " NR " does not end in CR LF"; bad = 1 } END { exit bad }' \
  "$prefix/msgframe-windows.txt" || fail "msgframe-windows.txt is not CR LF throughout"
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

# Fails unless the program imports nothing but the DLLs every Windows has (and those named).
imports_only() {
  program=$1
  shift
  for needed in $("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
    case " KERNEL32.dll msvcrt.dll $* " in
      *" $needed "*) ;;
      *) fail "$(basename "$program") needs $needed" ;;
    esac
  done
}
dll=$prefix/bin/msgframe.dll
warnings="-std=c99 -Wall -Wextra -Werror"

# Against the DLL, through pkg-config.
mkdir -p "$work/host"
cp "$dll" "$work/host/"
# shellcheck disable=SC2046,SC2086  # pkg-config prints several words on purpose
"$cc" $warnings "$here/../install/consumer.c" -o "$work/host/consumer.exe" $(pc --cflags --libs)
imports_only "$work/host/consumer.exe" msgframe.dll
(cd "$work/host" && "$@" ./consumer.exe) >/dev/null || fail "the host of the DLL fails"

# Static through pkg-config --static alone, which adds -DMSGFRAME_STATIC and -static, run from a
# folder without any DLL.
mkdir -p "$work/static"
# shellcheck disable=SC2046,SC2086
"$cc" $warnings "$here/../install/consumer.c" -o "$work/static/consumer.exe" \
  $(pc --static --cflags --libs)
imports_only "$work/static/consumer.exe"
(cd "$work/static" && "$@" ./consumer.exe) >/dev/null || fail "the static host fails"

# Through the CMake package, as a project configured for MinGW without flags of its own: the
# static target alone in a folder without any DLL, the shared one beside the DLL.
cmake -S "$here/../install" -B "$work/cmake" -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake.log" 2>&1 ||
  fail "the CMake host does not configure: $(cat "$work/cmake.log")"
cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1 ||
  fail "the CMake host does not build: $(cat "$work/cmake.log")"
mkdir -p "$work/cmake-static" "$work/cmake-shared"
cp "$work/cmake/consumer_static.exe" "$work/cmake-static/"
cp "$work/cmake/consumer_shared.exe" "$dll" "$work/cmake-shared/"
imports_only "$work/cmake-static/consumer_static.exe"
imports_only "$work/cmake-shared/consumer_shared.exe" msgframe.dll
(cd "$work/cmake-static" && "$@" ./consumer_static.exe) >/dev/null ||
  fail "msgframe::msgframe_static's host fails"
(cd "$work/cmake-shared" && "$@" ./consumer_shared.exe) >/dev/null ||
  fail "msgframe::msgframe's host fails"

# As MSVC builds a host: clang-cl and lld-link, msgframe.lib, no MinGW header or library; the C
# runtime msvc_host prints with is msvcrt.dll, through an import library made like ours.
if [ -n "${MSGFRAME_CLANG_CL:-}" ] && [ -n "${MSGFRAME_LLD_LINK:-}" ] && [ -n "$msvc_lib" ]; then
  case $("$objdump" -f "$dll") in
    *x86-64*) target=x86_64-pc-windows-msvc machine=i386:x86-64 ;;
    *) target=i686-pc-windows-msvc machine=i386 ;;
  esac
  defines=
  [ "${MSGFRAME_STDCALL:-OFF}" != ON ] || defines=/DMSGFRAME_STDCALL
  mkdir -p "$work/msvc"
  cp "$dll" "$work/msvc/"
  "$MSGFRAME_LLVM_DLLTOOL" -m "$machine" -d "$here/msvcrt.def" -l "$work/msvc/msvcrt.lib"
  # msvc_host NAME [DEFINE]: msvc_host.c compiled with DEFINE and linked against msgframe.lib
  # into $work/msvc/NAME.exe; the link's status. No stack probes (there is no C runtime to
  # provide them): the link commits the whole stack.
  msvc_host() {
    # shellcheck disable=SC2086  # no define, or one
    "$MSGFRAME_CLANG_CL" --target="$target" /nologo /W4 /WX /GS- /Gs1000000 /Zl ${2:-} \
      -I "$prefix/include" /c /Fo"$work/msvc/$1.obj" /Tc "$here/msvc_host.c" &&
      "$MSGFRAME_LLD_LINK" /nologo /nodefaultlib /subsystem:console /entry:HostStart \
        /stack:1048576,1048576 "$work/msvc/$1.obj" "$prefix/lib/msgframe.lib" \
        "$work/msvc/msvcrt.lib" /out:"$work/msvc/$1.exe"
  }
  msvc_host msvc_host "$defines" || fail "the clang-cl host does not build"
  imports_only "$work/msvc/msvc_host.exe" msgframe.dll
  (cd "$work/msvc" && "$@" ./msvc_host.exe) || fail "the clang-cl host fails"
  if [ -n "$defines" ]; then
    # A host that declares the exports cdecl finds none of the __stdcall library's decorated
    # names: the wrong convention is a link error, never a program that corrupts its stack.
    if msvc_host cdecl_host >"$work/msvc/cdecl.log" 2>&1; then
      fail "a host that declares the exports cdecl links against the __stdcall msgframe.lib"
    fi
    grep -q "undefined symbol: __declspec(dllimport) _Pack$" "$work/msvc/cdecl.log" ||
      fail "a cdecl host fails to link for another reason: $(cat "$work/msvc/cdecl.log")"
  fi
else
  echo "windows package: the clang-cl host is left out (clang-cl, lld-link or llvm-dlltool missing)"
fi
echo "windows package: $(basename "$zip") holds what it should; hosts built through pkg-config, CMake and clang-cl run"
