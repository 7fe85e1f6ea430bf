#!/usr/bin/env bash
# Checks the program as it is delivered, in one of two ways:
#
#   package_test.sh install BUILD_DIR CMAKE MAN_PAGE COMPLETION
#       cmake --install into a scratch prefix: bin/nublo runs, the manual
#       page is there, is the page of the source tree and formats without a
#       warning (groff -ww, mandoc -T lint; each only when installed) and
#       is found by `apropos dos` (mandoc's, when installed), and the bash
#       completion is COMPLETION, where bash-completion looks.
#   package_test.sh deb BUILD_DIR CPACK SOURCE_DIR VERSION HARDENED
#       cpack builds the Debian package: its file list and control fields are
#       right, its copyright and changelog are made from LICENSE and
#       CHANGELOG.md, the program is stripped (.comment too) and, when
#       HARDENED is 1, hardened; the package installs into a scratch root
#       (dpkg --root as root, else extracted with dpkg-deb -x), runs there,
#       and is removed again.
#   package_test.sh lint BUILD_DIR CPACK HARDENED
#       lintian finds no error and no warning in the package; when HARDENED
#       is 1, no hardening tag and no unneeded section either.
#   package_test.sh reproducible BUILD_DIR CPACK SOURCE_DIR
#       two packages from the same build are the same bytes; their time
#       stamps are the last commit's (midnight of the newest release in
#       CHANGELOG.md outside git), or SOURCE_DATE_EPOCH when it is set.
#
# The program under test never has a controlling terminal (setsid): the
# terminal of whoever runs the tests is left alone.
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

# Runs `program` in a scratch working directory with no terminal: in a
# session of its own, without a controlling terminal to draw on. Standard
# input at its end: the input prompt fails with "Input past end of file"
# (status 1); an empty input given on the command line in upper case is
# found in lower case and copied into a new output, which receives the final
# CR LF alone (status 0).
check_program() {
  local program=$1 dir status
  [[ -x $program ]] || fail "$program is not an executable file"
  command -v setsid >/dev/null 2>&1 || skip "setsid is not installed: the program would draw on this terminal"
  dir=$(mktemp -d "$scratch/run.XXXXXX")

  status=0
  (cd "$dir" && setsid -w "$program" </dev/null >prompt.out 2>prompt.err) || status=$?
  [[ $status -eq 1 ]] || fail "$program with no names: exit status $status, not 1"
  [[ ! -s $dir/prompt.err ]] || fail "$program wrote to standard error: $(cat "$dir/prompt.err")"
  grep -q $'^Input File: ? \r$' "$dir/prompt.out" || fail "no input prompt in the output"
  grep -Eq $'^Input past end of file in line 0 of module NUBLO    at address [0-9A-F]{4}:[0-9A-F]{4}\r$' \
    "$dir/prompt.out" || fail "no failure report for the end of standard input: $(cat -A "$dir/prompt.out")"

  : >"$dir/notes.txt"
  status=0
  (cd "$dir" && setsid -w "$program" notes.txt clean.txt </dev/null >copy.out 2>copy.err) || status=$?
  [[ $status -eq 0 ]] || fail "$program notes.txt clean.txt: exit status $status, not 0"
  [[ ! -s $dir/copy.err ]] || fail "$program wrote to standard error: $(cat "$dir/copy.err")"
  [[ -f $dir/clean.txt ]] || fail "the output clean.txt was not created: $(ls "$dir")"
  [[ $(od -An -c "$dir/clean.txt" | tr -d ' ') == '\r\n' ]] ||
    fail "clean.txt does not hold CR LF alone: $(od -An -c "$dir/clean.txt")"
}

# A search of the manual pages' one-line descriptions for "dos", as a user
# looks for a program for DOS text files, finds the page (mandoc's index and
# apropos, on the installed pages alone).
check_man_page_found() {
  local pages=$1 found
  if ! command -v makewhatis >/dev/null 2>&1 || ! command -v mapropos >/dev/null 2>&1; then
    note "mandoc's makewhatis and mapropos are not installed: apropos is not tried"
    return 0
  fi
  makewhatis "$pages" || fail "makewhatis failed on $pages"
  found=$(mapropos -M "$pages" dos) || fail "apropos dos finds nothing in $pages"
  grep -q '^nublo(1) - ' <<<"$found" || fail "apropos dos does not find nublo(1): $found"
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
  local build=$1 cmake=$2 source_page=$3 source_completion=$4 prefix="$scratch/prefix"
  local log="$scratch/install.log"
  "$cmake" --install "$build" --prefix "$prefix" >"$log" 2>&1 || fail "cmake --install: $(cat "$log")"

  check_program "$prefix/bin/nublo"
  local page="$prefix/share/man/man1/nublo.1"
  [[ -f $page ]] || fail "no manual page at $page"
  cmp -s "$page" "$source_page" || fail "the installed manual page differs from $source_page"
  check_man_page_formats "$page"
  check_man_page_found "$prefix/share/man"
  local completion="$prefix/share/bash-completion/completions/nublo"
  [[ -f $completion ]] || fail "no bash completion at $completion"
  cmp -s "$completion" "$source_completion" || fail "the installed completion differs from $source_completion"
}

# The value of one control field of the package.
field() { dpkg-deb -f "$1" "$2"; }

# Builds the package with cpack into the directory $1 (the environment as
# given) and prints its path.
build_deb() {
  local out=$1 log="$1.log" debs
  "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$log" 2>&1 ||
    fail "cpack: $(cat "$log")"
  debs=("$out"/*.deb)
  [[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "cpack did not build one package: $(ls "$out")"
  echo "${debs[0]}"
}

# One file of the package, on standard output.
member() { dpkg-deb --fsys-tarfile "$1" | tar -xOf - "$2"; }

test_deb() {
  local source=$3 version=$4 hardened=$5
  command -v dpkg-deb >/dev/null 2>&1 || skip "dpkg-deb is not installed"
  local arch deb
  arch=$(dpkg --print-architecture)
  deb=$(build_deb "$scratch/pkg")
  [[ $deb == "$scratch/pkg/nublo_${version}_${arch}.deb" ]] || fail "the package is named $deb"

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
  member "$deb" ./usr/bin/nublo >"$scratch/nublo.elf"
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

  # Regular files only, with their modes: nothing but the program, its
  # compressed page, its bash completion, and the copyright and changelog
  # files.
  local files expected
  files=$(dpkg-deb -c "$deb" | awk '$1 ~ /^-/ { print $1, $2, $6 }' | LC_ALL=C sort)
  expected='-rw-r--r-- root/root ./usr/share/bash-completion/completions/nublo
-rw-r--r-- root/root ./usr/share/doc/nublo/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/nublo/copyright
-rw-r--r-- root/root ./usr/share/man/man1/nublo.1.gz
-rwxr-xr-x root/root ./usr/bin/nublo'
  [[ $files == "$expected" ]] || fail $'the package holds\n'"$files"$'\nnot\n'"$expected"
  member "$deb" ./usr/share/man/man1/nublo.1.gz | gzip -dc | cmp -s - "$source/man/nublo.1" ||
    fail "the packaged manual page is not the page of the source tree"
  member "$deb" ./usr/share/bash-completion/completions/nublo | cmp -s - "$source/completions/nublo.bash" ||
    fail "the packaged bash completion is not completions/nublo.bash"
  check_copyright "$deb" "$source/LICENSE" "$source/debian/copyright"
  check_changelog "$deb" "$source/CHANGELOG.md" "$version"
  check_elf "$scratch/nublo.elf" "$hardened"

  local root="$scratch/root"
  if [[ $(id -u) -eq 0 ]] && command -v dpkg >/dev/null 2>&1; then
    install_with_dpkg "$deb" "$root"
  else
    note "not root: the package is extracted with dpkg-deb -x, not installed"
    dpkg-deb -x "$deb" "$root"
    check_program "$root/usr/bin/nublo"
  fi
}

# The copyright file is in Debian's machine-readable format, under the
# Expat (MIT) licence, with the copyright line and the terms of LICENSE, and
# the comment of the source package's copyright file (debian/copyright) on
# the banner's copyright line.
check_copyright() {
  local deb=$1 license=$2 source_copyright=$3 copyright holder terms comment
  copyright=$(member "$deb" ./usr/share/doc/nublo/copyright) || fail "no copyright file"
  [[ $(head -n 1 <<<"$copyright") == 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ]] ||
    fail "the copyright file is not in the machine-readable format: $(head -n 1 <<<"$copyright")"
  holder=$(sed -n 's/^Copyright (c) //p' "$license")
  [[ -n $holder ]] || fail "no copyright line in $license"
  grep -qxF "Copyright: $holder" <<<"$copyright" || fail "the copyright file does not name $holder"
  grep -qx 'Files: \*' <<<"$copyright" || fail "the copyright file has no paragraph for every file"
  # A field and the lines that continue it (each begins with a blank).
  comment=$(sed -n '/^Comment: /,/^[^ ]/{/^Comment: \|^ /p}' "$source_copyright")
  [[ -n $comment ]] || fail "$source_copyright has no Comment"
  [[ $(sed -n '/^Comment: /,/^[^ ]/{/^Comment: \|^ /p}' <<<"$copyright") == "$comment" ]] ||
    fail $'the copyright file\'s Comment is not that of '"$source_copyright"$':\n'"$copyright"
  # The licence's text: the lines after "License: Expat", a blank taken off
  # each and " ." for an empty line, are the terms of LICENSE.
  terms=$(sed -n '/^License: Expat$/,$p' <<<"$copyright" | sed '1d; s/^ //; s/^\.$//')
  [[ -n $terms && $terms == "$(sed '1,/^Copyright (c) /d' "$license" | sed '1{/^$/d}')" ]] ||
    fail "the licence in the copyright file is not the text of $license"
}

# changelog.gz is compressed at the highest level and is a Debian changelog
# whose newest entry is this version and the newest release of CHANGELOG.md.
check_changelog() {
  local deb=$1 markdown=$2 version=$3 changelog first_item signed date
  member "$deb" ./usr/share/doc/nublo/changelog.gz >"$scratch/changelog.gz" || fail "no changelog.gz"
  gzip -dc "$scratch/changelog.gz" >"$scratch/changelog" || fail "changelog.gz is not gzip data"
  gzip -9nc "$scratch/changelog" | cmp -s - "$scratch/changelog.gz" ||
    fail "changelog.gz is not compressed with gzip -9n"
  changelog=$(<"$scratch/changelog")
  [[ $(head -n 1 <<<"$changelog") == "nublo ($version) unstable; urgency=medium" ]] ||
    fail "the changelog does not start with version $version: $(head -n 1 <<<"$changelog")"
  first_item=$(sed -n '/^## [0-9]/,$ { /^- /{ s/^- /  * /; p; q } }' "$markdown")
  [[ $(sed -n 3p <<<"$changelog") == "$first_item" ]] ||
    fail "the changelog's first entry is not the first item of $markdown: $(sed -n 3p <<<"$changelog")"
  # The entry is signed by the maintainer, dated as RFC 5322 dates are.
  signed=$(grep -m 1 '^ -- ' <<<"$changelog") || fail "the changelog's entry is not signed"
  date=${signed##*>  }
  [[ $(LC_ALL=C date -u -R -d "$date") == "$date" ]] || fail "the changelog's date is not a correct date: $date"
}

# The program is stripped, without the compilers' .comment; hardened: a
# position-independent executable, its relocations read-only after they are
# made at start (RELRO, BIND_NOW), the stack protector and _FORTIFY_SOURCE's
# checking functions in use.
check_elf() {
  local elf=$1 hardened=$2 sections symbols
  sections=$(readelf -SW "$elf") || fail "readelf cannot read the packaged program"
  [[ $sections != *' .symtab '* ]] || fail "the packaged program is not stripped"
  [[ $sections != *' .comment '* ]] || fail "the packaged program has a .comment section"
  [[ $hardened == 1 ]] || return 0
  readelf -hW "$elf" | grep -Eq 'Type: +DYN' || fail "the program is not position-independent"
  readelf -lW "$elf" | grep -q GNU_RELRO || fail "the program has no RELRO segment"
  readelf -dW "$elf" | grep -Eq '\(FLAGS\) +BIND_NOW|\(FLAGS_1\) +Flags:.* NOW' ||
    fail "the program is not linked with -z now"
  symbols=$(readelf --dyn-syms -W "$elf")
  [[ $symbols == *' __stack_chk_fail'* ]] || fail "the program is built without the stack protector"
  grep -Eq ' __[a-z0-9_]+_chk(@|$)' <<<"${symbols// __stack_chk_fail/}" ||
    fail "the program calls none of the checking functions of _FORTIFY_SOURCE"
}

# lintian reports no error and no warning; of a hardened build, no
# hardening tag and no unneeded section either (information tags).
test_lint() {
  local hardened=$3 deb report status=0
  command -v lintian >/dev/null 2>&1 || skip "lintian is not installed"
  deb=$(build_deb "$scratch/pkg")
  report=$(lintian --display-info --fail-on error,warning "$deb" 2>&1) || status=$?
  echo "$report"
  [[ $status -eq 0 ]] || fail "lintian found errors or warnings (status $status)"
  if [[ $hardened == 1 ]] && grep -Eq '^I: [^ ]+ (hardening-|binary-has-unneeded-section)' <<<"$report"; then
    fail "lintian finds the hardened program not hardened or not stripped"
  fi
}

# The time stamps of every file in the package, and of its control files.
stamps() {
  dpkg-deb --fsys-tarfile "$1" | TZ=UTC tar -tv --full-time -f - | awk '{ print $4, $5 }'
  dpkg-deb --ctrl-tarfile "$1" | TZ=UTC tar -tv --full-time -f - | awk '{ print $4, $5 }'
}

test_reproducible() {
  local source=$3 first second epoch expected
  command -v dpkg-deb >/dev/null 2>&1 || skip "dpkg-deb is not installed"
  first=$(unset SOURCE_DATE_EPOCH; build_deb "$scratch/first")
  second=$(unset SOURCE_DATE_EPOCH; build_deb "$scratch/second")
  cmp -s "$first" "$second" || fail "two packages from the same build differ"

  if epoch=$(git -C "$source" log -1 --format=%ct 2>/dev/null) && [[ $epoch =~ ^[0-9]+$ ]]; then
    note "time stamps: the last commit's"
  else
    epoch=$(date -u -d "$(sed -n 's/^## [0-9][^ ]* - \([0-9-]*\)$/\1/p' "$source/CHANGELOG.md" | head -n 1)" +%s) ||
      fail "no release date in $source/CHANGELOG.md"
    note "not in a git work tree: time stamps of the newest release's date"
  fi
  expected=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
  [[ $(stamps "$first" | sort -u) == "$expected" ]] ||
    fail $'the time stamps in the package are\n'"$(stamps "$first" | sort -u)"$'\nnot '"$expected"

  local given
  given=$(SOURCE_DATE_EPOCH=946684800 build_deb "$scratch/given")
  [[ $(stamps "$given" | sort -u) == "2000-01-01 00:00:00" ]] ||
    fail $'with SOURCE_DATE_EPOCH=946684800 the time stamps are\n'"$(stamps "$given" | sort -u)"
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
  [[ -f $root/usr/share/bash-completion/completions/nublo ]] || fail "dpkg did not install the completion"
  check_program "$root/usr/bin/nublo"

  dpkg --root="$root" -r nublo >"$log" 2>&1 || fail "dpkg -r: $(cat "$log")"
  [[ ! -e $root/usr/bin/nublo && ! -e $root/usr/share/man/man1/nublo.1.gz &&
    ! -e $root/usr/share/bash-completion/completions/nublo ]] ||
    fail "dpkg -r left the package's files behind"
}

mode=${1:-}
build=${2:-}
cpack=${3:-}
case $mode in
  install)
    [[ $# -eq 5 ]] || fail "usage: $0 install BUILD_DIR CMAKE MAN_PAGE COMPLETION"; test_install "${@:2}" ;;
  deb) [[ $# -eq 6 ]] || fail "usage: $0 deb BUILD_DIR CPACK SOURCE_DIR VERSION HARDENED"; test_deb "${@:2}" ;;
  lint) [[ $# -eq 4 ]] || fail "usage: $0 lint BUILD_DIR CPACK HARDENED"; test_lint "${@:2}" ;;
  reproducible)
    [[ $# -eq 4 ]] || fail "usage: $0 reproducible BUILD_DIR CPACK SOURCE_DIR"; test_reproducible "${@:2}" ;;
  *) fail "usage: $0 install|deb|lint|reproducible ..." ;;
esac
echo "passed: $mode"
