# The hardening that Debian's package builds apply (dpkg-buildflags with
# hardening=+all), for every Release build, so that the .deb and the
# tarballs are built with it whichever tree builds them: position-independent
# executables, fortified C library calls, stack protectors, stack clash
# probes, control-flow protection and a read-only relocation table bound at
# start. Included from the top-level CMakeLists.txt before any target.
#
# Measured side by side on a 1 KiB run it costs at most about 1 % CPU time,
# within the noise, and nothing measurable on a 1 GiB copy (doc/performance.md).
option(SHEERDOT_HARDEN "Build Release programs with Debian's hardening flags" ON)
if(NOT SHEERDOT_HARDEN OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  return()
endif()

include(CheckCXXCompilerFlag)
set(sheerdot_release "$<CONFIG:Release>")
# A compiler that defines _FORTIFY_SOURCE itself would warn of the
# redefinition.
set(sheerdot_hardening_compile -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fstack-protector-strong)
# The link needs it too: MinGW's compiler then links the library that holds
# the protector's guard and the checked calls (libssp).
set(sheerdot_hardening_link -fstack-protector-strong)

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # Control-flow protection is x86's CET; arm64 has branch protection
  # (pointer authentication and BTI) instead.
  foreach(flag -fstack-clash-protection -fcf-protection -mbranch-protection=standard)
    string(MAKE_C_IDENTIFIER "SHEERDOT_HAS${flag}" result)
    check_cxx_compiler_flag("${flag}" ${result})
    if(${result})
      list(APPEND sheerdot_hardening_compile "${flag}")
    endif()
  endforeach()
  list(APPEND sheerdot_hardening_link -Wl,-z,relro -Wl,-z,now)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()

add_compile_options("$<${sheerdot_release}:${sheerdot_hardening_compile}>")
add_link_options("$<${sheerdot_release}:${sheerdot_hardening_link}>")
