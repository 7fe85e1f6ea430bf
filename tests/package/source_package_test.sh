#!/usr/bin/env bash
# Builds NUBLO the Debian way from a clean copy of the source tree:
# dpkg-buildpackage -us -uc -b runs debian/rules (the program, and its tests
# in dh_auto_test when their libraries are installed), then the binary
# package's files, its control fields and lintian on the .changes (no error,
# no warning) are checked, and the package is installed into a scratch root,
# where the package's own tests (debian/tests, as autopkgtest runs them) run
# the program it installed. A second build, from another directory and with
# a packager's DEBFULLNAME and DEBEMAIL set, must give the same .deb.
#
#   source_package_test.sh SOURCE_DIR VERSION
#
# Exits 0 when every check passes, 1 on the first that fails, 77 when
# debhelper or dpkg-dev is missing (scripts/test.sh installs them).
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
skip() {
  echo "SKIP: $*"
  exit 77
}

[[ $# -eq 2 ]] || fail "usage: $0 SOURCE_DIR VERSION"
source_dir=$1
version=$2
command -v dpkg-buildpackage >/dev/null || skip "dpkg-buildpackage is not installed (dpkg-dev)"
command -v dh >/dev/null || skip "dh is not installed (debhelper)"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/nublo-source-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/nublo-$version

# A clean tree in $1: the files git knows of (and new ones it does not
# ignore), without any build tree; outside git, everything but the build
# trees.
clean_tree() {
  mkdir -p "$1"
  if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
      xargs -0 cp --parents -t "$1")
  else
    (cd "$source_dir" && tar --exclude='./build*' --exclude='./obj-*' -cf - .) | tar -C "$1" -xf -
  fi
}
clean_tree "$tree"

jobs=$(nproc)
log=$scratch/build.log
if ! (cd "$tree" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -b >"$log" 2>&1); then
  tail -n 60 "$log" >&2
  fail "dpkg-buildpackage -us -uc -b failed"
fi
grep -E 'tests passed|No tests were found' "$log" | tail -n 1 || true

arch=$(dpkg --print-architecture)
deb=$scratch/nublo_${version}_${arch}.deb
changes=$scratch/nublo_${version}_${arch}.changes
[[ -f $deb ]] || fail "no package $deb"
[[ -f $changes ]] || fail "no $changes"

files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/nublo ./usr/share/man/man1/nublo.1.gz ./usr/share/doc/nublo/copyright \
  ./usr/share/doc/nublo/changelog.gz ./usr/share/bash-completion/completions/nublo; do
  grep -qx -- "$path" <<<"$files" || fail "the package lacks $path"
done
[[ $(dpkg-deb -f "$deb" Package) == nublo ]] || fail "Package is not nublo"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "Version is not $version"
[[ $(dpkg-deb -f "$deb" Section) == utils ]] || fail "Section is not utils"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "Depends does not name the C library"
zcat <(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/nublo/changelog.gz) |
  head -n 1 | grep -q "^nublo ($version) " || fail "the changelog does not begin with $version"

if command -v lintian >/dev/null; then
  lintian_log=$scratch/lintian.log
  if ! lintian --fail-on error,warning "$changes" >"$lintian_log" 2>&1; then
    cat "$lintian_log" >&2
    fail "lintian reports errors or warnings on the .changes"
  fi
  echo "lintian: no error and no warning"
else
  echo "lintian is not installed: its check is left out"
fi

# Installed into a scratch root it runs a batch copy.
root=$scratch/root
mkdir -p "$root"
dpkg-deb -x "$deb" "$root"
printf 'a\fb\x1a\r\n' >"$scratch/in.txt"
(cd "$scratch" && setsid "$root/usr/bin/nublo" --batch in.txt out.txt </dev/null) ||
  fail "the packaged program failed its copy"
[[ $(od -An -c "$scratch/out.txt" | tr -d ' \n') == 'a\r\nb\r\n\r\n' ]] ||
  fail "the packaged program's copy is wrong: $(od -c "$scratch/out.txt")"
# The package's own tests, against the program it installed.
for test in batch screen; do
  if [[ $test == screen ]] && ! command -v script >/dev/null; then
    echo "script(1) is not installed: debian/tests/screen is left out"
    continue
  fi
  (cd "$tree" && PATH="$root/usr/bin:$PATH" AUTOPKGTEST_TMP=$(mktemp -d "$scratch/test.XXXXXX") \
    setsid sh "debian/tests/$test" </dev/null) || fail "debian/tests/$test failed"
done

# The same .deb from another directory and a packager's environment.
other=$scratch/elsewhere/nublo-$version
clean_tree "$other"
if ! (cd "$other" && DEBFULLNAME="A Packager" DEBEMAIL=packager@example.org \
  DEB_BUILD_OPTIONS="nocheck parallel=$jobs" dpkg-buildpackage -us -uc -b >"$log" 2>&1); then
  tail -n 60 "$log" >&2
  fail "the second dpkg-buildpackage -us -uc -b failed"
fi
cmp "$deb" "$scratch/elsewhere/nublo_${version}_${arch}.deb" ||
  fail "the .deb built elsewhere, with DEBFULLNAME and DEBEMAIL set, differs"
echo "passed: dpkg-buildpackage, the package's own tests, the same .deb from another build"
