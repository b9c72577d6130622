# Script mode (cmake -P): writes a plain-text file for the Windows archive, with CRLF line ends.
#   cmake -DINPUT=README.md -DOUTPUT=README.txt -P windows_text.cmake
#   cmake -DMANPAGE=Rezomat.1 -DGROFF=/usr/bin/groff -DOUTPUT=Rezomat.txt -P windows_text.cmake
# A manual page is rendered by groff on the build host to plain ASCII: no overstriking for
# bold or underlined words and no terminal escape sequences.
if(MANPAGE)
  execute_process(COMMAND ${GROFF} -man -Tascii -P-c -P-b -P-u ${MANPAGE}
    OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
    message(FATAL_ERROR "groff could not render ${MANPAGE} (status ${status}):\n${errors}")
  endif()
else()
  file(READ ${INPUT} text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT}.tmp "${text}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
