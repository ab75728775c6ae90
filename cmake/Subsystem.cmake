# One static library per subsystem folder, so a half-built subsystem never breaks the others'
# tests. The shared library and the all-in-one static library collect them all.
set_property(GLOBAL PROPERTY TARNWICK_SUBSYSTEMS "")

function(tarnwick_subsystem name)
  cmake_parse_arguments(SS "" "" "DEPS;PKGS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  set(target tw_${name})
  add_library(${target} STATIC ${srcs} ${SS_UNPARSED_ARGUMENTS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/Classes)
  target_link_libraries(${target} PUBLIC ${SS_DEPS})
  set_property(GLOBAL APPEND PROPERTY TARNWICK_SUBSYSTEMS ${target})
endfunction()
