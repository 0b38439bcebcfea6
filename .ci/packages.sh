# The README's package route in a tree of its own, build-package, without
# the tests: stages an install under /usr from it and builds the Debian
# package, and checks that both hold the program, its manual and the web
# page; lintian must find no error and no warning in the package, the
# program must have its stack protector and be bound at start (a check
# shown first to refuse a program without either), and another build of
# the same files, by another user, must give the same bytes. As root in CI, installs the package with dpkg, finds the manual
# through man and removes the package again. clang, lld and libc++ for
# wasm32 build the page that the package carries.
packages=(cmake ninja-build g++ dpkg-dev file lintian git groff-base man-db clang lld libc++-dev-wasm32)

leg() {
  rm -rf build-package
  CXXFLAGS="-Werror" cmake --workflow --preset package
  local stage=build-package/ci-stage path
  rm -rf "$stage"
  DESTDIR="$PWD/$stage" cmake --install build-package --prefix /usr
  for path in usr/bin/sheerdot usr/share/man/man1/sheerdot.1.gz usr/share/doc/sheerdot/README.md \
    usr/share/doc/sheerdot/LICENSE usr/share/doc/sheerdot/copyright usr/share/doc/sheerdot/changelog.gz \
    usr/share/sheerdot/sheerdot.html; do
    [[ -f $stage/$path ]] || fail "cmake --install did not install $path"
  done
  # Output is captured first: grep -q stopping early would break the pipe.
  local kind manual
  kind=$(file -b "$stage/usr/bin/sheerdot")
  grep -q '^ELF .*executable' <<<"$kind" || fail "usr/bin/sheerdot is no executable: $kind"
  manual=$(man -l "$stage/usr/share/man/man1/sheerdot.1.gz")
  grep -q '^EXIT STATUS' <<<"$manual" || fail "the manual has no EXIT STATUS section"

  local deb contents control
  deb=build-package/sheerdot.deb
  contents=$(dpkg -c "$deb")
  for path in ./usr/bin/sheerdot ./usr/share/man/man1/sheerdot.1.gz ./usr/share/doc/sheerdot/copyright \
    ./usr/share/doc/sheerdot/changelog.gz ./usr/share/sheerdot/sheerdot.html; do
    grep -q " $path\$" <<<"$contents" || fail "$deb does not hold $path"
  done
  control=$(dpkg-deb -I "$deb")
  if grep -qF "$PWD" <<<"$control"; then
    fail "$deb names a path of the build machine"
  fi
  hardening_check_refuses g++
  lintian_check "$deb"

  check_manual
  check_uninstall
  check_reproducible package build-package sheerdot.deb

  # Only where no sheerdot package is installed already, so that removing it
  # takes nothing away from the machine.
  if [[ ${CI:-} == true && $(id -u) == 0 ]] && ! dpkg-query -W sheerdot >/dev/null 2>&1; then
    dpkg -i "$deb"
    test -x /usr/bin/sheerdot
    # Some minimal images keep dpkg from unpacking manuals; man can only find
    # the page where it was unpacked.
    if [[ -f /usr/share/man/man1/sheerdot.1.gz ]]; then
      man -w sheerdot
    fi
    dpkg -r sheerdot
    [[ ! -e /usr/bin/sheerdot ]] || fail "dpkg -r left /usr/bin/sheerdot behind"
  fi
  echo "install and package checks passed"
}

# groff renders the manual with every warning on and says nothing.
check_manual() {
  local warnings
  warnings=$(groff -ww -man -z doc/sheerdot.1 2>&1) || fail "groff cannot render doc/sheerdot.1: $warnings"
  [[ -z $warnings ]] || fail "groff -ww -man warns about doc/sheerdot.1: $warnings"
}

# The README's install and uninstall, into a prefix that does not exist yet
# beside one of its directories that does and holds a file of its own: the
# uninstall target must take away every file and directory the install
# created and nothing else. The build tree's own record of an install is
# kept aside meanwhile.
check_uninstall() {
  local root="$PWD/build-package/ci-uninstall" record left
  rm -rf "$root" build-package/ci-records
  mkdir -p "$root/prefix/bin" build-package/ci-records
  touch "$root/prefix/bin/other-program"
  for record in install_manifest.txt install_directories.txt; do
    [[ ! -e build-package/$record ]] || mv "build-package/$record" build-package/ci-records/
  done
  cmake --install build-package --prefix "$root/prefix" >/dev/null
  [[ -x $root/prefix/bin/sheerdot ]] || fail "cmake --install put no program into $root/prefix/bin"
  cmake --build build-package --target uninstall >/dev/null
  left=$(cd "$root" && find . | sort | tr '\n' ' ')
  mv build-package/ci-records/* build-package/ 2>/dev/null || true
  rm -rf build-package/ci-records
  [[ $left == ". ./prefix ./prefix/bin ./prefix/bin/other-program " ]] ||
    fail "after the uninstall target, $root holds: $left"
  rm -rf "$root"
}
