# Checks doc/sheerdot.1: groff renders it without a warning, mandb can read
# its NAME line, its title line carries the version of project(), the
# sections readers look for are there, its date is that of the version's
# section in NEWS.md, and its SYNOPSIS shows the command line of the
# program's own usage text.
#
#   cmake -DGROFF=groff -DMANUAL=doc/sheerdot.1 [-DLEXGROG=lexgrog]
#         [-DVERSION=1.0.0 [-DNEWS=NEWS.md]] [-DPROGRAM=build/sheerdot] -P tests/check_manual.cmake

# -ww turns on every warning; groff still exits 0 after one, so its
# standard error has to be empty.
execute_process(COMMAND "${GROFF}" -ww -man -z "${MANUAL}"
  RESULT_VARIABLE status ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff -ww -man -z ${MANUAL} (status ${status}):\n${warnings}")
endif()

# What whatis(1) and apropos(1) show comes from the NAME line.
if(LEXGROG)
  execute_process(COMMAND "${LEXGROG}" "${MANUAL}" RESULT_VARIABLE status OUTPUT_VARIABLE name_line)
  if(NOT status EQUAL 0 OR NOT name_line MATCHES "\"sheerdot - ")
    message(FATAL_ERROR "lexgrog cannot read the NAME section (status ${status}): ${name_line}")
  endif()
endif()

# man shows the title line's fourth field at the foot of every page.
if(VERSION)
  file(STRINGS "${MANUAL}" title REGEX "^\\.TH ")
  if(NOT title MATCHES "^\\.TH SHEERDOT 1 ([0-9-]+) \"sheerdot ([^\"]*)\" ")
    message(FATAL_ERROR "${MANUAL}: no date and version in its title line: ${title}")
  endif()
  set(manual_date "${CMAKE_MATCH_1}")
  if(NOT CMAKE_MATCH_2 STREQUAL VERSION)
    message(FATAL_ERROR "${MANUAL} is for version ${CMAKE_MATCH_2}, the project is ${VERSION}")
  endif()
  # The date at the foot of the page is the release's, as NEWS.md gives it.
  if(NEWS)
    file(STRINGS "${NEWS}" release REGEX "^## ${VERSION} ")
    if(NOT release MATCHES "^## [^ ]+ \\(([0-9-]+)\\)$")
      message(FATAL_ERROR "${NEWS} has no line '## ${VERSION} (date)': ${release}")
    endif()
    if(NOT CMAKE_MATCH_1 STREQUAL manual_date)
      message(FATAL_ERROR "${MANUAL} is dated ${manual_date}, ${NEWS} dates ${VERSION} ${CMAKE_MATCH_1}")
    endif()
  endif()
endif()

# Plain text: no bold or underlining by backspacing, no SGR sequences.
execute_process(COMMAND "${GROFF}" -man -Tascii -P-c -P-b -P-u -rLL=200n "${MANUAL}"
  RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "groff cannot render ${MANUAL}:\n${errors}")
endif()

foreach(section NAME SYNOPSIS DESCRIPTION OPTIONS OPERANDS "EXIT STATUS" DIAGNOSTICS NOTES EXAMPLES CAVEATS
    "REPORTING BUGS" COPYRIGHT "SEE ALSO")
  if(NOT text MATCHES "\n${section}\n")
    message(FATAL_ERROR "${MANUAL} has no ${section} section")
  endif()
endforeach()

if(PROGRAM)
  execute_process(COMMAND "${PROGRAM}" RESULT_VARIABLE status ERROR_VARIABLE usage OUTPUT_QUIET)
  if(NOT usage MATCHES "^Usage: ([^\n]*)\n")
    message(FATAL_ERROR "no usage text from ${PROGRAM} (status ${status}): ${usage}")
  endif()
  string(REGEX REPLACE "[<>]" "" usage_line "${CMAKE_MATCH_1}")

  if(NOT text MATCHES "\nSYNOPSIS\n +([^\n]*)\n")
    message(FATAL_ERROR "the SYNOPSIS of ${MANUAL} is empty")
  endif()
  set(synopsis_line "${CMAKE_MATCH_1}")
  if(NOT synopsis_line STREQUAL usage_line)
    message(FATAL_ERROR "SYNOPSIS \"${synopsis_line}\" differs from the usage text \"${usage_line}\"")
  endif()
endif()
