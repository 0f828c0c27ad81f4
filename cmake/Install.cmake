# cmake --install: the header, the shared and the static library, a CMake package
# (find_package(msgframe) gives msgframe::msgframe and msgframe::msgframe_static), a pkg-config
# file and the manual pages. CPack turns the same tree into three Debian packages (see
# cmake/Debian.cmake) or, for Windows, a zip (cmake/WindowsZip.cmake).
#
# Components: "library" is the shared library alone (the DLL on Windows), "development"
# everything a host builds against, "tool" the msgframe program. Install rules that name no
# component go to "development" (CMAKE_INSTALL_DEFAULT_COMPONENT_NAME, set at the top level).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(MSGFRAME_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/msgframe)

# The static library has a target file of its own, which the package leaves out for MSVC-style
# hosts (see cmake/msgframeConfig.cmake.in).
install(TARGETS msgframe EXPORT msgframeTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
          NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(TARGETS msgframe_static EXPORT msgframeStaticTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/include/msgframe.h ${MSGFRAME_GENERATED_INCLUDE}/msgframe_version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

install(EXPORT msgframeTargets NAMESPACE msgframe:: DESTINATION ${MSGFRAME_CMAKE_DIR})
install(EXPORT msgframeStaticTargets NAMESPACE msgframe:: DESTINATION ${MSGFRAME_CMAKE_DIR})
# A Windows package names msgframe.lib, the import library for MSVC-style linkers, when the
# build made one.
set(MSGFRAME_PACKAGE_MSVC_LIB "")
if(WIN32 AND MSGFRAME_MSVC_IMPORT_LIBRARY)
  set(MSGFRAME_PACKAGE_MSVC_LIB ${CMAKE_INSTALL_LIBDIR}/msgframe.lib)
endif()
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/msgframeConfig.cmake.in
  ${PROJECT_BINARY_DIR}/msgframeConfig.cmake INSTALL_DESTINATION ${MSGFRAME_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/msgframeConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/msgframeConfig.cmake
              ${PROJECT_BINARY_DIR}/msgframeConfigVersion.cmake
        DESTINATION ${MSGFRAME_CMAKE_DIR})

# The .pc file carries every define a host of this build needs: MSGFRAME_STDCALL for a
# __stdcall DLL, and with --static on Windows MSGFRAME_STATIC, which the static library's host
# must define, and -static. On Linux it names the prefix it is installed to (cmake --install --prefix, or /usr
# in the Debian packages), so it is written at install time; pkg-config
# --define-variable=prefix=DIR reads a tree that was moved. A Windows tree has no fixed place (the
# zip is unpacked anywhere), so its prefix is the file's own place, which pkg-config and pkgconf
# on Windows, and pkgconf --define-prefix elsewhere, turn into a clean path.
if(WIN32)
  file(RELATIVE_PATH msgframe_pc_up ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" msgframe_pc_up "${msgframe_pc_up}")
  set(msgframe_pc_prefix "[[\${pcfiledir}/${msgframe_pc_up}]]")
else()
  set(msgframe_pc_prefix "\${CMAKE_INSTALL_PREFIX}")
endif()
foreach(dir IN ITEMS LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(MSGFRAME_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(MSGFRAME_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(MSGFRAME_PC_DEFINES "")
set(MSGFRAME_PC_CFLAGS_PRIVATE "")
if(MSGFRAME_STDCALL)
  string(APPEND MSGFRAME_PC_DEFINES " -DMSGFRAME_STDCALL")
endif()
# On Windows the static library's host also links with -static: MinGW links the C++ runtime the
# library needs (libstdc++, libgcc, winpthread) into a program only then, and only then takes
# libmsgframe.a for -lmsgframe rather than the import library.
set(MSGFRAME_PC_LIBS_PRIVATE "-lstdc++ -lm")
if(WIN32)
  set(MSGFRAME_PC_CFLAGS_PRIVATE "Cflags.private: -DMSGFRAME_STATIC\n")
  set(MSGFRAME_PC_LIBS_PRIVATE "-static -lstdc++ -lm")
endif()
install(CODE "
  set(MSGFRAME_PC_PREFIX ${msgframe_pc_prefix})
  set(PROJECT_DESCRIPTION [[${PROJECT_DESCRIPTION}]])
  set(PROJECT_VERSION [[${PROJECT_VERSION}]])
  set(MSGFRAME_PC_LIBDIR [[${MSGFRAME_PC_LIBDIR}]])
  set(MSGFRAME_PC_INCLUDEDIR [[${MSGFRAME_PC_INCLUDEDIR}]])
  set(MSGFRAME_PC_DEFINES [[${MSGFRAME_PC_DEFINES}]])
  set(MSGFRAME_PC_CFLAGS_PRIVATE [[${MSGFRAME_PC_CFLAGS_PRIVATE}]])
  set(MSGFRAME_PC_LIBS_PRIVATE [[${MSGFRAME_PC_LIBS_PRIVATE}]])
  configure_file([[${PROJECT_SOURCE_DIR}/cmake/msgframe.pc.in]]
                 [[${PROJECT_BINARY_DIR}/pkgconfig/msgframe.pc]] @ONLY)")
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/msgframe.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The example host and the C# and Pascal bindings, for a host to start from: in the Windows zip
# under examples\, in libmsgframe-dev under /usr/share/doc/libmsgframe-dev/examples.
if(WIN32)
  set(MSGFRAME_EXAMPLES_DIR examples)
else()
  set(MSGFRAME_EXAMPLES_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/libmsgframe-dev/examples)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/examples/c/host.c DESTINATION ${MSGFRAME_EXAMPLES_DIR}/c)
install(FILES ${PROJECT_SOURCE_DIR}/bindings/dotnet/MsgFrame.cs
        DESTINATION ${MSGFRAME_EXAMPLES_DIR}/dotnet)
# The mapping serves mono on Linux alone.
if(NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/bindings/dotnet/MsgFrame.dll.config
          DESTINATION ${MSGFRAME_EXAMPLES_DIR}/dotnet)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/bindings/pascal/msgframe.pas
        DESTINATION ${MSGFRAME_EXAMPLES_DIR}/pascal)
# The C# binding's assembly: beside msgframe.dll in the zip, in /usr/lib/cli/msgframe (where
# Debian keeps assemblies) with the mapping mono needs on Linux.
if(MSGFRAME_DOTNET_ASSEMBLY AND WIN32)
  install(FILES ${MSGFRAME_DOTNET_ASSEMBLY} DESTINATION ${CMAKE_INSTALL_BINDIR})
elseif(MSGFRAME_DOTNET_ASSEMBLY)
  install(FILES ${MSGFRAME_DOTNET_ASSEMBLY} ${MSGFRAME_DOTNET_ASSEMBLY}.config
          DESTINATION lib/cli/msgframe)
endif()

set(CPACK_PACKAGE_NAME msgframe)
set(CPACK_PACKAGE_VENDOR "msgframe developers")
set(CPACK_PACKAGE_CONTACT "msgframe developers <msgframe@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# Packages and cpack's work folders go into the build directory, wherever cpack is run from.
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsZip.cmake)
else()
  include(${CMAKE_CURRENT_LIST_DIR}/Debian.cmake)
endif()
include(CPack)
