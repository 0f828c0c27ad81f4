# The Debian packages, split the way Debian ships a library:
#   libmsgframe<SOVERSION>  the shared library alone, in the multiarch directory
#   libmsgframe-dev         header, .so link, static library, CMake package, .pc, msgframe(3)
#   msgframe                the tool and msgframe(1)
# Configure with -DCMAKE_INSTALL_PREFIX=/usr for Debian's layout (lib/<triplet>), and with the
# flags of dpkg-buildflags in the environment (README, "Debian packages"); then
#   cpack --config BUILD/CPackConfig.cmake     # BUILD/packages/*.deb
include(${CMAKE_CURRENT_LIST_DIR}/Exports.cmake)

if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "msgframe: the Debian packages expect -DCMAKE_INSTALL_PREFIX=/usr (the "
                 "libraries then go to ${CMAKE_INSTALL_PREFIX}/lib/<triplet>)")
endif()

get_target_property(msgframe_soversion msgframe SOVERSION)
set(msgframe_library_package libmsgframe${msgframe_soversion})
set(msgframe_debian_dir ${PROJECT_BINARY_DIR}/debian)
set(msgframe_debian_source ${CMAKE_CURRENT_LIST_DIR}/debian)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL library development)
if(TARGET msgframe_tool)
  list(APPEND CPACK_COMPONENTS_ALL tool)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE msgframe)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Control files 0644, scripts 0755, as dpkg-deb expects them.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

# The maintainer, the copyright holder and the license text come from LICENSE, and the file
# name of the changelog from the version: a version without a Debian revision is a native one,
# whose changelog is changelog.gz (changelog.Debian.gz otherwise).
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE msgframe_copyright_line REGEX "^Copyright " LIMIT_COUNT 1)
if(NOT msgframe_copyright_line MATCHES "^Copyright \\(c\\) ([0-9-]+) (.+)$")
  message(FATAL_ERROR "LICENSE has no line 'Copyright (c) YEAR HOLDER'")
endif()
set(MSGFRAME_COPYRIGHT "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
file(READ ${PROJECT_SOURCE_DIR}/LICENSE msgframe_license)
# The license's own text starts after the copyright line; DEP-5 indents it by one space and
# writes an empty line as " .".
string(REGEX REPLACE "^.*\nCopyright [^\n]*\n\n" "" msgframe_license "${msgframe_license}")
string(REGEX REPLACE "\n+$" "" msgframe_license "${msgframe_license}")
string(REPLACE "\n\n" "\n.\n" msgframe_license "${msgframe_license}")
string(REPLACE "\n" "\n " MSGFRAME_LICENSE_TEXT " ${msgframe_license}")
set(MSGFRAME_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
configure_file(${msgframe_debian_source}/copyright.in ${msgframe_debian_dir}/copyright @ONLY)

# The changelog's date is the last commit's, so that the same sources give the same packages.
set(msgframe_epoch "$ENV{SOURCE_DATE_EPOCH}")
if(NOT msgframe_epoch)
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE msgframe_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
set(msgframe_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} "${msgframe_epoch}")
string(TIMESTAMP MSGFRAME_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${msgframe_saved_epoch}")
# The changelog says what each version brought; its first entry, dated by the last commit, must be
# this version's.
file(STRINGS ${msgframe_debian_source}/changelog.in msgframe_changelog_head LIMIT_COUNT 1)
if(NOT msgframe_changelog_head MATCHES "^msgframe \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog.in starts with '${msgframe_changelog_head}': "
                      "add an entry for ${PROJECT_VERSION} at the top")
endif()
configure_file(${msgframe_debian_source}/changelog.in ${msgframe_debian_dir}/changelog @ONLY)
if(PROJECT_VERSION MATCHES "-")
  set(msgframe_changelog changelog.Debian.gz)
else()
  set(msgframe_changelog changelog.gz)
endif()
add_custom_command(OUTPUT ${msgframe_debian_dir}/${msgframe_changelog}
  COMMAND gzip -9n -c changelog > ${msgframe_changelog}
  DEPENDS ${msgframe_debian_dir}/changelog
  WORKING_DIRECTORY ${msgframe_debian_dir})
add_custom_target(debian_changelog ALL DEPENDS ${msgframe_debian_dir}/${msgframe_changelog})

# The symbols file: every export of src/exports.txt, with the version that brought it.
msgframe_exports(msgframe_export_names)
set(msgframe_symbols "libmsgframe.so.${msgframe_soversion} ${msgframe_library_package} #MINVER#
* Build-Depends-Package: libmsgframe-dev\n")
foreach(name IN LISTS msgframe_export_names)
  msgframe_export_since(${name} since)
  string(APPEND msgframe_symbols " ${name}@Base ${since}\n")
endforeach()
file(WRITE ${msgframe_debian_dir}/symbols "${msgframe_symbols}")
# The shlibs file, which Debian still asks for beside the symbols file, for tools that read only
# it: this version or later.
file(WRITE ${msgframe_debian_dir}/shlibs
     "libmsgframe ${msgframe_soversion} ${msgframe_library_package} (>= ${PROJECT_VERSION})\n")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)

set(msgframe_package_names
    library ${msgframe_library_package} development libmsgframe-dev tool msgframe)
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  list(FIND msgframe_package_names ${component} index)
  math(EXPR index "${index} + 1")
  list(GET msgframe_package_names ${index} package)
  string(TOUPPER ${component} COMPONENT)
  set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_NAME ${package})
  install(FILES ${msgframe_debian_dir}/copyright ${msgframe_debian_dir}/${msgframe_changelog}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

set(msgframe_about [=[
msgframe converts one fixed 5920-byte record (MsgRecord) to and from a
compact, bitmap-framed message: a 4-character message type, an 8-byte field
presence bitmap, then the announced fields back to back. A built-in catalogue
says which fields the message of each pair of message type and group code
carries; texts travel byte for byte, numbers as zero-filled digits.
]=])

set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "record to bitmap-framed message codec - shared library
${msgframe_about}
The library has a plain C interface, keeps no state, takes no heap memory
and may be called from any number of threads at once.

This package contains the shared library.")
# ldconfig runs from dpkg's trigger, not from maintainer scripts. The library's own
# dependencies come from dpkg-shlibdeps at package time (cmake/debian/CPackProjectConfig.cmake):
# CPack's own run would also add maintainer scripts that call ldconfig.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
    ${msgframe_debian_source}/triggers ${msgframe_debian_dir}/shlibs ${msgframe_debian_dir}/symbols)
file(GENERATE OUTPUT ${msgframe_debian_dir}/library-file CONTENT "$<TARGET_FILE:msgframe>")
set(MSGFRAME_DEBIAN_DIR ${msgframe_debian_dir})
configure_file(${msgframe_debian_source}/CPackProjectConfig.cmake.in
               ${msgframe_debian_dir}/CPackProjectConfig.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${msgframe_debian_dir}/CPackProjectConfig.cmake)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${msgframe_library_package} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "record to bitmap-framed message codec - development files
${msgframe_about}
This package contains what a host program builds against: the header
msgframe.h, the static library, the CMake package (find_package(msgframe)),
the pkg-config file and the msgframe(3) manual page; and, in
/usr/share/doc/libmsgframe-dev/examples, an example host in C and the
declarations of the record and the exports for C# (.NET, mono) and for
Free Pascal and Delphi.")

set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_TOOL_DESCRIPTION "command-line tool for bitmap-framed messages
${msgframe_about}
The msgframe tool packs JSON records into messages, reads messages back
as JSON Lines, explains a message field by field (naming the fault of a
malformed one) and lists the built-in message definitions.")

# The library's install rule runs strip on the shared library and the tool; the static library
# keeps its symbols and loses its debugging information.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND [[${CMAKE_STRIP}]] --strip-debug
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:msgframe_static>\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()" COMPONENT development)
