# cmake --install: the header, the shared and the static library, a CMake package
# (find_package(msgframe) gives msgframe::msgframe and msgframe::msgframe_static) and a
# pkg-config file. CPack turns the same tree into a .deb.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(MSGFRAME_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/msgframe)

install(TARGETS msgframe msgframe_static EXPORT msgframeTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/msgframe.h ${MSGFRAME_GENERATED_INCLUDE}/msgframe_version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT msgframeTargets NAMESPACE msgframe:: DESTINATION ${MSGFRAME_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/msgframeConfig.cmake.in
  ${PROJECT_BINARY_DIR}/msgframeConfig.cmake INSTALL_DESTINATION ${MSGFRAME_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/msgframeConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/msgframeConfig.cmake
              ${PROJECT_BINARY_DIR}/msgframeConfigVersion.cmake
        DESTINATION ${MSGFRAME_CMAKE_DIR})

# The .pc file finds the prefix from its own place, so the tree works wherever it is unpacked.
file(RELATIVE_PATH MSGFRAME_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
     ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" MSGFRAME_PC_TO_PREFIX "${MSGFRAME_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/msgframe.pc.in ${PROJECT_BINARY_DIR}/msgframe.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/msgframe.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(CPACK_PACKAGE_NAME libmsgframe-dev)
set(CPACK_PACKAGE_VENDOR msgframe)
set(CPACK_PACKAGE_CONTACT "msgframe maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}: C header, libraries, CMake package")
# A Windows build packs the DLL, its import library, the static library and the header in a zip.
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
include(CPack)
