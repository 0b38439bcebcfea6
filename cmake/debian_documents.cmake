# The documents a Debian system expects beside a program. Included by
# packaging.cmake for Unix builds, after CPACK_PACKAGE_CONTACT is set and
# source_date_epoch.cmake has chosen the moment. Sets
#
#   sheerdot_manual_gz             the manual, compressed
#   sheerdot_changelog_gz          the changelog, its entry from NEWS.md, compressed
#   sheerdot_copyright             the copyright file, machine-readable
#   sheerdot_strip_notes           install code that strips what strip leaves

# The changelog's date, the names of days and months in English whatever the
# user's locale.
set(ENV{SOURCE_DATE_EPOCH} "${sheerdot_source_date_epoch}")
string(TIMESTAMP sheerdot_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
if(NOT sheerdot_epoch_from_environment)
  unset(ENV{SOURCE_DATE_EPOCH})
endif()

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

# The changelog's entry is the newest section of NEWS.md, so that the two
# never disagree: "## 1.0.0 (date)" over a list whose items become the
# entry's "  * " lines. A section for another version than project()'s
# means one of the two was forgotten. A section "## Unreleased" above it
# collects what the next release will bring, and is not the package's.
set(sheerdot_news "${PROJECT_SOURCE_DIR}/NEWS.md")
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${sheerdot_news}")
file(READ "${sheerdot_news}" news)
if(NOT news MATCHES "\n## ([0-9][^ \n]*)[^\n]*\n(.*)$")
  message(FATAL_ERROR "NEWS.md has no section '## <version>'")
endif()
set(news_version "${CMAKE_MATCH_1}")
set(news_entry "\n${CMAKE_MATCH_2}")
if(NOT news_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "the newest section of NEWS.md is ${news_version}, project() says ${PROJECT_VERSION}")
endif()
string(FIND "${news_entry}" "\n## " next)
if(next GREATER -1)
  string(SUBSTRING "${news_entry}" 0 ${next} news_entry)
endif()
string(REGEX REPLACE "\n\n+" "\n" news_entry "${news_entry}")
string(REGEX REPLACE "\n+$" "" news_entry "${news_entry}")
if(news_entry STREQUAL "" OR news_entry MATCHES "\n([^- ]|-[^ ]| [^ ])")
  message(FATAL_ERROR "the section ${news_version} of NEWS.md must be a list, items '- ' and their lines indented by two spaces")
endif()
string(REPLACE "`" "" news_entry "${news_entry}")
string(REPLACE "\n  " "\n    " news_entry "${news_entry}")
string(REPLACE "\n- " "\n  * " news_entry "${news_entry}")
string(SUBSTRING "${news_entry}" 1 -1 sheerdot_changelog_entry)
string(APPEND sheerdot_changelog_entry "\n")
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
