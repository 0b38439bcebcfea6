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
install(CODE "
  set(created \"\")
  foreach(dir ${sheerdot_install_directories})
    if(NOT IS_ABSOLUTE \"\${dir}\")
      set(dir \"\${CMAKE_INSTALL_PREFIX}/\${dir}\")
    endif()
    while(NOT EXISTS \"\$ENV{DESTDIR}\${dir}\" AND NOT IS_SYMLINK \"\$ENV{DESTDIR}\${dir}\")
      list(APPEND created \"\${dir}\")
      get_filename_component(parent \"\${dir}\" DIRECTORY)
      if(parent STREQUAL dir)
        break()
      endif()
      set(dir \"\${parent}\")
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES created)
  string(REPLACE \";\" \"\\n\" created \"\${created}\")
  file(WRITE \"${sheerdot_directories_record}\" \"\${created}\")
")

add_custom_target(uninstall
  COMMAND "${CMAKE_COMMAND}"
    "-DMANIFEST=${PROJECT_BINARY_DIR}/install_manifest.txt"
    "-DDIRECTORIES=${sheerdot_directories_record}"
    -P "${CMAKE_CURRENT_LIST_DIR}/uninstall_files.cmake"
  COMMENT "Removing the files of the last install"
  VERBATIM)
