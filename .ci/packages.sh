# The README's package route in a tree of its own, build-package, without
# the tests: the Debian package must hold the program, its manual, its
# documents and the web page, name no path of the build machine, and pass
# lintian with no error and no warning; the program must have its stack
# protector and be bound at start (a check shown first to refuse a program
# without either); and another build of the same files, by another user,
# must give the same bytes. As root in CI, the package is also installed on
# the machine with dpkg, its manual found through man, and removed again.
# The install and the uninstall target, and the manual, are the `test`
# workflow's checks (install_layout, manual_page). clang, lld and libc++
# for wasm32 build the page that the package carries.
packages=(cmake ninja-build g++ dpkg-dev file lintian git groff-base man-db clang lld libc++-dev-wasm32)

leg() {
  rm -rf build-package
  CXXFLAGS="-Werror" cmake --workflow --preset package
  local deb contents control path
  deb=build-package/sheerdot.deb
  contents=$(dpkg -c "$deb")
  for path in ./usr/bin/sheerdot ./usr/share/man/man1/sheerdot.1.gz ./usr/share/doc/sheerdot/README.md \
    ./usr/share/doc/sheerdot/LICENSE ./usr/share/doc/sheerdot/copyright ./usr/share/doc/sheerdot/changelog.gz \
    ./usr/share/sheerdot/sheerdot.html; do
    grep -q " $path\$" <<<"$contents" || fail "$deb does not hold $path"
  done
  control=$(dpkg-deb -I "$deb")
  if grep -qF "$PWD" <<<"$control"; then
    fail "$deb names a path of the build machine"
  fi
  hardening_check_refuses g++
  lintian_check "$deb"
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
  echo "package checks passed"
}
