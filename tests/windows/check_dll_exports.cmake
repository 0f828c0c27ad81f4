# Fails unless the DLL's export table names exactly the exports (NAMES, from src/exports.txt),
# undecorated, and the DLL
# imports nothing but the system's own DLLs (no mingw runtime beside it).
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)

string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)*" table "${listing}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${table}")
list(TRANSFORM entries REPLACE "^\\[ *[0-9]+\\] " "")
list(SORT entries)
set(expected ${NAMES})
list(SORT expected)
if(NOT entries STREQUAL expected)
  message(FATAL_ERROR "unexpected exports: ${entries}\nexpected: ${expected}")
endif()

set(system_dlls KERNEL32.dll msvcrt.dll)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${listing}")
list(TRANSFORM imports REPLACE "^DLL Name: " "")
foreach(dll IN LISTS imports)
  if(NOT dll IN_LIST system_dlls)
    message(FATAL_ERROR "the DLL needs ${dll}, which Windows does not ship")
  endif()
endforeach()
message(STATUS "exports: ${entries}; imports: ${imports}")
