# msgframe.dll: the exports under their plain, undecorated names, taken from a module-definition
# file made from src/exports.txt (cmake/Exports.cmake); no runtime DLL beyond the system's own; an entry routine that only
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

# The version resource: file and product version from the project's, a description, the file
# name. The description names the calling convention, which a host must match.
enable_language(RC)
if(MSGFRAME_STDCALL)
  set(MSGFRAME_RC_DESCRIPTION "${PROJECT_DESCRIPTION} (__stdcall exports)")
else()
  set(MSGFRAME_RC_DESCRIPTION "${PROJECT_DESCRIPTION}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/msgframe.rc.in
               ${PROJECT_BINARY_DIR}/windows/msgframe.rc.in @ONLY)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/windows/msgframe.rc
     INPUT ${PROJECT_BINARY_DIR}/windows/msgframe.rc.in)
target_sources(msgframe PRIVATE ${PROJECT_BINARY_DIR}/windows/msgframe.rc)
# A Release DLL ships without its symbol table (the exports stay, by name).
target_link_options(msgframe PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)

# The export list is the .def file, so the objects carry no dllexport and serve the static
# library unchanged.
target_compile_definitions(msgframe_objects PRIVATE MSGFRAME_STATIC)

if(MSGFRAME_STDCALL)
  foreach(target IN ITEMS msgframe_objects msgframe msgframe_static)
    target_compile_definitions(${target} PUBLIC MSGFRAME_STDCALL)
  endforeach()
  # The objects name a __stdcall function Pack@5924 (its argument bytes); the DLL exports it as
  # Pack. ld's own import library would drop the suffix from the symbols too, leaving callers'
  # references to Pack@5924 unresolved, so dlltool writes one that binds them to the plain names.
  set(MSGFRAME_DEF_FILE ${MSGFRAME_EXPORTS_DIR}/msgframe_stdcall.def)
  target_sources(msgframe PRIVATE ${MSGFRAME_DEF_FILE})
  target_link_options(msgframe PRIVATE LINKER:--kill-at)
  if(NOT CMAKE_DLLTOOL)
    message(FATAL_ERROR "MSGFRAME_STDCALL needs dlltool (CMAKE_DLLTOOL) for the import library")
  endif()
  add_custom_command(TARGET msgframe POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} --kill-at --input-def ${MSGFRAME_DEF_FILE}
            --dllname $<TARGET_FILE_NAME:msgframe> --output-lib $<TARGET_LINKER_FILE_NAME:msgframe>
    WORKING_DIRECTORY $<TARGET_LINKER_FILE_DIR:msgframe>
    VERBATIM)
else()
  set(MSGFRAME_DEF_FILE ${MSGFRAME_EXPORTS_DIR}/msgframe.def)
  target_sources(msgframe PRIVATE ${MSGFRAME_DEF_FILE})
endif()

# msgframe.lib: the import library in the format of Microsoft's linker (link.exe, lld-link), which
# MSVC and clang-cl hosts link, made by LLVM's dlltool from the same .def file. A 32-bit x86
# symbol has a leading underscore (_Pack, or _Pack@5924 for __stdcall); with -k the __stdcall
# entries bind _Pack@5924 to the DLL's plain Pack ("undecorate"), the cdecl ones _Pack to Pack.
find_program(MSGFRAME_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-19 llvm-dlltool-18
             llvm-dlltool-17 llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14)
if(MSGFRAME_LLVM_DLLTOOL)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(msgframe_machine i386:x86-64)
  else()
    set(msgframe_machine i386)
  endif()
  set(MSGFRAME_MSVC_IMPORT_LIBRARY ${PROJECT_BINARY_DIR}/msvc/msgframe.lib)
  add_custom_command(OUTPUT ${MSGFRAME_MSVC_IMPORT_LIBRARY}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/msvc
    COMMAND ${MSGFRAME_LLVM_DLLTOOL} -m ${msgframe_machine} $<$<BOOL:${MSGFRAME_STDCALL}>:-k>
            -D $<TARGET_FILE_NAME:msgframe> -d ${MSGFRAME_DEF_FILE} -l ${MSGFRAME_MSVC_IMPORT_LIBRARY}
    DEPENDS ${MSGFRAME_DEF_FILE}
    COMMENT "Writing the MSVC import library msgframe.lib"
    VERBATIM)
  add_custom_target(msgframe_msvc_import_library ALL DEPENDS ${MSGFRAME_MSVC_IMPORT_LIBRARY})
else()
  message(STATUS "msgframe: msgframe.lib (the MSVC import library): left out, llvm-dlltool "
                 "(llvm) is missing")
endif()
