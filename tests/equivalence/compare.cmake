# Runs the unpacking record of the driver (NEW) and of the former unpacking
# (FORMER) over CORPUS and fails unless both print the same lines.
foreach(side NEW FORMER)
  execute_process(COMMAND ${${side}} ${CORPUS}
                  OUTPUT_VARIABLE out_${side} ERROR_VARIABLE err_${side} RESULT_VARIABLE rc_${side})
  if(NOT rc_${side} EQUAL 0)
    message(FATAL_ERROR "${${side}} failed (${rc_${side}}): ${err_${side}}")
  endif()
endforeach()
string(REGEX MATCHALL "\n" lines "${out_NEW}")
list(LENGTH lines count)
if(NOT out_NEW STREQUAL out_FORMER)
  file(WRITE ${WORK}/unpack_new.txt "${out_NEW}")
  file(WRITE ${WORK}/unpack_former.txt "${out_FORMER}")
  message(FATAL_ERROR "the unpacking differs from the former one: diff ${WORK}/unpack_former.txt ${WORK}/unpack_new.txt")
endif()
message(STATUS "${count} lines alike (${err_NEW})")
