# Installation, packages and the checks of both. Included at the end of the
# top-level CMakeLists.txt, once the sheerdot target exists.

include(GNUInstallDirs)

# The version comes from project(). The packages' file names hold neither
# the version nor the architecture (build/sheerdot.deb, build-win/sheerdot.zip),
# so that one command installs or lists the package of any build; the
# version is in the package itself. The contact is also the maintainer and
# the author of the changelog's entries.
set(CPACK_PACKAGE_VENDOR "the sheerdot developers")
set(CPACK_PACKAGE_CONTACT "sheerdot developers <maintainers@users.noreply.example>")

include("${CMAKE_CURRENT_LIST_DIR}/source_date_epoch.cmake")

# Unix systems look for the program, its manual and its documents in fixed
# places under the prefix; a Windows archive is unpacked wherever the user
# likes, so there everything sits at the top.
if(WIN32)
  set(sheerdot_install_directories .)
else()
  set(sheerdot_install_directories "${CMAKE_INSTALL_BINDIR}" "${CMAKE_INSTALL_MANDIR}/man1" "${CMAKE_INSTALL_DOCDIR}")
  if(sheerdot_page_built)
    list(APPEND sheerdot_install_directories "${CMAKE_INSTALL_DATADIR}/sheerdot")
  endif()
endif()
include("${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake")
if(WIN32)
  install(TARGETS sheerdot RUNTIME DESTINATION .)
  install(FILES ${sheerdot_windows_documents} "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION .)
  set(sheerdot_installed_program sheerdot.exe)
  set(sheerdot_installed_files sheerdot.exe LICENSE)
  foreach(document IN LISTS sheerdot_windows_documents)
    get_filename_component(document "${document}" NAME)
    list(APPEND sheerdot_installed_files "${document}")
  endforeach()
else()
  include("${CMAKE_CURRENT_LIST_DIR}/debian_documents.cmake")
  install(TARGETS sheerdot RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  install(CODE "${sheerdot_strip_notes}")
  install(FILES "${sheerdot_manual_gz}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  # The tarball goes to any distribution: the news as written instead of
  # Debian's copyright and changelog.
  install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
  if(SHEERDOT_FULLY_STATIC)
    install(FILES "${PROJECT_SOURCE_DIR}/NEWS.md" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
    set(sheerdot_documents NEWS.md)
  else()
    install(FILES "${sheerdot_copyright}" "${sheerdot_changelog_gz}" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
    set(sheerdot_documents copyright changelog.gz)
  endif()
  set(sheerdot_installed_program "${CMAKE_INSTALL_BINDIR}/sheerdot")
  set(sheerdot_installed_files
    "${CMAKE_INSTALL_BINDIR}/sheerdot"
    "${CMAKE_INSTALL_MANDIR}/man1/sheerdot.1.gz"
    "${CMAKE_INSTALL_DOCDIR}/README.md"
    "${CMAKE_INSTALL_DOCDIR}/LICENSE")
  foreach(document IN LISTS sheerdot_documents)
    list(APPEND sheerdot_installed_files "${CMAKE_INSTALL_DOCDIR}/${document}")
  endforeach()
endif()

# Debian's names of the architectures, for the tarball's name and a cross
# built package.
set(sheerdot_architecture "${CMAKE_SYSTEM_PROCESSOR}")
string(TOLOWER "${sheerdot_architecture}" sheerdot_architecture)
if(sheerdot_architecture MATCHES "^(x86_64|amd64)$")
  set(sheerdot_architecture amd64)
elseif(sheerdot_architecture MATCHES "^(aarch64|arm64)$")
  set(sheerdot_architecture arm64)
endif()
# The web page, where web/page.cmake could build it: beside the program in
# the zip, in the package's data directory elsewhere.
if(sheerdot_page_built)
  if(WIN32)
    set(sheerdot_page_destination .)
    list(APPEND sheerdot_installed_files sheerdot.html)
  else()
    set(sheerdot_page_destination "${CMAKE_INSTALL_DATADIR}/sheerdot")
    list(APPEND sheerdot_installed_files "${CMAKE_INSTALL_DATADIR}/sheerdot/sheerdot.html")
  endif()
  install(FILES "${sheerdot_page}" DESTINATION "${sheerdot_page_destination}")
endif()

set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Debian shows the long description as it stands, so it keeps its lines short.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "sheerdot writes a copy of a GIF file whose header version reads 89a and\n"
  "whose first image is preceded by a Graphic Control Extension that marks\n"
  "one palette index transparent. Every other byte is copied unchanged: no\n"
  "image data is decoded, the input is read once from start to end and\n"
  "memory use does not grow with the file, so it suits scripts that handle\n"
  "many files.")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME sheerdot)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
elseif(SHEERDOT_FULLY_STATIC)
  # Unpacked as it is, or into a prefix such as ~/.local with
  # --strip-components=1; its name says which system it is for.
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME "sheerdot-${PROJECT_VERSION}-linux-${sheerdot_architecture}")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
endif()

set(CPACK_DEBIAN_FILE_NAME sheerdot.deb)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(CMAKE_CROSSCOMPILING AND NOT WIN32 AND NOT SHEERDOT_FULLY_STATIC)
  # dpkg-shlibdeps knows only the libraries installed for the build
  # machine's architecture; the C library's dependency is taken from the
  # program itself when CPack starts (cmake/cross_depends.cmake).
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${sheerdot_architecture}")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(sheerdot_cross_config "${PROJECT_BINARY_DIR}/CPackCrossConfig.cmake")
  file(WRITE "${sheerdot_cross_config}"
    "include(\"${sheerdot_cpack_project_config}\")\n"
    "set(sheerdot_objdump \"${CMAKE_OBJDUMP}\")\n"
    "set(sheerdot_program \"${PROJECT_BINARY_DIR}/sheerdot\")\n"
    "include(\"${CMAKE_CURRENT_LIST_DIR}/cross_depends.cmake\")\n")
  set(sheerdot_cpack_project_config "${sheerdot_cross_config}")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Every package, tarball and zip carries the web page, whichever machine
# makes it: where the page could not be built, cpack stops instead of
# leaving it out, unless it was left out on purpose. The program alone
# builds and installs without it.
if(NOT sheerdot_page_built AND NOT SHEERDOT_WEB_PAGE STREQUAL "OFF")
  set(sheerdot_page_check "${PROJECT_BINARY_DIR}/CPackPageCheck.cmake")
  file(WRITE "${sheerdot_page_check}"
    "message(FATAL_ERROR \"No web page was built, and the packages carry it: install clang, lld and "
    "libc++-dev-wasm32 and configure ${PROJECT_BINARY_DIR} again, or configure it with "
    "-DSHEERDOT_WEB_PAGE=OFF to package without the page.\")\n")
  set(sheerdot_cpack_project_config "${sheerdot_page_check}")
endif()

# No package's bytes may depend on who builds it
# (cmake/reproducible_packages.cmake): the directories CPack's install makes
# take the umask's modes, so they are set before it packs; once it has, the
# tarball is made again with GNU tar, the zip with Info-ZIP's zip.
list(APPEND CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/reproducible_packages.cmake")
list(APPEND CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/reproducible_packages.cmake")
if(SHEERDOT_FULLY_STATIC)
  find_program(SHEERDOT_TAR tar REQUIRED)
  find_program(SHEERDOT_GZIP gzip REQUIRED)
  set(CPACK_SHEERDOT_TAR "${SHEERDOT_TAR}")
  set(CPACK_SHEERDOT_GZIP "${SHEERDOT_GZIP}")
elseif(WIN32)
  find_program(SHEERDOT_ZIP zip)
  set(CPACK_SHEERDOT_ZIP "${SHEERDOT_ZIP}")
  if(NOT SHEERDOT_ZIP)
    set(sheerdot_zip_check "${PROJECT_BINARY_DIR}/CPackZipCheck.cmake")
    file(WRITE "${sheerdot_zip_check}"
      "message(FATAL_ERROR \"The zip is made with Info-ZIP's zip, which is not installed: install it (Debian: zip) "
      "and configure ${PROJECT_BINARY_DIR} again.\")\n")
    set(sheerdot_cpack_project_config "${sheerdot_zip_check}")
  endif()
endif()

# CPack takes the times of the archive's members from SOURCE_DATE_EPOCH; the
# package keeps the moment CMake chose.
set(CPACK_PROJECT_CONFIG_FILE "${sheerdot_cpack_project_config}")

include(CPack)

if(BUILD_TESTING)
  # A cross build cannot run what it built; the checks that start the
  # program are left out there.
  if(CMAKE_CROSSCOMPILING)
    set(sheerdot_runnable_program "")
  else()
    set(sheerdot_runnable_program "$<TARGET_FILE:sheerdot>")
  endif()

  # The manual must render without a single groff warning, keep the sections
  # a reader looks for and show the same command line as the usage text.
  find_program(SHEERDOT_GROFF groff)
  if(SHEERDOT_GROFF)
    find_program(SHEERDOT_LEXGROG lexgrog)
    add_test(NAME manual_page
      COMMAND "${CMAKE_COMMAND}"
        "-DGROFF=${SHEERDOT_GROFF}"
        "-DLEXGROG=${SHEERDOT_LEXGROG}"
        "-DMANUAL=${PROJECT_SOURCE_DIR}/doc/sheerdot.1"
        "-DVERSION=${PROJECT_VERSION}"
        "-DNEWS=${PROJECT_SOURCE_DIR}/NEWS.md"
        "-DPROGRAM=${sheerdot_runnable_program}"
        -P "${PROJECT_SOURCE_DIR}/tests/check_manual.cmake")
  else()
    message(STATUS "groff not found: the manual page is not checked")
  endif()

  # Install into a staging directory and compare what lands there with the
  # layout users and packages rely on. The list travels with "|" between its
  # items: a ";" would split the test's command line.
  string(REPLACE ";" "|" sheerdot_expected "${sheerdot_installed_files}")
  add_test(NAME install_layout
    COMMAND "${CMAKE_COMMAND}"
      "-DBUILD_DIR=${PROJECT_BINARY_DIR}"
      "-DSTAGE=${PROJECT_BINARY_DIR}/install-check"
      "-DCONFIG=$<CONFIG>"
      "-DEXPECTED=${sheerdot_expected}"
      "-DPROGRAM=${sheerdot_installed_program}"
      "-DRUN_PROGRAM=$<IF:$<BOOL:${CMAKE_CROSSCOMPILING}>,OFF,ON>"
      "-DUSE_DESTDIR=$<IF:$<BOOL:${WIN32}>,OFF,ON>"
      "-DUNINSTALL_SCRIPT=${CMAKE_CURRENT_LIST_DIR}/uninstall_files.cmake"
      -P "${PROJECT_SOURCE_DIR}/tests/check_install.cmake")
endif()
