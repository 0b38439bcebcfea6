# What the Windows program carries beyond its code, and what makes two
# builds of one commit give the same bytes. Included from the top-level
# CMakeLists.txt in Windows builds, once the sheerdot target exists.

# The manifest and the version resource, the version from project() and the
# copyright from the licence.
enable_language(RC)
file(STRINGS "${PROJECT_SOURCE_DIR}/LICENSE" sheerdot_copyright REGEX "^Copyright" LIMIT_COUNT 1)
string(APPEND sheerdot_copyright ", MIT License")
set(sheerdot_manifest "${PROJECT_SOURCE_DIR}/src/platform/windows.manifest")
configure_file("${PROJECT_SOURCE_DIR}/src/platform/windows.rc.in" "${PROJECT_BINARY_DIR}/sheerdot.rc" @ONLY)
target_sources(sheerdot PRIVATE "${PROJECT_BINARY_DIR}/sheerdot.rc")
# The resource compiler reads the manifest; a change to it must rebuild.
set_property(SOURCE "${PROJECT_BINARY_DIR}/sheerdot.rc" APPEND PROPERTY OBJECT_DEPENDS "${sheerdot_manifest}")

if(MINGW)
  # No link time in the PE header, and no path of the build machine in the
  # objects.
  target_link_options(sheerdot PRIVATE -Wl,--no-insert-timestamp)
  foreach(sheerdot_target sheerdot sheerdot_cli sheerdot_gif sheerdot_platform)
    target_compile_options(${sheerdot_target} PRIVATE
      "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
      "-ffile-prefix-map=${PROJECT_BINARY_DIR}=.")
  endforeach()
endif()
