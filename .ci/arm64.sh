# The arm64 program, cross-built, then its Debian package: what it holds,
# that its program, run under qemu-user, writes the sample's copy byte for
# byte, its architecture, lintian with errors and warnings failing the run,
# the stack protector and binding at start (a check shown first to refuse a
# program without either), and another build of the same files, by another
# user, giving the same bytes. clang, lld and libc++ for wasm32 build the
# web page that the package carries. The whole suite runs on arm64 in the
# tarballs leg, against the static program built from the same sources; it
# is not run here a second time under qemu.
packages=(cmake ninja-build g++-aarch64-linux-gnu qemu-user-static dpkg-dev file lintian git clang lld
  libc++-dev-wasm32)

leg() {
  rm -rf build-arm64
  CXXFLAGS="-Werror" cmake --preset arm64 -DBUILD_TESTING=OFF
  CXXFLAGS="-Werror" cmake --build --preset arm64
  (cd build-arm64 && cpack -G DEB >/dev/null)
  local deb=build-arm64/sheerdot.deb contents path
  contents=$(dpkg -c "$deb")
  for path in ./usr/bin/sheerdot ./usr/share/man/man1/sheerdot.1.gz ./usr/share/doc/sheerdot/copyright \
    ./usr/share/doc/sheerdot/changelog.gz ./usr/share/sheerdot/sheerdot.html; do
    grep -q " $path\$" <<<"$contents" || fail "$deb does not hold $path"
  done
  [[ $(dpkg-deb -f "$deb" Architecture) == arm64 ]] || fail "$deb is not for arm64"
  packaged_program_check "$deb"
  dpkg-deb -f "$deb" Depends | grep -Eq '^libc6 \(>= [0-9.]+\)$' || fail "$deb has no dependency on the C library"
  hardening_check_refuses aarch64-linux-gnu-g++
  lintian_check "$deb"
  check_reproducible arm64 build-arm64 sheerdot.deb
  echo "arm64 checks passed"
}

# The program in the package, under qemu-user with the cross C library,
# writes the sample's copy: its version 89a and the control extension
# marking index 1 before its image, which starts at byte 25.
packaged_program_check() {
  local deb=$1 dir
  dir=$(mktemp -d)
  dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/bin/sheerdot >"$dir/sheerdot"
  chmod +x "$dir/sheerdot"
  {
    printf 'GIF89a'
    head -c 25 examples/sample.gif | tail -c +7
    printf '\x21\xf9\x04\x01\x00\x00\x01\x00'
    tail -c +26 examples/sample.gif
  } >"$dir/expected.gif"
  qemu-aarch64-static -L /usr/aarch64-linux-gnu "$dir/sheerdot" examples/sample.gif "$dir/copy.gif" ||
    { rm -rf "$dir"; fail "the program in $deb failed on examples/sample.gif under qemu-user"; }
  cmp "$dir/expected.gif" "$dir/copy.gif" || { rm -rf "$dir"; fail "the program in $deb wrote another copy of the sample"; }
  rm -rf "$dir"
  echo "the program in $deb, under qemu-user, writes the sample's copy byte for byte"
}
