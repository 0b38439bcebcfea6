# Read by CPack, in a cross build's Debian package, once the program is
# built: its dependency on the C library, "libc6 (>= 2.NN)", from the newest
# symbol version the program asks of it, which is what dpkg-shlibdeps finds
# from the C library's symbols file for the build machine's own packages.
# The C++ runtime is linked into the program. Expects sheerdot_objdump and
# sheerdot_program.
execute_process(COMMAND "${sheerdot_objdump}" -T "${sheerdot_program}"
  RESULT_VARIABLE status OUTPUT_VARIABLE symbols ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${sheerdot_objdump} -T ${sheerdot_program} failed: ${errors}")
endif()
string(REGEX MATCHALL "GLIBC_[0-9]+\\.[0-9.]+" versions "${symbols}")
set(newest "")
foreach(version IN LISTS versions)
  string(REPLACE "GLIBC_" "" version "${version}")
  if(newest STREQUAL "" OR version VERSION_GREATER newest)
    set(newest "${version}")
  endif()
endforeach()
if(newest STREQUAL "")
  message(FATAL_ERROR "${sheerdot_program} asks the C library for no versioned symbol")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${newest})")
