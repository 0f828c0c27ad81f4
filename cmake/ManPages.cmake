# The manual pages: scdoc sources in doc/, turned into roff at build time and installed gzipped,
# as Debian ships them: msgframe(1) with the tool, msgframe(3) with the header, and one link to
# msgframe(3) per export. Without scdoc (a minimal machine) the pages are left out.
find_program(MSGFRAME_SCDOC scdoc)
find_program(MSGFRAME_GZIP gzip)
if(NOT MSGFRAME_SCDOC OR NOT MSGFRAME_GZIP)
  message(STATUS "msgframe: scdoc or gzip not found, the manual pages are left out")
  return()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/Exports.cmake)

set(MSGFRAME_MAN_DIR ${PROJECT_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${MSGFRAME_MAN_DIR})
set(msgframe_pages msgframe.3)
if(TARGET msgframe_tool)
  list(APPEND msgframe_pages msgframe.1)
endif()
set(msgframe_page_files "")
foreach(page IN LISTS msgframe_pages)
  set(source ${PROJECT_SOURCE_DIR}/doc/${page}.scd)
  add_custom_command(OUTPUT ${MSGFRAME_MAN_DIR}/${page} ${MSGFRAME_MAN_DIR}/${page}.gz
    COMMAND ${CMAKE_COMMAND} -DSCDOC=${MSGFRAME_SCDOC} -DSOURCE=${source}
            -DPAGE=${MSGFRAME_MAN_DIR}/${page} -P ${CMAKE_CURRENT_LIST_DIR}/render_manpage.cmake
    DEPENDS ${source} ${CMAKE_CURRENT_LIST_DIR}/render_manpage.cmake
    COMMENT "Rendering the manual page ${page}")
  list(APPEND msgframe_page_files ${MSGFRAME_MAN_DIR}/${page}.gz)
endforeach()
add_custom_target(manpages ALL DEPENDS ${msgframe_page_files})

# Pack(3), UnPack(3), ...: symbolic links to msgframe(3), which documents every export.
msgframe_exports(msgframe_export_names)
file(REMOVE_RECURSE ${MSGFRAME_MAN_DIR}/links)
file(MAKE_DIRECTORY ${MSGFRAME_MAN_DIR}/links)
set(msgframe_page_links "")
foreach(name IN LISTS msgframe_export_names)
  file(CREATE_LINK msgframe.3.gz ${MSGFRAME_MAN_DIR}/links/${name}.3.gz SYMBOLIC)
  list(APPEND msgframe_page_links ${MSGFRAME_MAN_DIR}/links/${name}.3.gz)
endforeach()

if(MSGFRAME_INSTALL)
  include(GNUInstallDirs)
  install(FILES ${MSGFRAME_MAN_DIR}/msgframe.3.gz ${msgframe_page_links}
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT development)
  if(TARGET msgframe_tool)
    install(FILES ${MSGFRAME_MAN_DIR}/msgframe.1.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
  endif()
endif()

if(MSGFRAME_BUILD_TESTS)
  find_program(MSGFRAME_GROFF groff)
  if(NOT MSGFRAME_GROFF)
    message(STATUS "msgframe: groff not found, the manual pages are not checked")
    return()
  endif()
  set(check ${PROJECT_SOURCE_DIR}/tests/man/check_manpage.cmake)
  add_test(NAME manpage_msgframe_3
           COMMAND ${CMAKE_COMMAND} -DGROFF=${MSGFRAME_GROFF} -DPAGE=${MSGFRAME_MAN_DIR}/msgframe.3
                   "-DNAMES=${msgframe_export_names}" -DLINKS=${MSGFRAME_MAN_DIR}/links -P ${check})
  if(TARGET msgframe_tool)
    add_test(NAME manpage_msgframe_1
             COMMAND ${CMAKE_COMMAND} -DGROFF=${MSGFRAME_GROFF} -DPAGE=${MSGFRAME_MAN_DIR}/msgframe.1
                     -DTOOL=$<TARGET_FILE:msgframe_tool> -P ${check})
  endif()
endif()
