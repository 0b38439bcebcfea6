# Debian 13 as a new user meets it: in a minimal root, the README's two
# set-up commands, as root with g++ and as an ordinary user with sudo, no
# locale set, and clang, each with warnings as errors; then the analysers
# leg with Debian 13's clang-tidy, cppcheck and clang-format. The root is kept between runs with
# the packages already installed, so that the README's apt-get has little to
# do; it is made afresh when it is missing, was left half made or lists
# other packages. The root is a mount point of
# its own, with /proc and /dev, for the tests that use mount namespaces;
# nothing stays mounted when the leg ends, however it ends. The copies inside
# are clones of the last commit.
packages=(debootstrap git)

debian13_cache=/var/cache/sheerdot-ci
debian13_user=sheerdot-ci
# What the README's two commands and the analysers leg install, clang with
# its runtime, and sudo for the ordinary user.
debian13_packages=(cmake ninja-build g++ libgtest-dev clang libclang-rt-dev clang-tidy cppcheck clang-format
  pkg-config libfuse3-dev fuse3 sudo)

leg() (
  [[ $(id -u) == 0 ]] || fail "the debian13 leg mounts and changes root: it needs root"
  local root=$debian13_cache/debian13 lock
  mkdir -p "$debian13_cache"
  exec {lock}>"$debian13_cache/debian13.lock"
  flock "$lock"
  trap 'debian13_unmount "$root.new"; debian13_unmount "$root"' EXIT
  trap 'exit 1' INT TERM HUP
  debian13_unmount "$root.new"
  debian13_unmount "$root"
  debian13_ready "$root" || debian13_make_root "$root"
  debian13_mount "$root"
  mkdir -p "$root/.old-root"
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"

  if [[ -n $(git status --porcelain --untracked-files=no) ]]; then
    echo "note: the debian13 leg tests the last commit, without the changes not yet committed"
  fi
  local home=/home/$debian13_user first second
  rm -rf --one-file-system "$root/root/sheerdot" "$root$home/sheerdot"
  git clone --quiet --no-hardlinks "$PWD" "$root/root/sheerdot"
  git clone --quiet --no-hardlinks "$PWD" "$root$home/sheerdot"
  chown -R "$(chroot "$root" id -u "$debian13_user"):$(chroot "$root" id -g "$debian13_user")" "$root$home/sheerdot"

  first=$(quick_start_command 1 "$root/root/sheerdot/README.md")
  second=$(quick_start_command 2 "$root/root/sheerdot/README.md")
  [[ -n $first && -n $second ]] || fail "README.md: no two sh blocks in its Quick start"
  local set_up='cd "$1" && sh -ec "$2" && sh -ec "$3"'
  echo "--- Debian 13: the README's set-up as root, with g++, warnings as errors"
  in_debian13 root env CXXFLAGS=-Werror sh -c "$set_up" sh /root/sheerdot "$first" "$second"
  echo "--- Debian 13: the README's set-up as $debian13_user, no locale, with clang, warnings as errors"
  in_debian13 "$debian13_user" env CXX=clang++ CXXFLAGS=-Werror sh -c "$set_up" sh "$home/sheerdot" "$first" "$second"
  echo "--- Debian 13: the analysers"
  in_debian13 root sh -c 'cd /root/sheerdot && bash .ci/run analysers'

  rm -rf --one-file-system "$root/root/sheerdot" "$root$home/sheerdot"
  debian13_unmount "$root"
  echo "Debian 13 checks passed"
)

# The text of the n-th sh block of the Quick start of the README given.
quick_start_command() {
  awk -v want="$1" '
    /^```/ {
      if (fence) { fence = 0; if (sh && n == want) exit }
      else { fence = 1; sh = section && $0 == "```sh"; n += sh }
      next
    }
    !fence && /^## / { section = $0 == "## Quick start" }
    fence && sh && n == want { print }' "$2"
}

# A command in the root, as root or as the ordinary user, with a clean
# environment such as a login gives: root's with the locale C.UTF-8, the
# ordinary user's with none, as in a bare container. The root becomes the root of a mount
# namespace of its own, as in a container: in a mere chroot, /proc names the
# files of a process in another namespace by their paths outside it.
in_debian13() {
  local user=$1 path=/usr/local/bin:/usr/bin:/bin enter
  shift
  if [[ $user == root ]]; then
    enter=(env -i HOME=/root USER=root LOGNAME=root LANG=C.UTF-8 PATH=/usr/local/sbin:/usr/sbin:/sbin:$path)
  else
    enter=(runuser -u "$user" -- env -i HOME="/home/$user" USER="$user" LOGNAME="$user" PATH="$path")
  fi
  unshare --mount --propagation private -- /usr/bin/env PATH=/usr/sbin:/usr/bin:/sbin:/bin /bin/sh -c \
    'cd "$1" && pivot_root . .old-root && umount -l /.old-root && shift && exec "$@"' \
    sh "$root" "${enter[@]}" "$@"
}

# A root is ready when it was made whole, with today's list of packages,
# and runs a program.
debian13_ready() {
  [[ -f $1/etc/sheerdot-ci-packages && $(<"$1/etc/sheerdot-ci-packages") == "${debian13_packages[*]}" ]] &&
    chroot "$1" /bin/true 2>/dev/null
}

# Made beside the old one and put in its place only when whole.
debian13_make_root() {
  local root=$1 new=$1.new log=$debian13_cache/debian13.log
  echo "making a minimal Debian 13 root in $root"
  rm -rf --one-file-system "$new"
  debootstrap --variant=minbase trixie "$new" >"$log" 2>&1 ||
    { tail -n 30 "$log"; fail "debootstrap could not make a Debian 13 root"; }
  debian13_mount "$new"
  chroot "$new" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
    sh -c 'apt-get update -q && apt-get install -y -q --no-install-recommends "$@" && apt-get clean' \
    sh "${debian13_packages[@]}" >>"$log" 2>&1 ||
    { tail -n 30 "$log"; fail "the packages would not install in the Debian 13 root"; }
  chroot "$new" useradd --create-home --shell /bin/bash "$debian13_user"
  echo "$debian13_user ALL=(ALL) NOPASSWD: ALL" >"$new/etc/sudoers.d/$debian13_user"
  chmod 0440 "$new/etc/sudoers.d/$debian13_user"
  echo "${debian13_packages[*]}" >"$new/etc/sheerdot-ci-packages"
  debian13_unmount "$new"
  rm -rf --one-file-system "$root"
  mv "$new" "$root"
}

# The root bound onto itself, private, so that what is mounted inside shows
# nowhere else; /dev with what is mounted below it, as a slave, so that
# unmounting it here leaves the machine's own alone.
debian13_mount() {
  mount --bind "$1" "$1"
  mount --make-private "$1"
  mount --bind /proc "$1/proc"
  mount --rbind /dev "$1/dev"
  mount --make-rslave "$1/dev"
}

# Everything mounted at or below the root, deepest first; a mount still busy
# is detached lazily. Fails when anything is left.
debian13_unmount() {
  local root=$1
  [[ -n $(debian13_mounts "$root") ]] || return 0
  mount --make-rprivate "$root" 2>/dev/null || true
  umount -R "$root" 2>/dev/null || umount -R -l "$root" || true
  [[ -z $(debian13_mounts "$root") ]] || fail "still mounted below $root:" $(debian13_mounts "$root")
}

debian13_mounts() {
  awk -v root="$1" '$5 == root || index($5, root "/") == 1 { print $5 }' /proc/self/mountinfo
}
