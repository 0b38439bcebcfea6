# clang-tidy (.clang-tidy names the checks), cppcheck and clang-format over
# the project's own code. The sanitizer build's compilation database covers
# src and tests, the fuzz build's the fuzz targets; each is configured here
# when its leg has not run. Configuring needs g++ and clang, GoogleTest and
# FUSE's headers, so that the tests are in the database; nothing is built.
packages=(cmake ninja-build g++ clang libgtest-dev pkg-config libfuse3-dev clang-tidy cppcheck clang-format)

leg() {
  [[ -f build-asan/compile_commands.json ]] || cmake --preset asan >/dev/null
  [[ -f build-fuzz/compile_commands.json ]] || cmake --preset fuzz >/dev/null
  run-clang-tidy -quiet -p build-asan "$PWD/(src|tests)/.*\.cpp\$" >build-asan/clang-tidy.log 2>&1 ||
    { cat build-asan/clang-tidy.log; fail "clang-tidy found problems"; }
  run-clang-tidy -quiet -p build-fuzz "$PWD/fuzz/.*\.cpp\$" >build-fuzz/clang-tidy.log 2>&1 ||
    { cat build-fuzz/clang-tidy.log; fail "clang-tidy found problems"; }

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
  cppcheck "${options[@]}" --project=build-asan/compile_commands.json --library=googletest \
    '--suppress=unusedStructMember:*tests/*' '--suppress=constParameterCallback:*tests/failing_fs.cpp'
  cppcheck "${options[@]}" --project=build-fuzz/compile_commands.json '--file-filter=*fuzz/*'

  find src tests fuzz -name '*.cpp' -o -name '*.hpp' | sort | xargs clang-format --dry-run -Werror
}
