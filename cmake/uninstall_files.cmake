# Removes what the last cmake --install from a build tree put in place: the
# files its manifest lists, then the directories it created, where they are
# empty. Run by the uninstall target of cmake/uninstall.cmake. Both lists
# name the paths without DESTDIR, which is put in front of each here as the
# install did.
#
#   [DESTDIR=stage] cmake -DMANIFEST=build/install_manifest.txt
#         -DDIRECTORIES=build/install_directories.txt -P cmake/uninstall_files.cmake

if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "${MANIFEST} does not exist: nothing was installed from this build tree")
endif()

file(STRINGS "${MANIFEST}" files)
foreach(file IN LISTS files)
  set(file "$ENV{DESTDIR}${file}")
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing: ${file}")
    file(REMOVE "${file}")
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
      message(FATAL_ERROR "could not remove ${file}")
    endif()
  else()
    message(STATUS "Not there any more: ${file}")
  endif()
endforeach()

# Deepest first: a directory's children come before it in the sorted list
# read backwards.
if(EXISTS "${DIRECTORIES}")
  file(STRINGS "${DIRECTORIES}" directories)
  list(SORT directories)
  list(REVERSE directories)
  foreach(dir IN LISTS directories)
    set(dir "$ENV{DESTDIR}${dir}")
    if(IS_DIRECTORY "${dir}" AND NOT IS_SYMLINK "${dir}")
      file(GLOB left LIST_DIRECTORIES true "${dir}/*" "${dir}/.*")
      if(left)
        message(STATUS "Kept, not empty: ${dir}")
      else()
        message(STATUS "Removing: ${dir}")
        file(REMOVE_RECURSE "${dir}")
      endif()
    endif()
  endforeach()
endif()
