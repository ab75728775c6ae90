file(REMOVE ${OUT})
set(ENV{TARNWICK_TOLUA_TYPES} "${TYPES}")
execute_process(
  COMMAND ${TOLUA} -L ${HOOKS} -n ${NAME} -o ${OUT} ${PKG}
  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR err MATCHES "tolua internal error|error" OR NOT EXISTS ${OUT})
  file(REMOVE ${OUT})
  message(FATAL_ERROR "tolua++ failed on ${PKG}:\n${out}\n${err}")
endif()
