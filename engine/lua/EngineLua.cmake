# The engine's own Lua binding: engine/lua/pkg/*.pkg, generated at build time into tw_engine.
# Included once, after tw_engine exists.
include_guard(GLOBAL)

set(_engine_pkg_dir ${PROJECT_SOURCE_DIR}/engine/lua/pkg)
file(GLOB _engine_pkgs CONFIGURE_DEPENDS ${_engine_pkg_dir}/*.pkg)

# tolua++ resolves $pfile against its working directory; an absolute top file keeps it
# independent of where this is included from.
set(_engine_top "$#include \"engine/lua/EngineBinding.h\"\n")
foreach(part Geometry Base Nodes Menu Actions Director Platform)
  string(APPEND _engine_top "$pfile \"${_engine_pkg_dir}/${part}.pkg\"\n")
endforeach()
# The widgets (scroll view, table view) bring their own fragment, bound after the layers.
set(_widgets_pkg ${PROJECT_SOURCE_DIR}/engine/widgets/Widgets.pkg)
string(APPEND _engine_top "$pfile \"${_widgets_pkg}\"\n")
list(APPEND _engine_pkgs ${_widgets_pkg})
set(_engine_top_file ${CMAKE_BINARY_DIR}/engine_lua/Engine.pkg)
file(CONFIGURE OUTPUT ${_engine_top_file} CONTENT "${_engine_top}")

tarnwick_tolua(_engine_glue Engine ${_engine_top_file} DEPENDS ${_engine_pkgs})
add_custom_target(tw_engine_lua_glue DEPENDS ${_engine_glue})
target_sources(tw_engine PRIVATE ${_engine_glue})
add_dependencies(tw_engine tw_engine_lua_glue)
set_source_files_properties(${_engine_glue} TARGET_DIRECTORY tw_engine PROPERTIES GENERATED TRUE)
