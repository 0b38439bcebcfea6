# Each target for a bounded time, from the project's seeds; the two at once.
packages=(cmake ninja-build clang libclang-rt-dev)

leg() {
  rm -rf build-fuzz
  CXXFLAGS="-Werror" fuzz/run.sh 30
}
