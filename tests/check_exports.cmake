# Fails unless the shared library's dynamic symbol table defines exactly the exports.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE listing
                COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND names ${name})
endforeach()
list(SORT names)
if(NOT names STREQUAL "MsgFrameCheck;MsgFrameDefinition;MsgFrameDefinitionCount;MsgFrameFind;MsgFramePackedSize;MsgFrameResultText;MsgFrameVersion;Pack;PackN;UnPack;UnPackN")
  message(FATAL_ERROR "unexpected exports: ${names}")
endif()
