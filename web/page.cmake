# The web page: the transparency block and the pass compiled to WebAssembly
# with clang and lld, behind the browser's platform file, inlined with the
# page's HTML, style sheet and script into one file, sheerdot.html in the
# build tree. Included from the top-level CMakeLists.txt.
#
# SHEERDOT_WEB_PAGE: AUTO builds the page where clang can build for wasm32
# (Debian: clang, lld, libc++-dev-wasm32, which brings wasi-libc), ON insists,
# OFF leaves it out.

set(SHEERDOT_WEB_PAGE AUTO CACHE STRING "Build the web page sheerdot.html: AUTO, ON or OFF")
set_property(CACHE SHEERDOT_WEB_PAGE PROPERTY STRINGS AUTO ON OFF)

set(sheerdot_page_built OFF)
if(NOT SHEERDOT_WEB_PAGE STREQUAL "OFF")
  find_program(SHEERDOT_WASM_CXX NAMES clang++-14 clang++ DOC "clang for the page's WebAssembly module")
  find_program(SHEERDOT_WASM_LD NAMES wasm-ld-14 wasm-ld DOC "lld's linker for WebAssembly")
  set(sheerdot_wasm_works OFF)
  if(SHEERDOT_WASM_CXX AND SHEERDOT_WASM_LD)
    # The C++ headers and the C library for wasm32 are separate packages.
    set(probe_dir "${CMAKE_CURRENT_BINARY_DIR}/web-probe")
    file(WRITE "${probe_dir}/probe.cpp" "#include <array>\n#include <cstring>\nextern \"C\" int f(char* p) { std::memset(p, 0, 4); return 0; }\n")
    execute_process(COMMAND "${SHEERDOT_WASM_CXX}" --target=wasm32-wasi -c probe.cpp -o probe.o
      WORKING_DIRECTORY "${probe_dir}" RESULT_VARIABLE compiled OUTPUT_QUIET ERROR_QUIET)
    if(compiled EQUAL 0)
      execute_process(COMMAND "${SHEERDOT_WASM_LD}" --no-entry --export=f probe.o -lc -L/usr/lib/wasm32-wasi
        -o probe.wasm WORKING_DIRECTORY "${probe_dir}" RESULT_VARIABLE linked OUTPUT_QUIET ERROR_QUIET)
      if(linked EQUAL 0)
        set(sheerdot_wasm_works ON)
      endif()
    endif()
  endif()
  if(sheerdot_wasm_works)
    set(sheerdot_page_built ON)
  elseif(SHEERDOT_WEB_PAGE STREQUAL "ON")
    message(FATAL_ERROR "The web page needs clang and lld for wasm32 with wasi-libc and libc++ for wasm32 "
      "(Debian: clang lld libc++-dev-wasm32)")
  else()
    message(STATUS "Web page: left out, no clang and lld for wasm32 found")
  endif()
endif()

if(sheerdot_page_built)
  # The code of the command-line tool's pass, the sources of its library
  # as listed there, and nothing of its driver. No exceptions or run-time
  # types, no start file: the page calls the exported routines.
  get_target_property(sheerdot_pass_sources sheerdot_gif SOURCES)
  set(sheerdot_wasm_sources ${sheerdot_pass_sources} src/platform/browser.cpp src/platform/no_space_reserved.cpp
    src/browser_main.cpp)
  set(sheerdot_wasm_flags --target=wasm32-wasi -std=c++17 -Os -fno-exceptions -fno-rtti
    -Wall -Wextra -Wpedantic "-I${PROJECT_SOURCE_DIR}/src")
  # CI's warnings as errors, without the rest of a native CXXFLAGS.
  if("$ENV{CXXFLAGS}" MATCHES "-Werror")
    list(APPEND sheerdot_wasm_flags -Werror)
  endif()
  file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/web")
  set(sheerdot_wasm_objects "")
  foreach(source IN LISTS sheerdot_wasm_sources)
    string(REPLACE "/" "_" object "${source}")
    set(object "${CMAKE_CURRENT_BINARY_DIR}/web/${object}.o")
    add_custom_command(OUTPUT "${object}"
      COMMAND "${SHEERDOT_WASM_CXX}" ${sheerdot_wasm_flags} -MD -MF "${object}.d" -c
        "${PROJECT_SOURCE_DIR}/${source}" -o "${object}"
      DEPENDS "${PROJECT_SOURCE_DIR}/${source}"
      DEPFILE "${object}.d"
      COMMENT "Compiling ${source} for the web page"
      VERBATIM)
    list(APPEND sheerdot_wasm_objects "${object}")
  endforeach()
  set(sheerdot_wasm_module "${CMAKE_CURRENT_BINARY_DIR}/web/sheerdot.wasm")
  # A fixed memory that never grows: the module's own 64 KiB head, 1 KiB of
  # output and the copy loop's buffer, which the browser's copy leaves unused.
  add_custom_command(OUTPUT "${sheerdot_wasm_module}"
    COMMAND "${SHEERDOT_WASM_LD}" --no-entry --strip-all --gc-sections -z stack-size=65536
      --initial-memory=2097152 --max-memory=2097152
      ${sheerdot_wasm_objects} -L/usr/lib/wasm32-wasi -lc -o "${sheerdot_wasm_module}"
    DEPENDS ${sheerdot_wasm_objects}
    COMMENT "Linking the web page's WebAssembly module"
    VERBATIM)
  set(sheerdot_page "${CMAKE_CURRENT_BINARY_DIR}/sheerdot.html")
  # The page's script, ES modules of one concern each, in the order the
  # join takes them: each after those it imports (web/join_modules.cmake).
  set(sheerdot_page_modules dom settings colours copy_names command bridge chosen_file entries words status copies
    list_keys list_rows index_field colour_table picture_size picture command_box view choosing saving list_changes sample
    main)
  list(JOIN sheerdot_page_modules "," sheerdot_page_module_list)
  set(sheerdot_page_parts ${sheerdot_page_modules})
  list(TRANSFORM sheerdot_page_parts APPEND .mjs)
  list(APPEND sheerdot_page_parts sheerdot.html sheerdot.css build_page.cmake join_modules.cmake)
  list(TRANSFORM sheerdot_page_parts PREPEND "${PROJECT_SOURCE_DIR}/web/")
  # The GIF that "Try the sample" lists.
  set(sheerdot_page_sample "${PROJECT_SOURCE_DIR}/examples/sample.gif")
  add_custom_command(OUTPUT "${sheerdot_page}"
    COMMAND "${CMAKE_COMMAND}" "-DTEMPLATE=${PROJECT_SOURCE_DIR}/web/sheerdot.html"
      "-DSTYLE=${PROJECT_SOURCE_DIR}/web/sheerdot.css" "-DMODULE_DIR=${PROJECT_SOURCE_DIR}/web"
      "-DMODULES=${sheerdot_page_module_list}"
      "-DMODULE=${sheerdot_wasm_module}" "-DSAMPLE=${sheerdot_page_sample}" "-DOUTPUT=${sheerdot_page}"
      "-DVERSION=${PROJECT_VERSION}" -P "${PROJECT_SOURCE_DIR}/web/build_page.cmake"
    DEPENDS ${sheerdot_page_parts} "${sheerdot_wasm_module}" "${sheerdot_page_sample}"
    COMMENT "Putting the web page together"
    VERBATIM)
  add_custom_target(sheerdot_page ALL DEPENDS "${sheerdot_page}")
endif()
