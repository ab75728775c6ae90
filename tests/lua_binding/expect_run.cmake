# Runs RUNNER with ARGS (through EMULATOR in a cross build); passes when it exits with CODE
# and stderr matches PATTERN.
execute_process(COMMAND ${EMULATOR} ${RUNNER} ${ARGS} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc STREQUAL "${CODE}")
  message(FATAL_ERROR "exit code ${rc}, expected ${CODE}\nstdout:\n${out}\nstderr:\n${err}")
endif()
if(PATTERN AND NOT err MATCHES "${PATTERN}")
  message(FATAL_ERROR "stderr does not match '${PATTERN}':\n${err}")
endif()
