# The Windows zip: the header, the DLL, its import library and .def file, the static library,
# the CMake and pkg-config packages, the license, and msgframe-windows.txt on loading the DLL.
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

msgframe_exports(msgframe_export_names)
list(JOIN msgframe_export_names ", " MSGFRAME_EXPORT_LIST)
file(STRINGS ${PROJECT_SOURCE_DIR}/include/msgframe.h msgframe_record_size
     REGEX "MSGFRAME_RECORD_SIZE = [0-9]+")
string(REGEX MATCH "[0-9]+" MSGFRAME_RECORD_SIZE "${msgframe_record_size}")
msgframe_stdcall_bytes(Pack msgframe_pack_arguments)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(MSGFRAME_WINDOWS_BITS 64)
  set(MSGFRAME_CONVENTION "the x64 convention, the only one of 64-bit Windows. A record that
Pack takes by value goes as the address of the caller's own copy.")
elseif(MSGFRAME_STDCALL)
  set(MSGFRAME_WINDOWS_BITS 32)
  set(MSGFRAME_CONVENTION "__stdcall: the callee removes the arguments (Pack ${msgframe_pack_arguments}
bytes: the pointer and the whole record). Define MSGFRAME_STDCALL before including
msgframe.h (pkg-config's and CMake's flags do); libmsgframe.dll.a binds the
decorated names a compiler emits (Pack@${msgframe_pack_arguments}) to the plain exports. Calling
in the other convention corrupts the stack at the first call.")
else()
  set(MSGFRAME_WINDOWS_BITS 32)
  set(MSGFRAME_CONVENTION "cdecl, the C default: the caller removes the arguments (Pack
${msgframe_pack_arguments} bytes: the pointer and the whole record, copied). A DLL built with
-DMSGFRAME_STDCALL=ON uses __stdcall instead; calling in the other convention
corrupts the stack at the first call.")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/msgframe-windows.txt.in
               ${PROJECT_BINARY_DIR}/windows/msgframe-windows.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${PROJECT_BINARY_DIR}/windows/msgframe-windows.txt ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION .)
