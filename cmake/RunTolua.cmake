file(REMOVE ${OUT})
set(ENV{TARNWICK_TOLUA_TYPES} "${TYPES}")
execute_process(
  COMMAND ${TOLUA} -L ${HOOKS} -n ${NAME} -o ${OUT} ${PKG}
  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE out)
# The generator reports a failing hook on standard output and still writes an empty file.
set(size 0)
if(EXISTS ${OUT})
  file(SIZE ${OUT} size)
endif()
if(NOT rc EQUAL 0 OR err MATCHES "tolua internal error|error" OR out MATCHES "tolua internal error" OR size EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "tolua++ failed on ${PKG}:\n${out}\n${err}")
endif()
