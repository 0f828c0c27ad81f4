# cmake -DSCDOC=... -DSOURCE=page.scd -DPAGE=out/page.N -P render_manpage.cmake
# Turns a scdoc source into roff (PAGE) and the gzip -9n copy that is installed (PAGE.gz).
execute_process(COMMAND ${SCDOC} INPUT_FILE ${SOURCE} OUTPUT_FILE ${PAGE}.tmp
                RESULT_VARIABLE result ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  file(REMOVE ${PAGE}.tmp)
  message(FATAL_ERROR "scdoc ${SOURCE}: ${error}")
endif()
file(RENAME ${PAGE}.tmp ${PAGE})
execute_process(COMMAND gzip -9n -c ${PAGE} OUTPUT_FILE ${PAGE}.gz COMMAND_ERROR_IS_FATAL ANY)
