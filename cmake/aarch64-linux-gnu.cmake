# Cross build of the 64-bit ARM Linux program with Debian's cross compilers
# (package g++-aarch64-linux-gnu). The tests then run under qemu-user
# (package qemu-user-static) where it is installed, with the cross C
# library's loader for the dynamically linked programs.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(sheerdot_cross_prefix aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${sheerdot_cross_prefix}-gcc)
set(CMAKE_CXX_COMPILER ${sheerdot_cross_prefix}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${sheerdot_cross_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# No pkg-config of the build machine: its libraries are not this target's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${sheerdot_cross_prefix}/pkgconfig")

if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(sheerdot_qemu NAMES qemu-aarch64-static qemu-aarch64)
  if(sheerdot_qemu)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${sheerdot_qemu};-L;/usr/${sheerdot_cross_prefix}")
  endif()
endif()
