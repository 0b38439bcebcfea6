# The README's test command, warnings as errors.
packages=(cmake ninja-build g++ libgtest-dev pkg-config libfuse3-dev fuse3 groff-base man-db exfat-fuse exfatprogs fusefat dosfstools)

leg() {
  rm -rf build
  CXXFLAGS="-Werror" cmake --workflow --preset test
}
