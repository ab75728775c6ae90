# Shared part of the Debian cross toolchains: included by arm64.cmake and armhf.cmake after
# they set TW_CROSS_TRIPLET, TW_CROSS_PROCESSOR and TW_CROSS_QEMU.
#
# The compilers come from crossbuild-essential-<arch>, the libraries from Debian's multiarch
# packages (<pkg>:<arch> in /usr/lib/<triplet>), and everything built runs under qemu-user
# without binfmt: CMake puts the emulator in front of every test, test discovery and build
# step that runs a program of ours.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${TW_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${TW_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TW_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TW_CROSS_TRIPLET})

# The target's loader and libc are the multiarch ones (libc6:<arch>), found at their usual paths.
find_program(TW_QEMU NAMES ${TW_CROSS_QEMU}-static ${TW_CROSS_QEMU} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TW_QEMU})

# Programs (the tolua++ generator, lua5.1, java) are the build machine's; headers and
# libraries must never be: the host's x86-64 ones sit in /usr/lib and would link wrongly.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
list(APPEND CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)

# pkg-config answers for the target architecture only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${TW_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# libtolua++5.1-dev is not co-installable across architectures (it carries the generator), so
# the bootstrap unpacks the target's copy of its static library and header here.
set(TW_CROSS_EXTRA /opt/tarnwick-cross/${TW_CROSS_TRIPLET})
set(TOLUA_LIBRARY ${TW_CROSS_EXTRA}/usr/lib/libtolua++5.1.a CACHE FILEPATH "tolua++ runtime of the target")
set(TOLUA_INCLUDE_DIR ${TW_CROSS_EXTRA}/usr/include CACHE PATH "tolua++ header of the target")
