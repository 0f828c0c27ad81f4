# msgframe.dll: the four exports under their plain, undecorated names, taken from a
# module-definition file; no runtime DLL beyond the system's own; an entry routine that only
# reports success.

if(MSGFRAME_STDCALL AND NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
  message(FATAL_ERROR "MSGFRAME_STDCALL is for 32-bit Windows; 64-bit Windows has one convention")
endif()

# Windows looks for a DLL beside the program first, so every program of the build goes there.
if(NOT CMAKE_RUNTIME_OUTPUT_DIRECTORY)
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
endif()
set_target_properties(msgframe PROPERTIES
  PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
target_sources(msgframe PRIVATE ${PROJECT_SOURCE_DIR}/src/platform/dll_main.c)
target_link_libraries(msgframe PRIVATE msgframe_warnings)
# libgcc, libstdc++ and winpthread go into the DLL instead of beside it.
target_link_options(msgframe PRIVATE -static)

# The export list is the .def file, so the objects carry no dllexport and serve the static
# library unchanged.
target_compile_definitions(msgframe_objects PRIVATE MSGFRAME_STATIC)

if(NOT MSGFRAME_STDCALL)
  target_sources(msgframe PRIVATE ${PROJECT_SOURCE_DIR}/src/platform/msgframe.def)
  return()
endif()

foreach(target IN ITEMS msgframe_objects msgframe msgframe_static)
  target_compile_definitions(${target} PUBLIC MSGFRAME_STDCALL)
endforeach()
# The objects name a __stdcall function Pack@5924 (its argument bytes); the DLL exports it as
# Pack. ld's own import library would drop the suffix from the symbols too, leaving callers'
# references to Pack@5924 unresolved, so dlltool writes one that binds them to the plain names.
set(msgframe_stdcall_def ${PROJECT_SOURCE_DIR}/src/platform/msgframe_stdcall.def)
target_sources(msgframe PRIVATE ${msgframe_stdcall_def})
target_link_options(msgframe PRIVATE LINKER:--kill-at)
if(NOT CMAKE_DLLTOOL)
  message(FATAL_ERROR "MSGFRAME_STDCALL needs dlltool (CMAKE_DLLTOOL) for the import library")
endif()
add_custom_command(TARGET msgframe POST_BUILD
  COMMAND ${CMAKE_DLLTOOL} --kill-at --input-def ${msgframe_stdcall_def}
          --dllname $<TARGET_FILE_NAME:msgframe> --output-lib $<TARGET_LINKER_FILE_NAME:msgframe>
  WORKING_DIRECTORY $<TARGET_LINKER_FILE_DIR:msgframe>
  VERBATIM)
