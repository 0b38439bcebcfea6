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

# The zip's documents for users: a short README with CR LF line ends and the
# manual rendered from doc/sheerdot.1 as plain text, so that Notepad shows
# both. Without groff the zip carries no manual.
set(sheerdot_windows_documents "${PROJECT_BINARY_DIR}/README.txt")
set(sheerdot_page_entry "")
if(sheerdot_page_built)
  # configure_file leaves the line ends of a substituted value as they are.
  string(CONCAT sheerdot_page_entry "\r\n"
    "  sheerdot.html         the same in a web page: open it in a browser,\r\n"
    "                        choose GIFs, click the colour to clear, save")
endif()
configure_file("${PROJECT_SOURCE_DIR}/doc/windows-readme.txt.in" "${PROJECT_BINARY_DIR}/README.txt"
  @ONLY NEWLINE_STYLE CRLF)
find_program(SHEERDOT_GROFF groff)
if(SHEERDOT_GROFF)
  set(sheerdot_manual_text "${PROJECT_BINARY_DIR}/sheerdot-manual.txt")
  add_custom_command(OUTPUT "${sheerdot_manual_text}"
    COMMAND "${CMAKE_COMMAND}" "-DGROFF=${SHEERDOT_GROFF}" "-DMANUAL=${PROJECT_SOURCE_DIR}/doc/sheerdot.1"
      "-DOUTPUT=${sheerdot_manual_text}" -P "${CMAKE_CURRENT_LIST_DIR}/render_manual.cmake"
    DEPENDS "${PROJECT_SOURCE_DIR}/doc/sheerdot.1" "${CMAKE_CURRENT_LIST_DIR}/render_manual.cmake"
    COMMENT "Rendering the manual as text"
    VERBATIM)
  add_custom_target(sheerdot_manual_text ALL DEPENDS "${sheerdot_manual_text}")
  list(APPEND sheerdot_windows_documents "${sheerdot_manual_text}")
else()
  message(WARNING "groff not found: the zip carries no manual")
endif()
