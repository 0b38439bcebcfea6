# Renders the manual as plain text with CR LF line ends, for the Windows zip:
# no bold or underlining by backspacing, no escape sequences, so that any
# editor shows it as it is.
#
#   cmake -DGROFF=groff -DMANUAL=doc/sheerdot.1 -DOUTPUT=sheerdot-manual.txt
#         -P cmake/render_manual.cmake

execute_process(COMMAND "${GROFF}" -man -Tascii -P-c -P-b -P-u "${MANUAL}"
  RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
  message(FATAL_ERROR "groff cannot render ${MANUAL} (status ${status}):\n${errors}")
endif()
# A bullet is still drawn by overstriking, "+", a backspace and "o": the
# "o" stays.
string(ASCII 8 backspace)
string(REGEX REPLACE ".${backspace}" "" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
