# Cross build of the 32-bit Windows program with Debian's mingw-w64
# compilers of the posix thread model (package g++-mingw-w64-i686-posix,
# which brings its gcc and binutils), the one whose libstdc++ has
# std::thread, which the tests use.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(sheerdot_mingw_prefix i686-w64-mingw32)
set(CMAKE_C_COMPILER ${sheerdot_mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${sheerdot_mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${sheerdot_mingw_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${sheerdot_mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything static, the compiler's runtime and winpthreads included, so that
# the program runs on a Windows machine with nothing installed.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The tests run the Windows programs under Wine when it is there.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(sheerdot_wine NAMES wine)
  if(sheerdot_wine)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${sheerdot_wine})
  endif()
endif()
