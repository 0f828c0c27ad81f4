# Fails unless the shared library's dynamic symbol table defines exactly the exports (NAMES, from
# src/exports.txt).
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE listing
                COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND names ${name})
endforeach()
list(SORT names)
set(expected ${NAMES})
list(SORT expected)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "unexpected exports: ${names}\nexpected: ${expected}")
endif()
