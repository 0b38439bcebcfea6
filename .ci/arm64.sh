# The arm64 program, cross-built, with the whole suite under qemu-user
# (GoogleTest built from its sources), then its Debian package: what it
# holds, its architecture, lintian with errors and warnings failing the run,
# the stack protector and binding at start (a check shown first to refuse a
# program without either), and another build of the same files, by another
# user, giving the same bytes. clang, lld and libc++ for wasm32 build the
# web page that the package carries.
packages=(cmake ninja-build g++-aarch64-linux-gnu qemu-user-static googletest dpkg-dev file lintian git clang lld
  libc++-dev-wasm32)

leg() {
  rm -rf build-arm64
  CXXFLAGS="-Werror" cmake --workflow --preset arm64
  (cd build-arm64 && cpack -G DEB >/dev/null)
  local deb=build-arm64/sheerdot.deb contents path
  contents=$(dpkg -c "$deb")
  for path in ./usr/bin/sheerdot ./usr/share/man/man1/sheerdot.1.gz ./usr/share/doc/sheerdot/copyright \
    ./usr/share/doc/sheerdot/changelog.gz ./usr/share/sheerdot/sheerdot.html; do
    grep -q " $path\$" <<<"$contents" || fail "$deb does not hold $path"
  done
  [[ $(dpkg-deb -f "$deb" Architecture) == arm64 ]] || fail "$deb is not for arm64"
  dpkg-deb -f "$deb" Depends | grep -Eq '^libc6 \(>= [0-9.]+\)$' || fail "$deb has no dependency on the C library"
  hardening_check_refuses aarch64-linux-gnu-g++
  lintian_check "$deb"
  check_reproducible arm64 build-arm64 sheerdot.deb
  echo "arm64 checks passed"
}
