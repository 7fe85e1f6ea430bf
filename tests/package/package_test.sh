#!/usr/bin/env bash
# Checks the program as it is delivered, in one of two ways:
#
#   package_test.sh install BUILD_DIR CMAKE MAN_PAGE
#       cmake --install into a scratch prefix: bin/nublo runs, and the manual
#       page is there, is the page of the source tree and formats without a
#       warning (groff -ww, mandoc -T lint; each only when installed).
#   package_test.sh deb BUILD_DIR CPACK MAN_PAGE VERSION
#       cpack builds the Debian package: its file list and control fields are
#       right, and the package installs into a scratch root (dpkg --root as
#       root, else extracted with dpkg-deb -x), runs there, and is removed
#       again.
#
# Exits 0 when every check passes, 1 on the first that fails, 77 when a tool
# that the checks need is missing.
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
skip() {
  echo "SKIP: $*"
  exit 77
}
note() { echo "-- $*"; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/nublo-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Runs `program` in a scratch working directory with no terminal. Standard
# input at its end: the input prompt fails with "Input past end of file"
# (status 1); an empty input given on the command line in upper case is
# found in lower case and copied into a new output, which receives the final
# CR LF alone (status 0).
check_program() {
  local program=$1 dir status
  [[ -x $program ]] || fail "$program is not an executable file"
  dir=$(mktemp -d "$scratch/run.XXXXXX")

  status=0
  (cd "$dir" && "$program" </dev/null >prompt.out 2>prompt.err) || status=$?
  [[ $status -eq 1 ]] || fail "$program with no names: exit status $status, not 1"
  [[ ! -s $dir/prompt.err ]] || fail "$program wrote to standard error: $(cat "$dir/prompt.err")"
  grep -q $'^Input File: ? \r$' "$dir/prompt.out" || fail "no input prompt in the output"
  grep -Eq $'^Input past end of file in line 0 of module NUBLO    at address [0-9A-F]{4}:[0-9A-F]{4}\r$' \
    "$dir/prompt.out" || fail "no failure report for the end of standard input: $(cat -A "$dir/prompt.out")"

  : >"$dir/notes.txt"
  status=0
  (cd "$dir" && "$program" notes.txt clean.txt </dev/null >copy.out 2>copy.err) || status=$?
  [[ $status -eq 0 ]] || fail "$program notes.txt clean.txt: exit status $status, not 0"
  [[ ! -s $dir/copy.err ]] || fail "$program wrote to standard error: $(cat "$dir/copy.err")"
  [[ -f $dir/clean.txt ]] || fail "the output clean.txt was not created: $(ls "$dir")"
  [[ $(od -An -c "$dir/clean.txt" | tr -d ' ') == '\r\n' ]] ||
    fail "clean.txt does not hold CR LF alone: $(od -An -c "$dir/clean.txt")"
}

# Formats the page with every warning on; any message fails.
check_man_page_formats() {
  local page=$1 messages
  if command -v groff >/dev/null 2>&1; then
    messages=$(groff -ww -man -Tutf8 "$page" 2>&1 >/dev/null) || fail "groff failed on $page: $messages"
    [[ -z $messages ]] || fail "groff warns on $page: $messages"
  else
    note "groff is not installed: the page is not formatted"
  fi
  if command -v mandoc >/dev/null 2>&1; then
    messages=$(mandoc -T lint -W warning "$page" 2>&1) || fail "mandoc -T lint on $page: $messages"
    [[ -z $messages ]] || fail "mandoc -T lint on $page: $messages"
  else
    note "mandoc is not installed: the page is not linted"
  fi
}

test_install() {
  local build=$1 cmake=$2 source_page=$3 prefix="$scratch/prefix" log="$scratch/install.log"
  "$cmake" --install "$build" --prefix "$prefix" >"$log" 2>&1 || fail "cmake --install: $(cat "$log")"

  check_program "$prefix/bin/nublo"
  local page="$prefix/share/man/man1/nublo.1"
  [[ -f $page ]] || fail "no manual page at $page"
  cmp -s "$page" "$source_page" || fail "the installed manual page differs from $source_page"
  check_man_page_formats "$page"
}

# The value of one control field of the package.
field() { dpkg-deb -f "$1" "$2"; }

test_deb() {
  local build=$1 cpack=$2 source_page=$3 version=$4
  command -v dpkg-deb >/dev/null 2>&1 || skip "dpkg-deb is not installed"
  local log="$scratch/cpack.log"
  "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/pkg" >"$log" 2>&1 ||
    fail "cpack: $(cat "$log")"

  local arch deb
  arch=$(dpkg --print-architecture)
  deb="$scratch/pkg/nublo_${version}_${arch}.deb"
  [[ -f $deb ]] || fail "no package $deb: $(ls "$scratch/pkg")"

  [[ $(field "$deb" Package) == nublo ]] || fail "Package: $(field "$deb" Package)"
  [[ $(field "$deb" Version) == "$version" ]] || fail "Version: $(field "$deb" Version)"
  [[ $(field "$deb" Architecture) == "$arch" ]] || fail "Architecture: $(field "$deb" Architecture)"
  [[ $(field "$deb" Section) == utils ]] || fail "Section: $(field "$deb" Section)"
  [[ $(field "$deb" Priority) == optional ]] || fail "Priority: $(field "$deb" Priority)"
  local name_and_address='^[^<>]+ <[^<>@]+@[^<>]+>$'
  [[ $(field "$deb" Maintainer) =~ $name_and_address ]] ||
    fail "Maintainer is not a name and an address: $(field "$deb" Maintainer)"
  # Depends names the C library, and the C++ runtime when the program loads
  # it (it is linked in by default).
  local depends libc='(^|, )libc6( |,|$)' libstdcxx='(^|, )libstdc[+][+]6( |,|$)' needed
  depends=$(field "$deb" Depends)
  [[ $depends =~ $libc ]] || fail "Depends does not name libc6: $depends"
  dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/bin/nublo >"$scratch/nublo.elf"
  needed=$(readelf -d "$scratch/nublo.elf") || fail "readelf cannot read the packaged program"
  if [[ $needed == *'Shared library: [libstdc++'* && ! $depends =~ $libstdcxx ]]; then
    fail "the program loads libstdc++ but Depends does not name libstdc++6: $depends"
  fi
  # A summary of its own (not cpack's "nublo built using CMake") and a long
  # description after it.
  local description summary
  description=$(field "$deb" Description)
  summary=$(head -n 1 <<<"$description")
  [[ -n $summary && $summary != *"built using CMake"* ]] || fail "Description has no summary: $description"
  [[ $(wc -l <<<"$description") -gt 1 ]] || fail "Description has no long description"

  # Regular files only, with their modes: nothing but the program and its
  # compressed page.
  local files expected
  files=$(dpkg-deb -c "$deb" | awk '$1 ~ /^-/ { print $1, $2, $6 }' | sort)
  expected=$'-rw-r--r-- root/root ./usr/share/man/man1/nublo.1.gz\n-rwxr-xr-x root/root ./usr/bin/nublo'
  [[ $files == "$expected" ]] || fail $'the package holds\n'"$files"$'\nnot\n'"$expected"
  dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/man/man1/nublo.1.gz | gzip -dc |
    cmp -s - "$source_page" || fail "the packaged manual page is not the page of the source tree"

  local root="$scratch/root"
  if [[ $(id -u) -eq 0 ]] && command -v dpkg >/dev/null 2>&1; then
    install_with_dpkg "$deb" "$root"
  else
    note "not root: the package is extracted with dpkg-deb -x, not installed"
    dpkg-deb -x "$deb" "$root"
    check_program "$root/usr/bin/nublo"
  fi
}

# Installs the package into an empty scratch root with its own dpkg
# database, runs the program there and removes the package again. The
# dependencies are not in that database, hence --force-depends; a path
# exclusion in the system's dpkg configuration must not drop the page.
install_with_dpkg() {
  local deb=$1 root=$2 log="$scratch/dpkg.log" admin="$2/var/lib/dpkg"
  mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
  : >"$admin/status"
  dpkg --root="$root" --force-depends --path-include='/usr/*' -i "$deb" >"$log" 2>&1 ||
    fail "dpkg -i: $(cat "$log")"
  [[ $(dpkg-query --admindir="$admin" -W -f='${Status}' nublo) == "install ok installed" ]] ||
    fail "nublo is not installed in the scratch root: $(cat "$log")"
  [[ -f $root/usr/share/man/man1/nublo.1.gz ]] || fail "dpkg did not install the manual page"
  check_program "$root/usr/bin/nublo"

  dpkg --root="$root" -r nublo >"$log" 2>&1 || fail "dpkg -r: $(cat "$log")"
  [[ ! -e $root/usr/bin/nublo && ! -e $root/usr/share/man/man1/nublo.1.gz ]] ||
    fail "dpkg -r left the package's files behind"
}

mode=${1:-}
case $mode in
  install) [[ $# -eq 4 ]] || fail "usage: $0 install BUILD_DIR CMAKE MAN_PAGE"; test_install "$2" "$3" "$4" ;;
  deb) [[ $# -eq 5 ]] || fail "usage: $0 deb BUILD_DIR CPACK MAN_PAGE VERSION"; test_deb "$2" "$3" "$4" "$5" ;;
  *) fail "usage: $0 install|deb ..." ;;
esac
echo "passed: $mode"
