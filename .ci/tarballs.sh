# The fully static programs, for amd64 and for arm64, each with the whole
# suite (arm64 under qemu-user, with GoogleTest built from its sources),
# then their tarballs: what each holds, that the program in it is static,
# and that another build of the same files, by another user, gives the same
# bytes. As root, the amd64 program also
# runs in an empty root, a chroot that holds nothing but the program and
# its input. clang, lld and libc++ for wasm32 build the web page that the
# tarballs carry.
packages=(cmake ninja-build g++ libgtest-dev pkg-config libfuse3-dev fuse3 groff-base man-db g++-aarch64-linux-gnu
  qemu-user-static googletest file git clang lld libc++-dev-wasm32)

leg() {
  local version preset build architecture tarball listing path kind
  version=$(sed -n 's/^project(sheerdot VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
  for preset in static arm64-static; do
    build="build-$preset"
    architecture=amd64
    [[ $preset == arm64-static ]] && architecture=arm64
    rm -rf "$build"
    CXXFLAGS="-Werror" cmake --workflow --preset "$preset"
    tarball="sheerdot-$version-linux-$architecture.tar.gz"
    (cd "$build" && cpack >/dev/null)
    listing=$(tar -tzf "$build/$tarball")
    for path in bin/sheerdot share/man/man1/sheerdot.1.gz share/doc/sheerdot/README.md \
      share/doc/sheerdot/NEWS.md share/doc/sheerdot/LICENSE share/sheerdot/sheerdot.html; do
      grep -qx "sheerdot-$version-linux-$architecture/$path" <<<"$listing" || fail "$tarball does not hold $path"
    done
    kind=$(tar -xzOf "$build/$tarball" "sheerdot-$version-linux-$architecture/bin/sheerdot" | file -b -)
    grep -q 'static-pie linked' <<<"$kind" || fail "the program in $tarball is not static: $kind"
    check_reproducible "$preset" "$build" "$tarball"
  done
  check_empty_root
  echo "tarball checks passed"
}

# The static program needs no file of the system: in a root that holds only
# it and a GIF it writes the same bytes as the native build's program.
check_empty_root() {
  if [[ $(id -u) != 0 ]]; then
    echo "note: not root, the static program is not tried in an empty root"
    return
  fi
  local root=build-static/empty-root
  rm -rf "$root" && mkdir -p "$root"
  cp build-static/sheerdot "$root/sheerdot"
  cp examples/sample.gif "$root/in.gif"
  chroot "$root" /sheerdot /in.gif /out.gif ||
    fail "the static program failed in an empty root"
  build-static/sheerdot examples/sample.gif build-static/outside.gif
  cmp "$root/out.gif" build-static/outside.gif || fail "in an empty root the program wrote other bytes"
  [[ $(cd "$root" && find . | sort | tr '\n' ' ') == ". ./in.gif ./out.gif ./sheerdot " ]] ||
    fail "the empty root holds more than the program and its files"
  echo "the static program ran in an empty root holding only itself and its input"
  rm -rf "$root"
}
