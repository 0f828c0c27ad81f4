# Fails unless the C# binding's Native class and the Pascal unit declare every export in NAMES (in
# C# an import of its own name, or of another with EntryPoint naming it).
#   cmake -DNAMES=Pack;... -DCSHARP=MsgFrame.cs -DPASCAL=msgframe.pas -P check_declarations.cmake
cmake_minimum_required(VERSION 3.25)
file(READ ${CSHARP} csharp)
file(READ ${PASCAL} pascal)
set(missing "")
foreach(name IN LISTS NAMES)
  if(NOT csharp MATCHES "static extern [A-Za-z]+ ${name}\\(|EntryPoint = \"${name}\"")
    string(APPEND missing "\n  ${name} in ${CSHARP}")
  endif()
  if(NOT pascal MATCHES "external MsgFrameLibrary[ \n]+name '${name}';")
    string(APPEND missing "\n  ${name} in ${PASCAL}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "exports not declared:${missing}")
endif()
