# 32-bit Windows DLL with Debian's mingw-w64; the tests run under wine32.
#   cmake -B build/mingw32 --toolchain cmake/toolchains/mingw-i686.cmake
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MSGFRAME_MINGW_TRIPLE i686-w64-mingw32)
set(MSGFRAME_WINE_LOADER wine)
set(MSGFRAME_WINE_ARCH win32)
# SSE2 doubles: x87 arithmetic would round amounts twice (see cmake/FloatModel.cmake).
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
