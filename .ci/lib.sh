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

# The artefact given, as the leg built and tested it in the preset's build
# tree, must come out byte for byte the same from another build of the same
# files: copied into a folder of another name and length in the temporary
# directory, built there without the tests by another user, with another
# umask and in another time zone, taking its time stamps from the same
# moment as the tested build. The other user is, for root, a user id that
# no account has; for anyone else, the same user seen as root in a user
# namespace, where the system allows one. Where they differ, the listings
# of the two show how.
check_reproducible() {
  local preset=$1 build=$2 artefact=$3 epoch copy tree other=() mask log
  epoch=$(sed -n 's/^set(ENV{SOURCE_DATE_EPOCH} "\([0-9]*\)")$/\1/p' "$build/CPackProjectConfig.cmake")
  [[ -n $epoch ]] || fail "$build/CPackProjectConfig.cmake names no SOURCE_DATE_EPOCH"
  copy=$(mktemp -d "${TMPDIR:-/tmp}/sheerdot-reproducible.XXXXXXXX")
  tree=$copy/another-copy-of-the-sources
  mkdir "$tree"
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' path; do [[ ! -e $path ]] || printf '%s\0' "$path"; done |
    tar --null -cf - -T - | tar -xf - -C "$tree"
  if [[ $(id -u) == 0 ]]; then
    local uid=61000
    while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null; do uid=$((uid + 1)); done
    chown -R "$uid:$uid" "$copy"
    other=(setpriv "--reuid=$uid" "--regid=$uid" --clear-groups --)
  elif unshare --map-root-user true 2>/dev/null; then
    other=(unshare --map-root-user --)
  else
    echo "note: no other user for the second build: the system allows no user namespace"
  fi
  mask=0077
  [[ $(umask) != 0077 ]] || mask=0002
  log=$copy/build.log
  "${other[@]}" env HOME="$copy" TZ=IST-5:30 SOURCE_DATE_EPOCH="$epoch" sh -c 'umask "$1" && cd "$2" &&
    cmake --preset "$3" -DBUILD_TESTING=OFF && cmake --build --preset "$3" && cd "$4" && cpack' \
    sh "$mask" "$tree" "$preset" "$build" >"$log" 2>&1 || { cat "$log"; rm -rf "$copy"; fail "building $artefact again in $tree failed"; }
  if ! cmp "$build/$artefact" "$tree/$build/$artefact"; then
    diff <(archive_listing "$build/$artefact") <(archive_listing "$tree/$build/$artefact") || true
    rm -rf "$copy"
    fail "another build of the same files gave another $artefact"
  fi
  echo "another build, by another user with umask $mask, gave the same $artefact, $(sha256sum <"$build/$artefact" | cut -d' ' -f1)"
  rm -rf "$copy"
}

archive_listing() {
  case $1 in
    *.deb) dpkg-deb --fsys-tarfile "$1" | tar -tv --full-time ;;
    *.tar.gz) tar -tvzf "$1" --full-time ;;
    *) cmake -E tar tvf "$1" ;;
  esac
}
