# One static library per subsystem folder, built from every source in it but the ones a small
# target of its own builds (EXCLUDE). libtarnwick.so takes every library listed here whole.
set_property(GLOBAL PROPERTY TARNWICK_SUBSYSTEMS "")

# tarnwick_library(name SOURCES... DEPS...): the library tw_<name> from the given sources.
function(tarnwick_library name)
  cmake_parse_arguments(SS "" "" "SOURCES;DEPS" ${ARGN})
  set(target tw_${name})
  add_library(${target} STATIC ${SS_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/Classes)
  target_link_libraries(${target} PUBLIC ${SS_DEPS})
  set_property(GLOBAL APPEND PROPERTY TARNWICK_SUBSYSTEMS ${target})
endfunction()

# tarnwick_subsystem(name [generated sources...] [EXCLUDE files...] DEPS...): tw_<name> from
# the folder's sources.
function(tarnwick_subsystem name)
  cmake_parse_arguments(SS "" "" "EXCLUDE;DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(f ${SS_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${f})
  endforeach()
  tarnwick_library(${name} SOURCES ${srcs} ${SS_UNPARSED_ARGUMENTS} DEPS ${SS_DEPS})
endfunction()
