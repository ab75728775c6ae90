# Generates tolua++ glue at build time. The generator exits 0 even on errors, so the
# wrapper script fails the step when the output is missing or stderr reports an error.
# Every module, the engine's and the game's, is generated with the same hooks, so numbers and
# objects convert the same way in each.
set(TOLUA_HOOKS ${PROJECT_SOURCE_DIR}/engine/lua/tolua_hooks.lua)

function(tarnwick_tolua out_var name pkg)
  cmake_parse_arguments(TL "EXPORTED" "" "DEPENDS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/tolua_${name}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DTOLUA=${TOLUA_EXECUTABLE} -DHOOKS=${TOLUA_HOOKS}
            -DNAME=${name} -DPKG=${pkg} -DOUT=${out}
            -P ${PROJECT_SOURCE_DIR}/cmake/RunTolua.cmake
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    DEPENDS ${pkg} ${TL_DEPENDS} ${TOLUA_HOOKS} ${PROJECT_SOURCE_DIR}/cmake/RunTolua.cmake
    COMMENT "tolua++ ${name}"
    VERBATIM)
  # The generator's own text (unused state parameters in modules without types, and such)
  # warns but never fails the build; the hooks' part of it is kept warning-free.
  set_source_files_properties(${out} PROPERTIES COMPILE_OPTIONS -Wno-error)
  # EXPORTED: the module's openers are C symbols of the library, found by name (dlsym,
  # package.loadlib); tolua++ itself declares them with C++ linkage.
  if(TL_EXPORTED)
    set_source_files_properties(${out} PROPERTIES
      COMPILE_DEFINITIONS [[TOLUA_API=extern "C" __attribute__((visibility("default")))]])
  endif()
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()
