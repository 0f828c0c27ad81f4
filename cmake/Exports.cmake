# The names the shared library exports, read from its version script, for the files that list
# them again (the Debian symbols file, the manual page links).
function(msgframe_exports out_var)
  file(READ ${PROJECT_SOURCE_DIR}/src/exports.map map)
  string(REGEX REPLACE "#[^\n]*" "" map "${map}")
  if(NOT map MATCHES "global:([^}]*)local:")
    message(FATAL_ERROR "src/exports.map has no global: list before local:")
  endif()
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" names "${CMAKE_MATCH_1}")
  set(${out_var} ${names} PARENT_SCOPE)
endfunction()
