# The suite with the program built as for POSIX systems other than Linux
# (macOS, the BSDs): only the portable sources, clang and libc++, so that the
# route they take, which Linux takes only where its own means fail, is
# tested on every run. GoogleTest is built from its sources (googletest),
# against libc++.
packages=(cmake ninja-build clang libc++-dev libc++abi-dev googletest pkg-config libfuse3-dev fuse3 groff-base
  man-db exfat-fuse exfatprogs fusefat dosfstools)

leg() {
  rm -rf build-portable
  CXXFLAGS="-Werror" cmake --workflow --preset portable
  if grep -q 'linux' <(grep -h '#include' src/platform/posix_*.cpp src/platform/posix_*.hpp); then
    fail "a portable POSIX source includes a Linux header"
  fi
}
