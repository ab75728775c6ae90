# 32-bit ARM, hard float (Android's armeabi-v7a): ILP32, unsigned char, 32-bit long and size_t.
# cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armhf.cmake
set(TW_CROSS_TRIPLET arm-linux-gnueabihf)
set(TW_CROSS_PROCESSOR armv7l)
set(TW_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
