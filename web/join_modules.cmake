# Joins the page's ES modules into the one script that the page inlines,
# as a user who saves the page reads it: each module's text as it is,
# comments and all, in the order given, within a function of its own that
# hands out what it exports, without its import statements and with
# "export " taken off its declarations.
#
# The order is each module after those it imports, which keeps them from
# importing in a circle or back up; the join checks it, and that each name
# imported is exported by the module it comes from. What they may say, so
# that plain text handling joins them: `import { a, b } from "./name.mjs";`
# (no renaming), and `export` at the start of a line before a function,
# class or const declaration. Anything else that starts a line with
# "import" or "export" stops the build.
#
# Included by build_page.cmake.

set(module_name "[A-Za-z_$][A-Za-z0-9_$]*")
set(declaration "(async function|function|class|const|let|var) ${module_name}")

# The script of `modules` (names without ".mjs") in `directory`.
function(join_modules directory modules result)
  set(joined "")
  set(before "")
  set(exported_names "")
  foreach(module IN LISTS modules)
    set(path "${directory}/${module}.mjs")
    file(READ "${path}" text)
    set(text "\n${text}")

    # Each import statement: from a module before this one, of names it
    # exports; then taken out.
    # (Matched without its ";", which would split the list.)
    string(REGEX MATCHALL "\nimport [{][^}]*[}] from \"[.]/[a-z0-9_]+[.]mjs\"" statements "${text}")
    foreach(statement IN LISTS statements)
      string(REGEX MATCH "[{]([^}]*)[}] from \"[.]/([a-z0-9_]+)[.]mjs\"" parts "${statement}")
      set(from "${CMAKE_MATCH_2}")
      string(REGEX MATCHALL "${module_name}" names "${CMAKE_MATCH_1}")
      list(FIND before "${from}" at)
      if(at EQUAL -1)
        message(FATAL_ERROR "${path} imports from ${from}.mjs, which does not come before it in the page's list "
          "of modules (web/page.cmake): each module imports only from those before it")
      endif()
      foreach(name IN LISTS names)
        if(name STREQUAL "as")
          message(FATAL_ERROR "${path} renames what it imports from ${from}.mjs, which the join does not do")
        endif()
        list(FIND exports_${from} "${name}" at)
        if(at EQUAL -1)
          message(FATAL_ERROR "${path} imports ${name} from ${from}.mjs, which exports no such name")
        endif()
      endforeach()
      string(REPLACE "${statement};" "" text "${text}")
    endforeach()
    string(FIND "${text}" "\nimport" stray)
    if(NOT stray EQUAL -1)
      message(FATAL_ERROR "${path}: an import the join does not take; write it as import { a, b } from \"./name.mjs\";")
    endif()

    # The names it exports, for the modules after it, handed out of the
    # module's own scope by name: a module's other names stay its own, as
    # in a module, but two modules cannot export the same name. A name
    # handed out is read once, so a module exports no let or var, which
    # those importing it would have to see change.
    string(REGEX MATCHALL "\nexport ${declaration}" exported "${text}")
    string(REGEX MATCHALL "\nexport " every_export "${text}")
    list(LENGTH exported declared)
    list(LENGTH every_export written)
    if(NOT declared EQUAL written)
      message(FATAL_ERROR "${path}: an export the join does not take; put export before a declaration")
    endif()
    set(names "")
    foreach(line IN LISTS exported)
      string(REGEX REPLACE ".* " "" name "${line}")
      if(line MATCHES "^\nexport (let|var) ")
        message(FATAL_ERROR "${path} exports ${name} as a let or var; export a const, or a function that reads it")
      endif()
      list(FIND exported_names "${name}" at)
      if(NOT at EQUAL -1)
        message(FATAL_ERROR "${path} exports ${name}, as a module before it does; in the one script they would "
          "be one name: rename one")
      endif()
      list(APPEND exported_names "${name}")
      list(APPEND names "${name}")
    endforeach()
    set(exports_${module} "${names}")
    string(REPLACE "\nexport " "\n" text "${text}")

    if(names)
      # The names on lines of 120 columns at most, as the modules keep to.
      list(JOIN names ", " handed)
      string(LENGTH "const { ${handed} } = (() => {" width)
      if(width GREATER 120)
        set(handed "\n ")
        set(line_width 1)
        foreach(name IN LISTS names)
          string(LENGTH " ${name}," name_width)
          math(EXPR line_width "${line_width} + ${name_width}")
          if(line_width GREATER 120)
            string(APPEND handed "\n ")
            math(EXPR line_width "1 + ${name_width}")
          endif()
          string(APPEND handed " ${name},")
        endforeach()
        string(APPEND handed "\n")
      else()
        set(handed " ${handed} ")
      endif()
      string(APPEND joined "\n// web/${module}.mjs\nconst {${handed}} = (() => {"
        "${text}\nreturn {${handed}};\n})();\n")
    else()
      string(APPEND joined "\n// web/${module}.mjs\n(() => {${text}\n})();\n")
    endif()
    list(APPEND before "${module}")
  endforeach()
  set(${result} "${joined}" PARENT_SCOPE)
endfunction()
