#!/bin/sh
# The Windows zip as a host project meets it: cpack writes it into the build directory; it holds
# the header, the DLL (stripped in Release), its import libraries and .def file, the example host,
# the bindings and the C# one's assembly (compiled for the DLL's convention), and the text on
# linking and loading it, in CR LF. Hosts built from it run under wine: a C host through its
# pkg-config file against the DLL; a static one through pkg-config --static and another through
# its CMake package's msgframe::msgframe_static, each alone in a folder without any DLL; and,
# where clang-cl and lld-link are found, MSVC-style hosts linked against msgframe.lib, one by
# hand with the header alone (which selects a __stdcall build's convention by itself) and one
# through the CMake package's msgframe::msgframe (and, for a __stdcall build, one that declares
# an export cdecl itself, which must fail to link).
# Usage: check_package.sh BUILD_DIR WORK_DIR CC OBJDUMP BUILD_TYPE EMULATOR...
# In the environment: MSGFRAME_STDCALL (ON for a __stdcall build); MSGFRAME_CLANG_CL,
# MSGFRAME_LLD_LINK, MSGFRAME_LLVM_DLLTOOL, MSGFRAME_LLVM_LIB and MSGFRAME_LLVM_MT (empty to leave
# the MSVC-style hosts out); MSGFRAME_DOTNET (ON when the build made MsgFrame.Net.dll) and
# MSGFRAME_MCS, MSGFRAME_MONO (empty to leave its check out).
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
  examples/c/host.c examples/dotnet/MsgFrame.cs examples/pascal/msgframe.pas \
  msgframe-windows.txt LICENSE; do
  grep -qx "$top/$file" "$work/contents" || fail "$zip lacks $file"
done
if [ "${MSGFRAME_DOTNET:-OFF}" = ON ]; then
  grep -qx "$top/bin/MsgFrame.Net.dll" "$work/contents" || fail "$zip lacks bin/MsgFrame.Net.dll"
fi
# The mapping of MsgFrame.dll.config serves mono on Linux alone.
! grep -q "\.config$" "$work/contents" || fail "$zip holds a .config file"
mkdir -p "$work/unzipped"
(cd "$work/unzipped" && cmake -E tar xf "$zip")
prefix=$work/unzipped/$top
for text in "MsgRecord is 5920 bytes" "Pack, " "MsgFrameMember" "msgframe.lib" "-static" \
  "LoadLibraryA" "WINEARCH" "MsgFrameBuild() != MSGFRAME_BUILD" "-win32-stdcall.zip" \
  "MsgFrame.Net.dll"; do
  grep -q -- "$text" "$prefix/msgframe-windows.txt" || fail "msgframe-windows.txt does not say $text"
done
awk '!/\r$/ { print "line " NR " does not end in CR LF"; bad = 1 } END { exit bad }' \
  "$prefix/msgframe-windows.txt" || fail "msgframe-windows.txt is not CR LF throughout"
stdcall=$(sed -n 's/^#define MSGFRAME_STDCALL //p' "$prefix/include/msgframe_version.h")
if [ "${MSGFRAME_STDCALL:-OFF}" = ON ]; then
  [ "$stdcall" = 1 ] || fail "the __stdcall zip's msgframe_version.h does not define MSGFRAME_STDCALL"
else
  [ -z "$stdcall" ] || fail "msgframe_version.h defines MSGFRAME_STDCALL"
fi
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
  mkdir -p "$work/msvc"
  cp "$dll" "$work/msvc/"
  "$MSGFRAME_LLVM_DLLTOOL" -m "$machine" -d "$here/msvcrt.def" -l "$work/msvc/msvcrt.lib"
  # msvc_host NAME SOURCE: SOURCE compiled with the zip's header alone, no define of its own, and
  # linked against msgframe.lib into $work/msvc/NAME.exe; the link's status. No stack probes
  # (there is no C runtime to provide them): the link commits the whole stack.
  msvc_host() {
    "$MSGFRAME_CLANG_CL" --target="$target" /nologo /W4 /WX /GS- /Gs1000000 /Zl \
      -I "$prefix/include" /c /Fo"$work/msvc/$1.obj" /Tc "$2" &&
      "$MSGFRAME_LLD_LINK" /nologo /nodefaultlib /subsystem:console /entry:HostStart \
        /stack:1048576,1048576 "$work/msvc/$1.obj" "$prefix/lib/msgframe.lib" \
        "$work/msvc/msvcrt.lib" /out:"$work/msvc/$1.exe"
  }
  msvc_host msvc_host "$here/msvc_host.c" || fail "the clang-cl host does not build"
  imports_only "$work/msvc/msvc_host.exe" msgframe.dll
  (cd "$work/msvc" && "$@" ./msvc_host.exe) || fail "the clang-cl host fails"
  if [ "${MSGFRAME_STDCALL:-OFF}" = ON ]; then
    # An export declared cdecl by the host itself finds none of the __stdcall library's decorated
    # names: the wrong convention is a link error, never a program that corrupts its stack.
    if msvc_host cdecl_host "$here/cdecl_host.c" >"$work/msvc/cdecl.log" 2>&1; then
      fail "a host that declares an export cdecl links against the __stdcall msgframe.lib"
    fi
    grep -q "undefined symbol: __declspec(dllimport) _PackN$" "$work/msvc/cdecl.log" ||
      fail "a cdecl host fails to link for another reason: $(cat "$work/msvc/cdecl.log")"
  fi

  # The same host as an MSVC-style CMake project (clang-cl, lld-link, llvm-lib and llvm-mt, no
  # Windows SDK: no default libraries) through find_package and msgframe::msgframe.
  cmake -S "$here/msvc_cmake" -B "$work/msvc-cmake" -DCMAKE_SYSTEM_NAME=Windows \
    -DCMAKE_C_COMPILER="$MSGFRAME_CLANG_CL" -DCMAKE_C_COMPILER_TARGET="$target" \
    -DCMAKE_LINKER="$MSGFRAME_LLD_LINK" -DCMAKE_AR="$MSGFRAME_LLVM_LIB" -DCMAKE_MT="$MSGFRAME_LLVM_MT" \
    -DCMAKE_C_STANDARD_LIBRARIES= -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" \
    -DMSVCRT_LIB="$work/msvc/msvcrt.lib" >"$work/msvc-cmake.log" 2>&1 ||
    fail "the clang-cl CMake host does not configure: $(cat "$work/msvc-cmake.log")"
  cmake --build "$work/msvc-cmake" >>"$work/msvc-cmake.log" 2>&1 ||
    fail "the clang-cl CMake host does not build: $(cat "$work/msvc-cmake.log")"
  mkdir -p "$work/msvc-cmake-run"
  cp "$work/msvc-cmake/msvc_host.exe" "$dll" "$work/msvc-cmake-run/"
  imports_only "$work/msvc-cmake-run/msvc_host.exe" msgframe.dll
  (cd "$work/msvc-cmake-run" && "$@" ./msvc_host.exe) || fail "the clang-cl CMake host fails"
else
  echo "windows package: the clang-cl hosts are left out (clang-cl, lld-link or llvm-dlltool missing)"
fi

# The C# binding's assembly declares the imports in the DLL's convention (read by reflection;
# nothing of it runs).
if [ "${MSGFRAME_DOTNET:-OFF}" = ON ] && [ -n "${MSGFRAME_MCS:-}" ] && [ -n "${MSGFRAME_MONO:-}" ]; then
  cat >"$work/Convention.cs" <<'CS'
class Convention {
  static void Main(string[] args) {
    var native = System.Reflection.Assembly.LoadFrom(args[0]).GetType("MsgFrame.Native");
    System.Console.WriteLine(native.GetField("Convention").GetValue(null));
  }
}
CS
  "$MSGFRAME_MCS" -nologo -out:"$work/Convention.exe" "$work/Convention.cs"
  convention=$("$MSGFRAME_MONO" "$work/Convention.exe" "$prefix/bin/MsgFrame.Net.dll")
  expected=Cdecl
  [ "${MSGFRAME_STDCALL:-OFF}" != ON ] || expected=StdCall
  [ "$convention" = "$expected" ] || fail "MsgFrame.Net.dll declares $convention, not $expected"
fi
echo "windows package: $(basename "$zip") holds what it should; hosts built through pkg-config, CMake and clang-cl (by hand and through CMake) run"
