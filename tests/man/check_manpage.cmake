# Checks a rendered manual page: groff formats it without a warning, and the page names what it
# documents. For the tool's page (TOOL set): every subcommand and every option that the built
# program's --help and each subcommand's --help list. For the library's page (NAMES set): every
# export, each with its link in LINKS.
#   cmake -DGROFF=groff -DPAGE=man/msgframe.1 -DTOOL=bin/msgframe -P check_manpage.cmake
#   cmake -DGROFF=groff -DPAGE=man/msgframe.3 -DNAMES=Pack;... -DLINKS=man/links -P ...
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${GROFF} -ww -z -man ${PAGE} RESULT_VARIABLE result ERROR_VARIABLE warnings)
if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff -ww -man ${PAGE}: ${result}\n${warnings}")
endif()
# The page as a reader sees it, in plain ASCII (hyphens as '-', no overstrikes).
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${PAGE} OUTPUT_VARIABLE text
                COMMAND_ERROR_IS_FATAL ANY)
# Words broken at the end of a line are joined again.
string(REGEX REPLACE "([A-Za-z])-\n *" "\\1" text "${text}")
string(REGEX REPLACE "[ \t\n]+" " " text " ${text} ")

set(missing "")
function(expect word what)
  string(REGEX REPLACE "([][.+*?^$()|\\\\])" "\\\\\\1" pattern "${word}")
  if(NOT text MATCHES "[^A-Za-z0-9_-]${pattern}[^A-Za-z0-9_-]")
    set(missing "${missing}\n  ${what}" PARENT_SCOPE)
  endif()
endfunction()

# The lines of one section of CLI11's --help ("Subcommands:"), up to a blank line.
function(help_section help heading out_var)
  set(lines "")
  if(help MATCHES "\n${heading}:\n(([^\n]+\n)*)")
    string(REGEX MATCHALL "[^\n]+" lines "${CMAKE_MATCH_1}")
  endif()
  set(${out_var} "${lines}" PARENT_SCOPE)
endfunction()

# Every option the program or one command lists in its --help: CLI11 starts each option's line
# with two spaces and its names ("  -j,--jobs INT   Text"), whichever group it is listed in.
function(check_command)
  execute_process(COMMAND ${TOOL} ${ARGN} --help OUTPUT_VARIABLE help RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${TOOL} ${ARGN} --help exits with ${result}")
  endif()
  string(REGEX MATCHALL "\n  -[^ \n]+" options "${help}")
  if(NOT options)
    message(FATAL_ERROR "${TOOL} ${ARGN} --help lists no options:\n${help}")
  endif()
  foreach(names IN LISTS options)
    string(STRIP "${names}" names)
    string(REPLACE "," ";" names "${names}")
    foreach(option IN LISTS names)
      expect("${option}" "${option} (msgframe ${ARGN})")
    endforeach()
  endforeach()
  set(missing "${missing}" PARENT_SCOPE)
endfunction()

if(TOOL)
  check_command()
  execute_process(COMMAND ${TOOL} --help OUTPUT_VARIABLE help)
  help_section("${help}" Subcommands commands)
  if(NOT commands)
    message(FATAL_ERROR "${TOOL} --help lists no subcommands:\n${help}")
  endif()
  foreach(line IN LISTS commands)
    string(REGEX MATCH "^ *([^ ]+)" command "${line}")
    set(command ${CMAKE_MATCH_1})
    expect(${command} "the command ${command}")
    check_command(${command})
  endforeach()
endif()

foreach(name IN LISTS NAMES)
  expect(${name} "the export ${name}")
  set(link ${LINKS}/${name}.3.gz)
  if(IS_SYMLINK ${link})
    file(READ_SYMLINK ${link} target)
  endif()
  if(NOT IS_SYMLINK ${link} OR NOT target STREQUAL "msgframe.3.gz")
    set(missing "${missing}\n  the link ${name}(3)")
  endif()
endforeach()

if(missing)
  message(FATAL_ERROR "${PAGE} does not name:${missing}")
endif()
message(STATUS "${PAGE}: renders without warnings and names all it should")
