# clang-tidy (.clang-tidy names the checks), cppcheck and clang-format over
# the project's own code. The compilation databases come from build trees
# of the leg's own, configured afresh and never built: the sanitizer
# preset's covers src and tests, the fuzz preset's the fuzz targets.
# Configuring needs g++ and clang, GoogleTest and FUSE's headers, so that
# the tests are in the database.
packages=(cmake ninja-build g++ clang libgtest-dev pkg-config libfuse3-dev clang-tidy cppcheck clang-format)

leg() {
  local tree=build-analysers
  rm -rf "$tree"
  cmake --preset asan -B "$tree/asan" -DSHEERDOT_WEB_PAGE=OFF >/dev/null
  cmake --preset fuzz -B "$tree/fuzz" -DSHEERDOT_WEB_PAGE=OFF >/dev/null
  # As many at once as there are processors to run them.
  run-clang-tidy -quiet -j "$(nproc)" -p "$tree/asan" "$PWD/(src|tests)/.*\.cpp\$" >"$tree/clang-tidy.log" 2>&1 ||
    { cat "$tree/clang-tidy.log"; fail "clang-tidy found problems"; }
  run-clang-tidy -quiet -j "$(nproc)" -p "$tree/fuzz" "$PWD/fuzz/.*\.cpp\$" >"$tree/clang-tidy.log" 2>&1 ||
    { cat "$tree/clang-tidy.log"; fail "clang-tidy found problems"; }

  # Every finding is an error. Without GoogleTest's and the system's include
  # paths cppcheck reads only the project's headers. useStlAlgorithm is a
  # matter of taste; cppcheck does not see that a parameterised test reads
  # its parameter's members; libfuse fixes the parameters of the FUSE
  # callbacks. Versions from 2.11 on follow every branch only when asked.
  local options=(--enable=warning,style,performance,portability,missingInclude --std=c++17
    --platform=unix64 -D__linux__ --library=posix --inline-suppr --error-exitcode=1 --quiet
    --suppress=missingIncludeSystem --suppress=useStlAlgorithm)
  if [[ $(cppcheck --help) == *--check-level* ]]; then
    options+=(--check-level=exhaustive)
  fi
  cppcheck "${options[@]}" --project="$tree/asan/compile_commands.json" --library=googletest \
    '--suppress=unusedStructMember:*tests/*' '--suppress=constParameterCallback:*tests/failing_fs.cpp'
  cppcheck "${options[@]}" --project="$tree/fuzz/compile_commands.json" '--file-filter=*fuzz/*'

  find src tests fuzz -name '*.cpp' -o -name '*.hpp' | sort | xargs clang-format --dry-run -Werror
}
