# MsgFrame.Net.dll: the C# binding (bindings/dotnet/MsgFrame.cs) as an assembly that a .NET host
# references, so that the host needs no unsafe code of its own; compiled with mono's mcs where it
# is found (mono-mcs), for the __stdcall DLL with MSGFRAME_STDCALL defined. Windows looks for a
# DLL's name without regard to case, so the assembly cannot be called MsgFrame.dll beside
# msgframe.dll. On Linux it goes with MsgFrame.Net.dll.config, the mapping mono needs to find
# libmsgframe.so.1.
find_program(MSGFRAME_MCS mcs)
if(NOT MSGFRAME_MCS)
  message(STATUS "msgframe: MsgFrame.Net.dll (the C# binding as an assembly): left out, mcs "
                 "(mono-mcs) is missing")
  return()
endif()

set(MSGFRAME_DOTNET_DIR ${PROJECT_BINARY_DIR}/dotnet)
set(MSGFRAME_DOTNET_ASSEMBLY ${MSGFRAME_DOTNET_DIR}/MsgFrame.Net.dll)
set(msgframe_dotnet_source ${PROJECT_SOURCE_DIR}/bindings/dotnet/MsgFrame.cs)
set(msgframe_dotnet_defines "")
if(WIN32 AND MSGFRAME_STDCALL)
  set(msgframe_dotnet_defines -define:MSGFRAME_STDCALL)
endif()
add_custom_command(OUTPUT ${MSGFRAME_DOTNET_ASSEMBLY} ${MSGFRAME_DOTNET_ASSEMBLY}.config
  COMMAND ${CMAKE_COMMAND} -E make_directory ${MSGFRAME_DOTNET_DIR}
  COMMAND ${MSGFRAME_MCS} -nologo -unsafe -optimize -warn:4 -warnaserror -target:library
          ${msgframe_dotnet_defines} -out:${MSGFRAME_DOTNET_ASSEMBLY} ${msgframe_dotnet_source}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/bindings/dotnet/MsgFrame.dll.config
          ${MSGFRAME_DOTNET_ASSEMBLY}.config
  DEPENDS ${msgframe_dotnet_source} ${PROJECT_SOURCE_DIR}/bindings/dotnet/MsgFrame.dll.config
  COMMENT "Compiling bindings/dotnet/MsgFrame.cs into MsgFrame.Net.dll with mcs"
  VERBATIM)
add_custom_target(msgframe_dotnet ALL DEPENDS ${MSGFRAME_DOTNET_ASSEMBLY})
