# The Windows zip: the header, the DLL, its import libraries (MinGW's and MSVC's) and .def file,
# the static library, the CMake and pkg-config packages, the example host and the bindings (see
# cmake/Install.cmake), the license, and msgframe-windows.txt on linking and loading the DLL.
include(${CMAKE_CURRENT_LIST_DIR}/Exports.cmake)

set(CPACK_GENERATOR ZIP)
set(msgframe_system win32)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(msgframe_system win64)
endif()
if(MSGFRAME_STDCALL)
  string(APPEND msgframe_system -stdcall)
endif()
set(CPACK_PACKAGE_FILE_NAME msgframe-${PROJECT_VERSION}-${msgframe_system})

install(FILES ${MSGFRAME_DEF_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME msgframe.def)
if(MSGFRAME_MSVC_IMPORT_LIBRARY)
  install(FILES ${MSGFRAME_MSVC_IMPORT_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

# The names, a line of the text at a time.
msgframe_exports(msgframe_export_names)
set(MSGFRAME_EXPORT_LIST "")
set(msgframe_line "")
foreach(name IN LISTS msgframe_export_names)
  string(LENGTH "${msgframe_line}, ${name}" msgframe_length)
  if(msgframe_line AND msgframe_length GREATER 76)
    string(APPEND MSGFRAME_EXPORT_LIST "${msgframe_line},\n  ")
    set(msgframe_line "${name}")
  elseif(msgframe_line)
    string(APPEND msgframe_line ", ${name}")
  else()
    set(msgframe_line "${name}")
  endif()
endforeach()
string(APPEND MSGFRAME_EXPORT_LIST "${msgframe_line}")
file(STRINGS ${PROJECT_SOURCE_DIR}/include/msgframe.h msgframe_record_size
     REGEX "MSGFRAME_RECORD_SIZE = [0-9]+")
string(REGEX MATCH "[0-9]+" MSGFRAME_RECORD_SIZE "${msgframe_record_size}")
msgframe_stdcall_bytes(Pack msgframe_pack_arguments)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(MSGFRAME_WINDOWS_BITS 64)
  set(MSGFRAME_ZIP_FLAVOUR "the x64 convention")
  set(MSGFRAME_CONVENTION "the x64 convention, the only one of 64-bit Windows. A record that
Pack takes by value goes as the address of the caller's own copy.")
elseif(MSGFRAME_STDCALL)
  set(MSGFRAME_WINDOWS_BITS 32)
  set(MSGFRAME_ZIP_FLAVOUR "__stdcall exports")
  set(MSGFRAME_CONVENTION "__stdcall: the callee removes the arguments (Pack ${msgframe_pack_arguments}
bytes: the pointer and the whole record). This zip's msgframe_version.h defines
MSGFRAME_STDCALL, so msgframe.h declares the exports __stdcall by itself;
msgframe.lib and libmsgframe.dll.a bind the decorated names a compiler emits
(_Pack@${msgframe_pack_arguments}) to the plain exports. Calling in the other convention corrupts
the stack at the first call.")
else()
  set(MSGFRAME_WINDOWS_BITS 32)
  set(MSGFRAME_ZIP_FLAVOUR "cdecl exports")
  set(MSGFRAME_CONVENTION "cdecl, the C default: the caller removes the arguments (Pack
${msgframe_pack_arguments} bytes: the pointer and the whole record, copied). A DLL built with
-DMSGFRAME_STDCALL=ON uses __stdcall instead; calling in the other convention
corrupts the stack at the first call.")
endif()
set(MSGFRAME_ZIP_DOTNET "")
if(MSGFRAME_DOTNET_ASSEMBLY)
  set(MSGFRAME_ZIP_DOTNET "bin\\MsgFrame.Net.dll      the C# binding as a .NET assembly, to reference (csc or mcs
                          -r:MsgFrame.Net.dll); copy it beside your program with msgframe.dll
")
endif()
# Every line ends in CR LF, those of the texts filled in too.
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/msgframe-windows.txt.in
               ${PROJECT_BINARY_DIR}/windows/msgframe-windows.txt.lf @ONLY NEWLINE_STYLE LF)
file(READ ${PROJECT_BINARY_DIR}/windows/msgframe-windows.txt.lf msgframe_windows_text)
string(REPLACE "\r\n" "\n" msgframe_windows_text "${msgframe_windows_text}")
string(REPLACE "\n" "\r\n" msgframe_windows_text "${msgframe_windows_text}")
file(WRITE ${PROJECT_BINARY_DIR}/windows/msgframe-windows.txt "${msgframe_windows_text}")
install(FILES ${PROJECT_BINARY_DIR}/windows/msgframe-windows.txt ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION .)
