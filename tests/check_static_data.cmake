# Fails when one of the library's objects holds writable data. The codec keeps no state, so none
# of its bytes may sit in .data or .bss, nor in .init_array (code that would fill data at load
# time). .data.rel.ro is allowed: the loader relocates it once and it is read-only from then on.
string(REPLACE "|" ";" objects "${OBJECTS}")
set(found "")
foreach(object IN LISTS objects)
  execute_process(COMMAND ${READELF} -S -W ${object} OUTPUT_VARIABLE listing
                  COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "[^\n]+" lines "${listing}")
  foreach(line IN LISTS lines)
    # [Nr] Name Type Address Off Size ES Flg Lk Inf Al
    if(NOT line MATCHES "\\] +([^ ]+) +[A-Z_0-9]+ +[0-9a-f]+ [0-9a-f]+ ([0-9a-f]+) [0-9a-f]+ +([A-Za-z]*) ")
      continue()
    endif()
    set(name "${CMAKE_MATCH_1}")
    set(size "${CMAKE_MATCH_2}")
    set(flags "${CMAKE_MATCH_3}")
    if(flags MATCHES "W" AND flags MATCHES "A" AND NOT size MATCHES "^0+$"
       AND NOT name MATCHES "^\\.data\\.rel\\.ro")
      get_filename_component(file "${object}" NAME)
      list(APPEND found "${file}: ${name} (0x${size} bytes)")
    endif()
  endforeach()
endforeach()
list(LENGTH objects count)
if(count EQUAL 0)
  message(FATAL_ERROR "no object files given")
endif()
if(found)
  list(JOIN found "\n  " listed)
  message(FATAL_ERROR "writable data in the library:\n  ${listed}")
endif()
message(STATUS "${count} objects, no writable data")
