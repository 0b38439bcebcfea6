# The web page built by its preset, the parts of its script that never
# touch the page tested by Node alone, then the page driven in headless
# Chromium and Firefox ESR from Debian's packages, through the driver that
# tests/web/package-lock.json pins (npm ci; the driver downloads no
# browser). The saved files are compared with those of the command-line
# tool built in the same tree. The page itself must stay within its budget:
# 32 KiB of WebAssembly, 150 KiB in all. The tests' FUSE file system, a
# target of the tests (so GoogleTest too), plays a file whose read stalls.
packages=(cmake ninja-build clang lld libc++-dev-wasm32 chromium firefox-esr nodejs npm libgtest-dev pkg-config
  libfuse3-dev fuse3)

# The oldest releases the driver has been seen to work with. Firefox ESR 140
# lacks WebDriver BiDi's browser.setDownloadBehavior, which every test that
# saves a file needs; it is what Debian 12 has without its security suite.
web_oldest_chromium=150
web_oldest_firefox=153

leg() {
  # Chromium spells file names in the locale's character set: with none
  # set, as in a chroot or a bare container, it can neither take a file
  # named "é ü 😀.gif" from the driver nor save one under such a name.
  export LC_ALL=C.UTF-8
  rm -rf build-web
  CXXFLAGS="-Werror" cmake --preset web -DBUILD_TESTING=ON
  CXXFLAGS="-Werror" cmake --build --preset web
  cmake --build build-web --target sheerdot failing_fs >/dev/null
  local module_size page_size
  module_size=$(stat -c %s build-web/web/sheerdot.wasm)
  page_size=$(stat -c %s build-web/sheerdot.html)
  ((module_size <= 32 * 1024)) || fail "the WebAssembly module is $module_size bytes, over 32 KiB"
  ((page_size <= 150 * 1024)) || fail "the page is $page_size bytes, over 150 KiB"
  echo "web page: $page_size bytes, of which WebAssembly $module_size bytes"

  # The driver that the lock file pins runs on Node 18 or newer.
  local node_major
  node_major=$(node -p 'process.versions.node.split(".")[0]')
  ((node_major >= 18)) || fail "the web tests need Node 18 or newer, found $(node --version)"
  browser_at_least_refuses firefox "$web_oldest_firefox" "Mozilla Firefox 140.12.0esr" firefox-esr firefox
  # The parts of the page's script that never touch the page, without a
  # browser.
  node --test tests/web_parts/
  browser_at_least chromium "$web_oldest_chromium" chromium
  browser_at_least firefox "$web_oldest_firefox" firefox-esr firefox
  (cd tests/web && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund)

  # One browser a process, both at once; each log is shown whole when both
  # are done.
  local browser pids=() failed=()
  for browser in chromium firefox; do
    SHEERDOT_BROWSERS=$browser SHEERDOT_PAGE=build-web/sheerdot.html SHEERDOT_PROGRAM=build-web/sheerdot \
      SHEERDOT_FAILING_FS=build-web/tests/failing_fs node --test tests/web/ >"build-web/web-tests-$browser.log" 2>&1 &
    pids+=($!)
  done
  for browser in chromium firefox; do
    wait "${pids[0]}" || failed+=("$browser")
    pids=("${pids[@]:1}")
    echo "--- the web tests in $browser"
    cat "build-web/web-tests-$browser.log"
  done
  ((${#failed[@]} == 0)) || fail "the web tests failed in: ${failed[*]}"
}

# The browser the tests would start, the first of the commands given on the
# PATH, must be there and of the release given or newer.
browser_at_least() {
  local name=$1 oldest=$2 command path='' version
  shift 2
  for command in "$@"; do
    path=$(command -v "$command") && break
  done
  [[ -n $path ]] || fail "the web tests need $name $oldest or newer, and there is none (tried: $*)"
  version=$("$path" --version 2>/dev/null) || true
  [[ $version =~ ([0-9]+)(\.[0-9]+)+ ]] || fail "$path --version names no version: $version"
  ((BASH_REMATCH[1] >= oldest)) || fail "the web tests need $name $oldest or newer; $path is ${BASH_REMATCH[0]}"
  echo "$name ${BASH_REMATCH[0]} ($path)"
}

# browser_at_least must refuse a browser older than the oldest given: a
# stand-in on a PATH of its own names the release given.
browser_at_least_refuses() {
  local name=$1 oldest=$2 version=$3 dir report
  shift 3
  dir=$(mktemp -d)
  printf '#!/bin/sh\necho "%s"\n' "$version" >"$dir/$1"
  chmod +x "$dir/$1"
  if report=$( (PATH=$dir browser_at_least "$name" "$oldest" "$@") 2>&1); then
    rm -rf "$dir"
    fail "the release check took \"$version\" for $name $oldest or newer: $report"
  fi
  rm -rf "$dir"
  [[ $report == *"need $name $oldest or newer; "* ]] ||
    fail "the release check refused \"$version\" for another reason: $report"
  echo "the release check refuses \"$version\" as older than $name $oldest"
}
