# cmake -DPROGRAM=path -DOUTPUT=file -P ManPage.cmake
# Writes a program's manual page, which it prints from its own option tables with --man-page.
execute_process(COMMAND ${PROGRAM} --man-page
                OUTPUT_FILE ${OUTPUT}.tmp
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "${PROGRAM} --man-page failed: ${rc}")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
