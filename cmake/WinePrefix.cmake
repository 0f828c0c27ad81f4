# Makes the wine prefix that runs the cross-built tests, once, at configure time. wine would
# otherwise make it on first use, inside the test discovery or a test, where its seconds of
# set-up and the server it leaves running can stall ctest.
if(EXISTS ${MSGFRAME_WINEPREFIX}/system.reg)
  return()
endif()
message(STATUS "Creating the wine prefix ${MSGFRAME_WINEPREFIX}")
execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot -i
                RESULT_VARIABLE msgframe_wineboot OUTPUT_QUIET ERROR_QUIET)
get_filename_component(msgframe_wine_dir ${MSGFRAME_WINE} DIRECTORY)
find_program(MSGFRAME_WINESERVER NAMES wineserver PATHS ${msgframe_wine_dir} NO_DEFAULT_PATH)
find_program(MSGFRAME_WINESERVER NAMES wineserver)
# wineboot returns before the server has written the registry out.
execute_process(COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${MSGFRAME_WINEPREFIX}
                        ${MSGFRAME_WINESERVER} -w)
if(NOT EXISTS ${MSGFRAME_WINEPREFIX}/system.reg)
  message(FATAL_ERROR "wineboot could not make ${MSGFRAME_WINEPREFIX} (${msgframe_wineboot})")
endif()
