# Shared part of the Windows toolchains: Debian's mingw-w64 (posix threads) for the triple in
# MSGFRAME_MINGW_TRIPLE, and wine as the emulator that runs the cross-built tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${MSGFRAME_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MSGFRAME_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MSGFRAME_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MSGFRAME_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The test programs too take the compiler's runtime inside, so wine needs no DLL of mingw's.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# wine runs each test with its own prefix under the build directory; cmake/WinePrefix.cmake
# makes it at configure time. Debian installs the loaders in /usr/lib/wine.
find_program(MSGFRAME_WINE NAMES ${MSGFRAME_WINE_LOADER} PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(MSGFRAME_WINE NAMES ${MSGFRAME_WINE_LOADER})
if(MSGFRAME_WINE)
  set(MSGFRAME_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_COMMAND} -E env WINEPREFIX=${MSGFRAME_WINEPREFIX} WINEARCH=${MSGFRAME_WINE_ARCH}
    WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= ${MSGFRAME_WINE})
endif()
