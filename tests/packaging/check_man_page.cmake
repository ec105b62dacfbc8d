# cmake -DGROFF=<groff> -DPAGE=<kelvo.1> -P check_man_page.cmake
#
# Formats the page as man does, with every warning on: any warning fails.
execute_process(COMMAND "${GROFF}" -ww -b -z -t -man "${PAGE}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT err STREQUAL "")
  message(FATAL_ERROR "groff: status ${status}\n${err}")
endif()
execute_process(COMMAND "${GROFF}" -t -man -Tutf8 -P-cbou "${PAGE}"
                RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE err)
foreach(section NAME SYNOPSIS OPTIONS FILES ENVIRONMENT "EXIT STATUS" "BACKUP MODE")
  string(FIND "${text}" "${section}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the rendered page has no section ${section}")
  endif()
endforeach()
# Words that configure_file would take for variables of its own and blank
# out must come through: the temporary file's name.
foreach(word "@KLVTMP@XXXXXX.MID" "@KLVTMP@ (unnamed)")
  string(FIND "${text}" "${word}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the rendered page does not name ${word}")
  endif()
endforeach()
