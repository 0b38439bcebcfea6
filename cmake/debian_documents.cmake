# The documents a Debian system expects beside a program, and the one moment
# every time stamp of the package comes from. Included by packaging.cmake
# for Unix builds, after CPACK_PACKAGE_CONTACT is set. Sets
#
#   sheerdot_manual_gz             the manual, compressed
#   sheerdot_changelog_gz          the changelog, compressed
#   sheerdot_copyright             the copyright file, machine-readable
#   sheerdot_strip_notes           install code that strips what strip leaves
#   sheerdot_cpack_project_config  the file CPack reads for the moment

# Two builds of one commit must give the same bytes, so nothing may carry the
# time of the build: the moment is SOURCE_DATE_EPOCH when it is set while
# CMake configures, otherwise the time of the last commit. A tree without its
# own git history, such as an unpacked archive, has no such time and takes a
# fixed one, the day of the first release.
set(sheerdot_fallback_epoch 1797897600) # 2026-12-22 00:00:00 UTC
set(epoch_from_environment OFF)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch_from_environment ON)
  set(sheerdot_source_date_epoch "$ENV{SOURCE_DATE_EPOCH}")
  set(sheerdot_epoch_origin "SOURCE_DATE_EPOCH")
else()
  set(sheerdot_source_date_epoch "")
  find_package(Git QUIET)
  if(GIT_FOUND)
    # Only the project's own history counts, not that of a repository the
    # unpacked sources happen to sit in.
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --show-toplevel
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
      RESULT_VARIABLE status OUTPUT_VARIABLE top ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    file(REAL_PATH "${PROJECT_SOURCE_DIR}" source_dir)
    if(status EQUAL 0 AND top)
      file(REAL_PATH "${top}" top)
    endif()
    if(status EQUAL 0 AND top STREQUAL source_dir)
      execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
        RESULT_VARIABLE status OUTPUT_VARIABLE sheerdot_source_date_epoch ERROR_QUIET
        OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(NOT status EQUAL 0)
        set(sheerdot_source_date_epoch "")
      endif()
      # A new commit, a checkout or a reset moves HEAD and is written to its
      # log: the next build configures again and takes the new time.
      execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --git-path logs/HEAD
        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
        RESULT_VARIABLE status OUTPUT_VARIABLE head_log ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(status EQUAL 0)
        file(REAL_PATH "${head_log}" head_log BASE_DIRECTORY "${PROJECT_SOURCE_DIR}")
        if(EXISTS "${head_log}")
          set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${head_log}")
        endif()
      endif()
    endif()
  endif()
  if(sheerdot_source_date_epoch)
    set(sheerdot_epoch_origin "the last commit")
  else()
    set(sheerdot_source_date_epoch ${sheerdot_fallback_epoch})
    set(sheerdot_epoch_origin "no SOURCE_DATE_EPOCH and no commit time from git: a fixed date")
  endif()
endif()
if(NOT sheerdot_source_date_epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a number of seconds, not '${sheerdot_source_date_epoch}'")
endif()

# string(TIMESTAMP) formats the moment in SOURCE_DATE_EPOCH; the names of days
# and months are English whatever the user's locale.
set(ENV{SOURCE_DATE_EPOCH} "${sheerdot_source_date_epoch}")
string(TIMESTAMP sheerdot_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP sheerdot_epoch_text "%Y-%m-%d %H:%M:%S UTC" UTC)
if(NOT epoch_from_environment)
  unset(ENV{SOURCE_DATE_EPOCH})
endif()
message(STATUS "Package time stamps: ${sheerdot_epoch_text} (${sheerdot_epoch_origin})")

# The copyright file in Debian's machine-readable form, made from LICENSE so
# that the licence and its holders are written down once. Its text is
# indented by one space, with a lone "." for an empty line.
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" licence)
if(NOT licence MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(.+)$")
  message(FATAL_ERROR "LICENSE has no line 'Copyright (c) ...' followed by the licence text")
endif()
set(sheerdot_copyright_holders "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" licence)
string(REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " licence "${licence}")
set(sheerdot_license_text " ${licence}")
set(sheerdot_copyright "${PROJECT_BINARY_DIR}/debian/copyright")
configure_file("${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in" "${sheerdot_copyright}" @ONLY)
configure_file("${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in" "${PROJECT_BINARY_DIR}/debian/changelog" @ONLY)

# Manuals and changelogs are installed compressed with gzip -9n, which keeps
# neither the file's name nor its time: the bytes depend on the text alone.
# gzip replaces the file it compresses, so it works on a copy.
find_program(SHEERDOT_GZIP gzip REQUIRED)
function(sheerdot_compress source name)
  set(copy "${PROJECT_BINARY_DIR}/compressed/${name}")
  add_custom_command(OUTPUT "${copy}.gz"
    COMMAND "${CMAKE_COMMAND}" -E copy "${source}" "${copy}"
    COMMAND "${SHEERDOT_GZIP}" -9nf "${copy}"
    DEPENDS "${source}"
    COMMENT "Compressing ${name}"
    VERBATIM)
endfunction()
set(sheerdot_manual_gz "${PROJECT_BINARY_DIR}/compressed/sheerdot.1.gz")
set(sheerdot_changelog_gz "${PROJECT_BINARY_DIR}/compressed/changelog.gz")
sheerdot_compress("${PROJECT_SOURCE_DIR}/doc/sheerdot.1" sheerdot.1)
sheerdot_compress("${PROJECT_BINARY_DIR}/debian/changelog" changelog)
add_custom_target(sheerdot_compressed_documents ALL DEPENDS "${sheerdot_manual_gz}" "${sheerdot_changelog_gz}")

# Plain strip keeps the compiler's identification (.comment) and the .note
# section, which Debian's own package tools strip as well; here an install
# with --strip, such as CPack's, does the same.
set(sheerdot_strip_notes "")
if(CMAKE_STRIP AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(sheerdot_strip_notes "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/sheerdot\"
        RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR \"strip --remove-section failed on sheerdot\")
      endif()
    endif()")
endif()

# CPack reads this file when it starts. Its DEB generator dates every member
# of the package, and the package itself, from SOURCE_DATE_EPOCH.
set(sheerdot_cpack_project_config "${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake")
file(CONFIGURE OUTPUT "${sheerdot_cpack_project_config}" @ONLY CONTENT [[
# Made by CMake from cmake/debian_documents.cmake.
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "@sheerdot_source_date_epoch@")
  message(WARNING "SOURCE_DATE_EPOCH is $ENV{SOURCE_DATE_EPOCH} here but was @sheerdot_source_date_epoch@ "
    "when CMake configured the build tree; the package keeps @sheerdot_source_date_epoch@. "
    "Configure again to change it.")
endif()
set(ENV{SOURCE_DATE_EPOCH} "@sheerdot_source_date_epoch@")
]])
