# The one moment every time stamp of the packages comes from, the Debian
# package's and the Windows zip's. Included by packaging.cmake. Sets
#
#   sheerdot_source_date_epoch     the moment, in seconds since 1970
#   sheerdot_epoch_from_environment  ON when SOURCE_DATE_EPOCH gave it
#   sheerdot_cpack_project_config  the file that hands it to CPack

# Two builds of one commit must give the same bytes, so nothing may carry the
# time of the build: the moment is SOURCE_DATE_EPOCH when it is set while
# CMake configures, otherwise the time of the last commit. A tree without its
# own git history, such as an unpacked archive, has no such time and takes a
# fixed one, the day of the first release.
set(sheerdot_fallback_epoch 1797897600) # 2026-12-22 00:00:00 UTC
set(sheerdot_epoch_from_environment OFF)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(sheerdot_epoch_from_environment ON)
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

# string(TIMESTAMP) formats the moment in SOURCE_DATE_EPOCH.
set(ENV{SOURCE_DATE_EPOCH} "${sheerdot_source_date_epoch}")
string(TIMESTAMP sheerdot_epoch_text "%Y-%m-%d %H:%M:%S UTC" UTC)
if(NOT sheerdot_epoch_from_environment)
  unset(ENV{SOURCE_DATE_EPOCH})
endif()
message(STATUS "Package time stamps: ${sheerdot_epoch_text} (${sheerdot_epoch_origin})")

# CPack reads this file when it starts. Its DEB and ZIP generators date every
# member of the package, and the package itself, from SOURCE_DATE_EPOCH.
set(sheerdot_cpack_project_config "${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake")
file(CONFIGURE OUTPUT "${sheerdot_cpack_project_config}" @ONLY CONTENT [[
# Made by CMake from cmake/source_date_epoch.cmake.
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "@sheerdot_source_date_epoch@")
  message(WARNING "SOURCE_DATE_EPOCH is $ENV{SOURCE_DATE_EPOCH} here but was @sheerdot_source_date_epoch@ "
    "when CMake configured the build tree; the package keeps @sheerdot_source_date_epoch@. "
    "Configure again to change it.")
endif()
set(ENV{SOURCE_DATE_EPOCH} "@sheerdot_source_date_epoch@")
]])
