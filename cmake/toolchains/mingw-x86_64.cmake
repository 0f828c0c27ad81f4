# 64-bit Windows DLL with Debian's mingw-w64; the tests run under wine64.
#   cmake -B build/mingw64 --toolchain cmake/toolchains/mingw-x86_64.cmake
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MSGFRAME_MINGW_TRIPLE x86_64-w64-mingw32)
set(MSGFRAME_WINE_LOADER wine64)
set(MSGFRAME_WINE_ARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
