# The uninstall target of an install from source. Included by
# packaging.cmake before the first install() rule, with
#
#   sheerdot_install_directories   the destinations, relative to the prefix
#                                  or absolute
#
# cmake --install lists every file it puts in place in install_manifest.txt
# in the build tree, but not the directories it had to create. The first
# install step here writes those down, in install_directories.txt, before
# any file lands; "cmake --build build --target uninstall" removes the files
# of the manifest, then those directories, deepest first, where they are
# empty. A directory that was there before, /usr/local/bin say, stays.
# Both lists are those of the last install from this build tree, and both
# hold the paths without DESTDIR: an install with DESTDIR set is uninstalled
# with the same DESTDIR.

set(sheerdot_directories_record "${PROJECT_BINARY_DIR}/install_directories.txt")
# cpack installs into a staging tree below the build tree and so would
# replace both lists with its own: the user's are kept aside while it runs
# and put back by its post-build script. A real install drops what was kept,
# which is out of date from then on.
set(sheerdot_records install_manifest.txt install_directories.txt)
set(sheerdot_records_kept "${PROJECT_BINARY_DIR}/install-records-kept")
install(CODE "
  set(staging \"${PROJECT_BINARY_DIR}/_CPack_Packages/\")
  string(FIND \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\" \"\${staging}\" at)
  if(at EQUAL 0)
    if(NOT EXISTS \"${sheerdot_records_kept}\")
      file(MAKE_DIRECTORY \"${sheerdot_records_kept}\")
      foreach(record ${sheerdot_records})
        if(EXISTS \"${PROJECT_BINARY_DIR}/\${record}\")
          file(COPY \"${PROJECT_BINARY_DIR}/\${record}\" DESTINATION \"${sheerdot_records_kept}\")
        endif()
      endforeach()
    endif()
  else()
    # Removed before they are written anew: after a \"sudo cmake --install\"
    # they belong to root, and a user's own install could not replace them.
    file(REMOVE \"${PROJECT_BINARY_DIR}/install_manifest.txt\" \"${sheerdot_directories_record}\")
    file(REMOVE_RECURSE \"${sheerdot_records_kept}\")
    set(created \"\")
    foreach(dir ${sheerdot_install_directories})
      if(NOT IS_ABSOLUTE \"\${dir}\")
        set(dir \"\${CMAKE_INSTALL_PREFIX}/\${dir}\")
      endif()
      # The Windows layout's \".\" is the prefix itself.
      get_filename_component(dir \"\${dir}\" ABSOLUTE)
      while(NOT EXISTS \"\$ENV{DESTDIR}\${dir}\" AND NOT IS_SYMLINK \"\$ENV{DESTDIR}\${dir}\")
        # Destinations share their parents; each is written down once.
        list(FIND created \"\${dir}\" known)
        if(known GREATER -1)
          break()
        endif()
        list(APPEND created \"\${dir}\")
        get_filename_component(parent \"\${dir}\" DIRECTORY)
        if(parent STREQUAL dir)
          break()
        endif()
        set(dir \"\${parent}\")
      endwhile()
    endforeach()
    string(REPLACE \";\" \"\\n\" created \"\${created}\")
    file(WRITE \"${sheerdot_directories_record}\" \"\${created}\")
  endif()
")
set(sheerdot_restore_records "${PROJECT_BINARY_DIR}/restore_install_records.cmake")
file(CONFIGURE OUTPUT "${sheerdot_restore_records}" @ONLY CONTENT [[
# Made by CMake from cmake/uninstall.cmake; cpack runs it when it is done.
if(EXISTS "@sheerdot_records_kept@")
  foreach(record @sheerdot_records@)
    if(EXISTS "@sheerdot_records_kept@/${record}")
      file(RENAME "@sheerdot_records_kept@/${record}" "@PROJECT_BINARY_DIR@/${record}")
    else()
      file(REMOVE "@PROJECT_BINARY_DIR@/${record}")
    endif()
  endforeach()
  file(REMOVE_RECURSE "@sheerdot_records_kept@")
endif()
]])
set(CPACK_POST_BUILD_SCRIPTS "${sheerdot_restore_records}")

add_custom_target(uninstall
  COMMAND "${CMAKE_COMMAND}"
    "-DMANIFEST=${PROJECT_BINARY_DIR}/install_manifest.txt"
    "-DDIRECTORIES=${sheerdot_directories_record}"
    -P "${CMAKE_CURRENT_LIST_DIR}/uninstall_files.cmake"
  COMMENT "Removing the files of the last install"
  VERBATIM)
