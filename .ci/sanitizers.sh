# The whole suite under AddressSanitizer and UBSan.
packages=(cmake ninja-build g++ libgtest-dev pkg-config libfuse3-dev fuse3 groff-base man-db exfat-fuse exfatprogs fusefat dosfstools)

leg() {
  rm -rf build-asan
  CXXFLAGS="-Werror" cmake --workflow --preset asan
}
