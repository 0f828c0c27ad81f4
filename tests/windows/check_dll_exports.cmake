# Fails unless the DLL's export table names exactly the exports, undecorated, and the DLL
# imports nothing but the system's own DLLs (no mingw runtime beside it).
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)

string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)*" table "${listing}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${table}")
list(TRANSFORM entries REPLACE "^\\[ *[0-9]+\\] " "")
list(SORT entries)
if(NOT entries STREQUAL "MsgFrameCheck;MsgFrameDefinition;MsgFrameDefinitionCount;MsgFrameFind;MsgFramePackedSize;MsgFrameResultText;MsgFrameVersion;Pack;PackN;UnPack;UnPackN")
  message(FATAL_ERROR "unexpected exports: ${entries}")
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
