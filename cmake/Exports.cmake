# The library's exports, from their one list (src/exports.txt) and their declarations in the
# public header: the names for every file that lists them again, and those files, written at
# configure time into ${PROJECT_BINARY_DIR}/exports:
#   msgframe.map          the shared library's version script
#   msgframe.def          the DLL's exports (cdecl, and the only convention of 64-bit Windows)
#   msgframe_stdcall.def  the __stdcall DLL's, each name decorated with its argument bytes
#   msgframe_exports.h    the names as C string lists, for the tests that look them up
include_guard(GLOBAL)

set(MSGFRAME_EXPORTS_SOURCE ${PROJECT_SOURCE_DIR}/src/exports.txt)
set(MSGFRAME_EXPORTS_HEADER ${PROJECT_SOURCE_DIR}/include/msgframe.h)
set(MSGFRAME_EXPORTS_DIR ${PROJECT_BINARY_DIR}/exports)

# The list's lines that are not comments: "NAME VERSION".
function(msgframe_export_lines out_var)
  file(STRINGS ${MSGFRAME_EXPORTS_SOURCE} lines REGEX "^[A-Za-z]")
  set(${out_var} "${lines}" PARENT_SCOPE)
endfunction()

# The export names, in the list's order.
function(msgframe_exports out_var)
  msgframe_export_lines(lines)
  set(names "")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)[ \t]+([0-9]+\\.[0-9]+\\.[0-9]+)[ \t]*$")
      message(FATAL_ERROR "src/exports.txt: not a name and a version: '${line}'")
    endif()
    list(APPEND names ${CMAKE_MATCH_1})
  endforeach()
  set(${out_var} ${names} PARENT_SCOPE)
endfunction()

# The version that brought the export name.
function(msgframe_export_since name out_var)
  msgframe_export_lines(lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "^${name}[ \t]+([0-9.]+)")
      set(${out_var} ${CMAKE_MATCH_1} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "src/exports.txt does not list ${name}")
endfunction()

# The bytes of arguments the export name takes on 32-bit x86, where __stdcall decorates it with
# them: each argument in whole 4-byte words, a pointer or a 32-bit integer one word, a record by
# value the record's size (MSGFRAME_RECORD_SIZE of the header).
function(msgframe_stdcall_bytes name out_var)
  file(READ ${MSGFRAME_EXPORTS_HEADER} header)
  if(NOT header MATCHES "MSGFRAME_API[^;]*MSGFRAME_CALL[ \t\n]+${name}\\(([^)]*)\\);")
    message(FATAL_ERROR "include/msgframe.h declares no export ${name}")
  endif()
  string(REGEX REPLACE "[ \t\n]+" " " arguments "${CMAKE_MATCH_1}")
  if(NOT header MATCHES "MSGFRAME_RECORD_SIZE = ([0-9]+)")
    message(FATAL_ERROR "include/msgframe.h states no MSGFRAME_RECORD_SIZE")
  endif()
  set(record_size ${CMAKE_MATCH_1})
  set(bytes 0)
  string(REPLACE "," ";" arguments "${arguments}")
  foreach(argument IN LISTS arguments)
    string(STRIP "${argument}" argument)
    if(argument STREQUAL "void")
      continue()
    elseif(argument MATCHES "\\*")
      set(size 4)
    elseif(argument MATCHES "^(const )?(u?int32_t) [A-Za-z_][A-Za-z0-9_]*$")
      set(size 4)
    elseif(argument MATCHES "^(const )?MsgRecord [A-Za-z_][A-Za-z0-9_]*$")
      set(size ${record_size})
    else()
      message(FATAL_ERROR "cmake/Exports.cmake does not know the size of '${argument}' (${name})")
    endif()
    math(EXPR bytes "${bytes} + (${size} + 3) / 4 * 4")
  endforeach()
  set(${out_var} ${bytes} PARENT_SCOPE)
endfunction()

# Fails unless the header declares exactly the listed exports.
function(msgframe_check_export_declarations)
  file(READ ${MSGFRAME_EXPORTS_HEADER} header)
  string(REGEX MATCHALL "MSGFRAME_API[^;(]*MSGFRAME_CALL[ \t\n]+[A-Za-z_][A-Za-z0-9_]*\\("
         declarations "${header}")
  set(declared "")
  foreach(declaration IN LISTS declarations)
    string(REGEX REPLACE "^.*[ \t\n]([A-Za-z_][A-Za-z0-9_]*)\\($" "\\1" name "${declaration}")
    list(APPEND declared ${name})
  endforeach()
  msgframe_exports(listed)
  set(unlisted ${declared})
  list(REMOVE_ITEM unlisted ${listed})
  set(undeclared ${listed})
  list(REMOVE_ITEM undeclared ${declared})
  if(unlisted OR undeclared)
    message(FATAL_ERROR "src/exports.txt and include/msgframe.h differ: declared but not listed: "
                        "'${unlisted}'; listed but not declared: '${undeclared}'")
  endif()
endfunction()

# Writes a file of MSGFRAME_EXPORTS_DIR only when its content changes, so that a configure that
# changes nothing relinks nothing.
function(msgframe_write_changed name content)
  set(path ${MSGFRAME_EXPORTS_DIR}/${name})
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${path} "${content}")
endfunction()

function(msgframe_write_export_files)
  msgframe_check_export_declarations()
  msgframe_exports(names)
  set(origin "Made by cmake/Exports.cmake from src/exports.txt.")
  set(map "/* The shared library's exports and nothing else. ${origin} */\n{\n  global:\n")
  set(def "; The DLL's exports: these names and nothing else.\n; ${origin}\nEXPORTS\n")
  set(stdcall_def "; The __stdcall DLL's exports, each with its argument bytes as msgframe.h declares
; them. The DLL is linked with --kill-at, so it exports the plain names.\n; ${origin}\nEXPORTS\n")
  set(plain_strings "")
  set(stdcall_strings "")
  foreach(name IN LISTS names)
    msgframe_stdcall_bytes(${name} bytes)
    string(APPEND map "    ${name};\n")
    string(APPEND def "  ${name}\n")
    string(APPEND stdcall_def "  ${name}@${bytes}\n")
    list(APPEND plain_strings "\"${name}\"")
    list(APPEND stdcall_strings "\"${name}@${bytes}\"")
  endforeach()
  string(APPEND map "  local:\n    *;\n};\n")
  list(JOIN plain_strings ", " plain_strings)
  list(JOIN stdcall_strings ", " stdcall_strings)
  set(names_header "/* The exports. ${origin} */
/* Their names, as the shared library and the DLLs export them. */
#define MSGFRAME_EXPORT_NAMES ${plain_strings}
/* The names __stdcall gives them on 32-bit x86, which no DLL exports. */
#define MSGFRAME_STDCALL_NAMES ${stdcall_strings}\n")
  msgframe_write_changed(msgframe.map "${map}")
  msgframe_write_changed(msgframe.def "${def}")
  msgframe_write_changed(msgframe_stdcall.def "${stdcall_def}")
  msgframe_write_changed(msgframe_exports.h "${names_header}")
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${MSGFRAME_EXPORTS_SOURCE} ${MSGFRAME_EXPORTS_HEADER})
endfunction()
