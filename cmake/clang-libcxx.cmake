# clang with its own C++ library, libc++ (Debian's clang, libc++-dev and
# libc++abi-dev), as on macOS and FreeBSD. GoogleTest is then built from
# its sources: the system's copy is built against libstdc++.
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_FLAGS_INIT "-stdlib=libc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-stdlib=libc++")
set(CMAKE_DISABLE_FIND_PACKAGE_GTest ON)
