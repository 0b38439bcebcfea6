# The 32-bit program, cross-built with mingw-w64's posix compiler, every
# test under Wine (GoogleTest built from its sources), again in German, then
# its zip (Info-ZIP's zip): what it holds, its manual as text (groff) and the
# web page (clang, lld and libc++ for wasm32), and another build, by another
# user, that must give the same zip. Wine runs 32-bit programs with wine32 of
# the i386 architecture.
packages=(cmake ninja-build g++-mingw-w64-i686-posix googletest wine wine32:i386 groff-base zip git clang lld
  libc++-dev-wasm32)

# A Wine prefix of its own in the build tree. Its server is started, kept for the
# whole leg and the prefix booted before the tests, all with their output
# sent to a file: Wine's background processes then hold no pipe of the tests
# open. The server is stopped when the leg ends, however it ends. Mono and
# Gecko are not needed and not offered.
leg() {
  rm -rf build-win
  # Wine spells the names of Unix files in the locale's character set: with
  # none set, as in a chroot or a bare container, a Windows program's
  # "картинка.gif" reaches no file of that name.
  export LC_ALL=C.UTF-8
  export WINEDEBUG=-all
  export WINEPREFIX="$PWD/build-win/wine-prefix"
  mkdir -p "$WINEPREFIX"
  wineserver -p >build-win/wine.log 2>&1
  trap 'wineserver -k >>build-win/wine.log 2>&1 || true' EXIT
  WINEDLLOVERRIDES="mscoree,mshtml=" wineboot --init >>build-win/wine.log 2>&1
  CXXFLAGS="-Werror" cmake --workflow --preset test-windows
  windows_language_check

  (cd build-win && cpack -G ZIP >/dev/null)
  local zip listing name
  zip=build-win/sheerdot.zip
  listing=$(cmake -E tar tf "$zip")
  for name in sheerdot.exe README.txt sheerdot-manual.txt LICENSE sheerdot.html; do
    grep -Eq "(^|/)$name\$" <<<"$listing" || fail "$zip does not hold $name"
  done
  windows_manual_check "$zip"
  check_reproducible windows build-win sheerdot.zip
  echo "Windows checks passed"
}

# The error descriptions follow the user's language. Wine takes it from
# LC_ALL, so the tests that check descriptions run again with Wine speaking
# German, where they compare the program's reports with FormatMessageW's
# German; and the program's own report of a missing file must differ between
# the two languages, or the rerun showed nothing. Without a German locale
# installed, Wine can then spell only ASCII file names: the test of other
# names stays out.
windows_language_check() {
  env LC_ALL=de_DE.UTF-8 ctest --test-dir build-win --output-on-failure -j4 \
    -R '^(CommandLine|WindowsErrors|LongPaths)\.' -E 'NonAscii' >build-win/german-tests.log 2>&1 ||
    { cat build-win/german-tests.log; fail "the description tests fail with Wine set to German"; }
  local english german
  english=$(env LC_ALL=C.UTF-8 wine build-win/sheerdot.exe build-win/missing.gif build-win/out.gif 2>&1 || true)
  german=$(env LC_ALL=de_DE.UTF-8 wine build-win/sheerdot.exe build-win/missing.gif build-win/out.gif 2>&1 || true)
  [[ -n $english && $english != "$german" ]] ||
    fail "the report of a missing file is the same in English and German: $english"
}

# The zip's manual is the whole of doc/sheerdot.1 as plain text that
# Notepad shows: CR LF line ends, nothing but printable ASCII, every section.
windows_manual_check() {
  local zip=$1 dir=build-win/zip-contents text section
  rm -rf "$dir" && mkdir -p "$dir"
  (cd "$dir" && cmake -E tar xf "../${zip#build-win/}")
  text=$(cat "$dir/sheerdot-manual.txt")
  [[ $(tr -d '\r' <"$dir/sheerdot-manual.txt" | wc -l) == $(grep -c $'\r$' "$dir/sheerdot-manual.txt") ]] ||
    fail "the zip's manual has lines without CR LF"
  ! LC_ALL=C grep -q $'[^\r -~]' "$dir/sheerdot-manual.txt" || fail "the zip's manual holds other than printable ASCII"
  for section in NAME SYNOPSIS "EXIT STATUS" NOTES EXAMPLES "SEE ALSO"; do
    grep -q "^$section"$'\r$' <<<"$text" || fail "the zip's manual has no $section section"
  done
  grep -q "sheerdot <infile> <outfile>" "$dir/README.txt" || fail "the zip's README.txt shows no usage"
}
