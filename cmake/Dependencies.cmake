# Every dependency comes from Debian's packages (scripts/bootstrap.sh installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(LUA51 REQUIRED IMPORTED_TARGET lua5.1)
pkg_check_modules(LUASOCKET REQUIRED IMPORTED_TARGET lua5.1-socket)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(CJSON REQUIRED IMPORTED_TARGET libcjson)
# The art generator's font rasteriser (build time only, over the system's own font).
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
# Text, and the pictures content files bring: the reference parsers, hardened for untrusted files.
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
# The gzip forms the development server serves and the publish tool writes.
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)

# The GL renderer: OpenGL ES 2.0 and EGL through libglvnd (libgles-dev, libegl-dev); Mesa's
# drivers (libegl-mesa0, libgl1-mesa-dri) give the tests a context without a display.
pkg_check_modules(GLESV2 REQUIRED IMPORTED_TARGET glesv2)
pkg_check_modules(EGL REQUIRED IMPORTED_TARGET egl)

# tolua++ ships no pkg-config file: runtime, header and generator are found by name.
find_program(TOLUA_EXECUTABLE NAMES tolua++5.1 REQUIRED)
find_library(TOLUA_LIBRARY NAMES libtolua++5.1.a tolua++5.1 REQUIRED)
find_path(TOLUA_INCLUDE_DIR NAMES tolua++.h REQUIRED)
add_library(tolua_runtime INTERFACE)
target_include_directories(tolua_runtime SYSTEM INTERFACE ${TOLUA_INCLUDE_DIR})
target_link_libraries(tolua_runtime INTERFACE ${TOLUA_LIBRARY} PkgConfig::LUA51)

# JNI headers only: the VM is the host's (Android, or the desktop JVM).
if(NOT DEFINED ENV{JAVA_HOME} AND EXISTS /usr/lib/jvm/java-17-openjdk-amd64)
  set(ENV{JAVA_HOME} /usr/lib/jvm/java-17-openjdk-amd64)
endif()
find_package(JNI REQUIRED COMPONENTS JVM)
find_package(Java 17 COMPONENTS Development)
add_library(jni_headers INTERFACE)
target_include_directories(jni_headers SYSTEM INTERFACE ${JNI_INCLUDE_DIRS})

if(TARNWICK_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TARNWICK_BENCH)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    set(TARNWICK_BENCH OFF)
  endif()
endif()
