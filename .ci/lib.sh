# What more than one leg uses. Sourced by .ci/run, in the source tree's top
# directory.

fail() {
  echo "$*" >&2
  exit 1
}

# A package counts as there when dpkg has it installed. npm also counts as
# there when a command npm is on the PATH: a Node installed from elsewhere
# brings its own npm, which Debian's would conflict with.
package_present() {
  [[ $1 == npm ]] && command -v npm >/dev/null && return 0
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# Installs those of the packages given that are missing, and nothing they
# merely recommend. A package of another architecture (wine32:i386) adds
# that architecture first, before the package lists are read. Another user
# than root is told the line that installs them: a leg run through sudo
# would leave its build folder and the repository's index to root.
need_packages() {
  local missing=() package architecture architectures=() command
  for package in "$@"; do
    package_present "$package" || missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  for package in "${missing[@]}"; do
    [[ $package == *:* ]] || continue
    architecture=${package#*:}
    dpkg --print-foreign-architectures | grep -qx "$architecture" || architectures+=("$architecture")
  done
  if [[ $(id -u) != 0 ]]; then
    command=''
    for architecture in $(printf '%s\n' "${architectures[@]}" | sort -u); do
      command+="sudo dpkg --add-architecture $architecture && "
    done
    command+="sudo apt-get update && sudo apt-get install --no-install-recommends ${missing[*]}"
    fail "missing Debian packages: ${missing[*]}; install them with:
  $command"
  fi
  for architecture in $(printf '%s\n' "${architectures[@]}" | sort -u); do
    dpkg --add-architecture "$architecture"
  done
  echo "installing: ${missing[*]}"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# lintian finds no error and no warning, and the program is hardened: no
# hardening tag but hardening-no-fortify-functions, which stays because no
# call of the program's own needs a checked variant (doc/packaging.md).
# Informational tags are shown too; they do not fail the run.
lintian_check() {
  local deb=$1 report program
  report=$(lintian --fail-on error,warning --display-info "$deb") || {
    echo "$report"
    fail "lintian found errors or warnings in $deb"
  }
  echo "$report"
  if grep -v 'hardening-no-fortify-functions' <<<"$report" | grep -q 'hardening-'; then
    fail "lintian finds $deb not hardened"
  fi
  program=$(mktemp)
  dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/bin/sheerdot >"$program"
  (hardening_check "the program in $deb" "$program") || { rm -f "$program"; exit 1; }
  rm -f "$program"
}

# lintian has no tag for a missing stack protector: the program must call
# __stack_chk_fail, and its dynamic section must ask for binding at start
# (BIND_NOW), which lintian's hardening-no-bindnow also reports.
hardening_check() {
  local name=$1 program=$2 dynamic symbols
  dynamic=$(readelf -d -W "$program")
  symbols=$(readelf --dyn-syms -W "$program")
  grep -Eq '\(FLAGS\) .*BIND_NOW|\(FLAGS_1\) .*NOW' <<<"$dynamic" || fail "$name is not bound at start (no BIND_NOW)"
  grep -q ' __stack_chk_fail' <<<"$symbols" || fail "$name has no stack protector (no __stack_chk_fail)"
  echo "$name has the stack protector and is bound at start"
}

# hardening_check must refuse a program built without either, each for its
# own reason: built here with the compiler given, from a function that the
# protector guards.
hardening_check_refuses() {
  local compiler=$1 dir flags expected report
  dir=$(mktemp -d)
  printf '%s\n' '#include <cstring>' 'int main(int argc, char** argv) {' \
    '    char copy[64];' '    std::strncpy(copy, argv[0], sizeof copy - 1);' '    return copy[argc] == 0;' '}' \
    >"$dir/main.cpp"
  for flags in "-fstack-protector-all -Wl,-z,lazy:not bound at start" "-fno-stack-protector -Wl,-z,now:no stack protector"; do
    expected=${flags#*:}
    # shellcheck disable=SC2086 # the flags are words of their own
    "$compiler" -O2 ${flags%%:*} "$dir/main.cpp" -o "$dir/program" || { rm -rf "$dir"; fail "$compiler cannot build the check's test program"; }
    if report=$( (hardening_check "a program built with ${flags%%:*}" "$dir/program") 2>&1); then
      rm -rf "$dir"
      fail "the hardening check passed a program built with ${flags%%:*}: $report"
    fi
    [[ $report == *"$expected"* ]] || { rm -rf "$dir"; fail "the hardening check refused ${flags%%:*} for another reason: $report"; }
  done
  rm -rf "$dir"
  echo "the hardening check refuses a program bound lazily and one without the stack protector"
}

# Two builds of the last commit with one preset, without the tests, from
# clones in two folders of different names and lengths, must give the same
# artefact: the path given, relative to the preset's build tree. Both take
# their time stamps from that commit; changes not yet committed are not
# part of it. Two Debian packages that differ show how their files differ.
check_preset_reproducible() {
  local preset=$1 build=$2 artefact=$3 root dir log made=()
  root="$PWD/$build/reproducible"
  rm -rf "$root"
  if [[ -n $(git status --porcelain --untracked-files=no) ]]; then
    echo "note: the reproducibility check builds the last commit, without the changes not yet committed"
  fi
  for dir in "$root/one" "$root/second-folder"; do
    log="$dir.log"
    git clone --quiet "$PWD" "$dir"
    { (cd "$dir" && cmake --preset "$preset" -DBUILD_TESTING=OFF && cmake --build --preset "$preset" -j "$(nproc)" &&
      cd "$build" && cpack); } >"$log" 2>&1 ||
      { cat "$log"; fail "building $artefact in $dir failed"; }
    made+=("$dir/$build/$artefact")
  done
  if ! cmp "${made[@]}"; then
    if [[ $artefact == *.deb ]]; then
      diff <(dpkg-deb --fsys-tarfile "${made[0]}" | tar -tv --full-time) \
        <(dpkg-deb --fsys-tarfile "${made[1]}" | tar -tv --full-time) || true
    fi
    fail "two builds of one commit gave different $artefact"
  fi
  echo "two builds in two folders gave the same $artefact, $(sha256sum <"${made[0]}" | cut -d' ' -f1)"
  rm -rf "$root"
}
