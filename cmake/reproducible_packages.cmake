# Run by CPack before it packs the files it installed into its staging
# tree, and again once it has made a package, before it copies it out, so
# that the package's bytes do not depend on who builds it.
#
# Before: the directories the install made have the modes the umask left
# them, and are all set to rwxr-xr-x; the files have the modes the install
# gave them.
#
# After: CPack's own tarball and zip take the order of their members from
# the file system, and the owner and, in a zip, the time zone from whoever
# builds them: they are made again from the same staged files, the members
# in the order of their names, owned by root, without group or other
# write, every time the package's one moment. A Debian package's container
# gives its three members the modes the umask left them, where dpkg-deb
# writes 100644: that is all that is mended there. packaging.cmake hands
# over
#
#   CPACK_SHEERDOT_TAR, CPACK_SHEERDOT_GZIP   GNU tar and gzip, for a tarball
#   CPACK_SHEERDOT_ZIP                         Info-ZIP's zip, for a zip
#
# and CPackProjectConfig.cmake has set SOURCE_DATE_EPOCH.

if(NOT DEFINED CPACK_PACKAGE_FILES)
  file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
  foreach(path IN ITEMS "${CPACK_TEMPORARY_DIRECTORY}" LISTS staged)
    if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
      file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
        WORLD_EXECUTE)
    endif()
  endforeach()
  return()
endif()

if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not set: the archive would carry the time of the build")
endif()

foreach(archive IN LISTS CPACK_PACKAGE_FILES)
  if(archive MATCHES "\\.tar\\.gz$")
    # CPack's staging tree holds the top directory, named as the tarball.
    get_filename_component(base "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY)
    get_filename_component(top "${CPACK_TEMPORARY_DIRECTORY}" NAME)
    # The members below the top directory, as CPack lists them.
    file(GLOB members LIST_DIRECTORIES true RELATIVE "${base}" "${base}/${top}/*")
    list(SORT members)
    execute_process(
      COMMAND "${CPACK_SHEERDOT_TAR}" --create --format=ustar --sort=name --owner=root:0 --group=root:0
        --mode=u=rwX,go=rX "--mtime=@$ENV{SOURCE_DATE_EPOCH}" -C "${base}" ${members}
      COMMAND "${CPACK_SHEERDOT_GZIP}" -9n
      OUTPUT_FILE "${archive}.new"
      RESULTS_VARIABLE statuses ERROR_VARIABLE errors)
  elseif(archive MATCHES "\\.zip$")
    set(base "${CPACK_TEMPORARY_DIRECTORY}")
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${base}" "${base}/*")
    list(SORT files)
    # zip takes each file's time and writes it in the local time of the
    # process, here UTC, without the extra fields (-X) that would carry the
    # owner. The modes are those the install gave, whatever the umask.
    execute_process(COMMAND touch -h "--date=@$ENV{SOURCE_DATE_EPOCH}" ${files} WORKING_DIRECTORY "${base}"
      RESULT_VARIABLE touched)
    if(NOT touched EQUAL 0)
      message(FATAL_ERROR "could not set the times of the files in ${base}")
    endif()
    set(ENV{TZ} UTC0)
    file(REMOVE "${archive}.new")
    execute_process(COMMAND "${CPACK_SHEERDOT_ZIP}" -X -D -9 -q "${archive}.new" ${files} WORKING_DIRECTORY "${base}"
      RESULTS_VARIABLE statuses ERROR_VARIABLE errors)
  elseif(archive MATCHES "\\.deb$")
    # Each member's header: its name, time, owner, group, mode and size in
    # 60 bytes of text, the mode 40 bytes in; the member follows, padded to
    # an even length.
    set(mode "${CPACK_TOPLEVEL_DIRECTORY}/member-mode")
    file(WRITE "${mode}" "100644  ")
    file(SIZE "${archive}" length)
    set(at 8)
    set(statuses "")
    while(at LESS length)
      file(READ "${archive}" header OFFSET ${at} LIMIT 60)
      string(SUBSTRING "${header}" 48 10 size)
      string(STRIP "${size}" size)
      math(EXPR mode_at "${at} + 40")
      execute_process(COMMAND dd "of=${archive}" bs=1 seek=${mode_at} conv=notrunc status=none INPUT_FILE "${mode}"
        RESULT_VARIABLE status ERROR_VARIABLE errors)
      list(APPEND statuses ${status})
      math(EXPR at "${at} + 60 + ${size} + ${size} % 2")
    endwhile()
    file(REMOVE "${mode}")
    foreach(status IN LISTS statuses)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "setting the modes in ${archive} failed (${statuses}): ${errors}")
      endif()
    endforeach()
    continue()
  else()
    continue()
  endif()
  foreach(status IN LISTS statuses)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "making ${archive} again failed (${statuses}): ${errors}")
    endif()
  endforeach()
  file(RENAME "${archive}.new" "${archive}")
endforeach()
