# The sample, assembled in the build tree:
#   build/examples/content  the update repository the devserver serves: the scripts of
#                           examples/content plus the generated art, sounds and rules.out
#   build/examples/assets   the app package: examples/assets plus the update screen's art
# Both are made afresh whenever a source or the art tool changes, so nothing stale is served.
set(TARNWICK_EXAMPLES_DIR ${CMAKE_BINARY_DIR}/examples)
set(examples_src ${PROJECT_SOURCE_DIR}/examples)
file(GLOB_RECURSE examples_inputs CONFIGURE_DEPENDS ${examples_src}/content/* ${examples_src}/assets/*)
set(copy_assets "")
if(IS_DIRECTORY ${examples_src}/assets)
  set(copy_assets COMMAND ${CMAKE_COMMAND} -E copy_directory ${examples_src}/assets ${TARNWICK_EXAMPLES_DIR}/assets)
endif()
set(examples_stamp ${TARNWICK_EXAMPLES_DIR}/.built)
add_custom_command(OUTPUT ${examples_stamp}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${TARNWICK_EXAMPLES_DIR}/content ${TARNWICK_EXAMPLES_DIR}/assets
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TARNWICK_EXAMPLES_DIR}/content ${TARNWICK_EXAMPLES_DIR}/assets
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${examples_src}/content ${TARNWICK_EXAMPLES_DIR}/content
  ${copy_assets}
  COMMAND tarnwick-artgen --content ${TARNWICK_EXAMPLES_DIR}/content --assets ${TARNWICK_EXAMPLES_DIR}/assets
  COMMAND tarnwick-soundgen --out ${TARNWICK_EXAMPLES_DIR}/content
  COMMAND ${CMAKE_COMMAND} -E touch ${examples_stamp}
  DEPENDS tarnwick-artgen tarnwick-soundgen ${examples_inputs}
  COMMENT "Sample content and assets in ${TARNWICK_EXAMPLES_DIR}"
  VERBATIM)
add_custom_target(tarnwick_examples ALL DEPENDS ${examples_stamp})
