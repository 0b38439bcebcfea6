# Installs a build tree into a staging directory that holds nothing but
# another program's file in the program's directory, and checks that
# exactly the expected files arrive, with the program able to run, and that
# uninstalling it as the uninstall target does takes away every file and
# directory the install made and leaves that file and its directories.
#
#   cmake -DBUILD_DIR=build -DSTAGE=build/install-check -DCONFIG=Release
#         -DEXPECTED="bin/sheerdot|share/man/man1/sheerdot.1.gz|..."
#         -DPROGRAM=bin/sheerdot -DRUN_PROGRAM=ON -DUSE_DESTDIR=ON
#         -DUNINSTALL_SCRIPT=cmake/uninstall_files.cmake
#         -P tests/check_install.cmake
#
# With USE_DESTDIR the prefix is /usr under DESTDIR=STAGE, as a package
# build does it; otherwise STAGE itself is the prefix.

# The install below replaces the build tree's record of the last install,
# which a user's own install from this tree may have left for the uninstall
# target: the records of this install are moved aside as soon as it is done
# and the user's put back.
set(records install_manifest.txt install_directories.txt)
set(saved "${STAGE}.saved")
set(ours "${STAGE}.records")
file(REMOVE_RECURSE "${STAGE}" "${saved}" "${ours}")
file(MAKE_DIRECTORY "${saved}" "${ours}")
foreach(record IN LISTS records)
  if(EXISTS "${BUILD_DIR}/${record}")
    file(RENAME "${BUILD_DIR}/${record}" "${saved}/${record}")
  endif()
endforeach()
set(install_command "${CMAKE_COMMAND}" --install "${BUILD_DIR}")
if(CONFIG)
  list(APPEND install_command --config "${CONFIG}")
endif()
if(USE_DESTDIR)
  set(root "${STAGE}/usr")
  set(install_command "${CMAKE_COMMAND}" -E env "DESTDIR=${STAGE}" ${install_command} --prefix /usr)
else()
  set(root "${STAGE}")
  list(APPEND install_command --prefix "${STAGE}")
endif()

# A directory the install finds there already must stay, with what it holds.
get_filename_component(program_directory "${root}/${PROGRAM}" DIRECTORY)
set(other_file "${program_directory}/other-program")
file(WRITE "${other_file}" "another program's\n")

execute_process(COMMAND ${install_command} RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
foreach(record IN LISTS records)
  if(EXISTS "${BUILD_DIR}/${record}")
    file(RENAME "${BUILD_DIR}/${record}" "${ours}/${record}")
  endif()
  if(EXISTS "${saved}/${record}")
    file(RENAME "${saved}/${record}" "${BUILD_DIR}/${record}")
  endif()
endforeach()
file(REMOVE_RECURSE "${saved}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (status ${status}):\n${log}")
endif()

# Everything under the staging directory must be below the prefix.
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${STAGE}" "${STAGE}/*")
file(RELATIVE_PATH prefix_in_stage "${STAGE}" "${root}")
set(found "")
foreach(path IN LISTS installed)
  if(prefix_in_stage)
    string(FIND "${path}" "${prefix_in_stage}/" at)
    if(NOT at EQUAL 0)
      message(FATAL_ERROR "installed outside the prefix: ${path}")
    endif()
    string(LENGTH "${prefix_in_stage}/" skip)
    string(SUBSTRING "${path}" ${skip} -1 path)
  endif()
  list(APPEND found "${path}")
endforeach()

string(REPLACE "|" ";" expected "${EXPECTED}")
file(RELATIVE_PATH other_in_root "${root}" "${other_file}")
list(APPEND expected "${other_in_root}")
list(SORT expected)
list(SORT found)
if(NOT found STREQUAL expected)
  list(JOIN expected "\n  " expected_text)
  list(JOIN found "\n  " found_text)
  message(FATAL_ERROR "installed files differ.\nexpected:\n  ${expected_text}\nfound:\n  ${found_text}")
endif()

# The installed copy, not the one in the build tree, must start: with no
# operands it prints its usage text and exits with status 1.
if(RUN_PROGRAM)
  execute_process(COMMAND "${root}/${PROGRAM}" RESULT_VARIABLE status ERROR_VARIABLE usage OUTPUT_QUIET)
  if(NOT status EQUAL 1 OR NOT usage MATCHES "^Usage: sheerdot ")
    message(FATAL_ERROR "${root}/${PROGRAM} with no operands: status ${status}, ${usage}")
  endif()
endif()

# What the uninstall target runs must leave only the other program's file
# and the directories that held it before the install.
set(uninstall_command "${CMAKE_COMMAND}")
if(USE_DESTDIR)
  set(uninstall_command "${CMAKE_COMMAND}" -E env "DESTDIR=${STAGE}" "${CMAKE_COMMAND}")
endif()
execute_process(COMMAND ${uninstall_command}
    "-DMANIFEST=${ours}/install_manifest.txt" "-DDIRECTORIES=${ours}/install_directories.txt"
    -P "${UNINSTALL_SCRIPT}"
  RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "uninstalling failed (status ${status}):\n${log}")
endif()
file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE "${STAGE}" "${STAGE}/*")
set(kept "")
file(RELATIVE_PATH path "${STAGE}" "${other_file}")
while(NOT path STREQUAL "" AND NOT path STREQUAL ".")
  list(APPEND kept "${path}")
  get_filename_component(path "${path}" DIRECTORY)
endwhile()
list(SORT left)
list(SORT kept)
if(NOT left STREQUAL kept)
  message(FATAL_ERROR "uninstalling left ${STAGE} holding: ${left}; expected only: ${kept}")
endif()
file(REMOVE_RECURSE "${STAGE}" "${ours}")
