#!/usr/bin/env bash
# The Debian package as `cpack -G DEB` makes it from the build folder, read
# back with dpkg-deb: the packages it depends on are the ones its program
# needs, at versions that have every versioned symbol the program calls (read
# from the program itself and the system's symbols files, not from how the
# package was made), and it carries its copyright file in the machine-readable
# form. Run by CTest with the build folder.
set -euo pipefail

build=$(cd "$1" && pwd)
work=$(mktemp -d /tmp/tessan-package-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "package test: $*" >&2
  exit 1
}

# A build folder where only some targets were built has no manual page or
# changelog made yet: the package makes them.
rm -f "$build/desktop/tessan.1.gz" "$build/desktop/changelog.gz"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$work/cpack.log")"
deb=$(find "$work/out" -maxdepth 1 -name '*.deb' | head -n 1)
[ -n "$deb" ] || fail "cpack made no .deb: $(cat "$work/cpack.log")"
depends=$(dpkg-deb -f "$deb" Depends)
dpkg-deb -x "$deb" "$work/root"
program=$work/root/usr/bin/tessan
[ -x "$program" ] || fail "the package has no usr/bin/tessan"

# The version a Depends entry asks for a package ("" when it names it without
# one); fails when it does not name it.
asked() {
  local entry
  entry=$(tr ',' '\n' <<<"$depends" | awk -v name="$1" '$1 == name { print; exit }')
  [ -n "$entry" ] || fail "Depends does not name $1: $depends"
  sed -n 's/.*(>= *\([^)]*\)).*/\1/p' <<<"$entry"
}

# The package that installed a library file; the merged /usr may list it
# under /lib or /usr/lib.
owner() {
  local path=$1 found
  for candidate in "$path" "${path#/usr}" "/usr${path}"; do
    found=$(dpkg -S "$candidate" 2>/dev/null | head -n 1 | cut -d: -f1) && [ -n "$found" ] && {
      echo "$found"
      return 0
    }
  done
  return 1
}

# Every library the program is linked with comes from a package the .deb
# depends on, at a version no older than the one that first had each symbol
# version the program asks of it.
mapfile -t needed < <(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ "${#needed[@]}" -gt 0 ] || fail "the program links no library"
declare -A versions_of
file=""
while read -r line; do
  case $line in
    *"File: "*) file=$(sed 's/.*File: \([^ ]*\).*/\1/' <<<"$line") ;;
    *"Name: "*) versions_of[$file]+=" $(sed 's/.*Name: \([^ ]*\).*/\1/' <<<"$line")" ;;
  esac
done < <(readelf -V "$program" | sed -n '/Version needs section/,$p')
for library in "${needed[@]}"; do
  path=$(ldd "$program" | awk -v lib="$library" '$1 == lib && $3 ~ /^\// { print $3 } $1 ~ "/" lib "$" { print $1 }' |
    head -n 1)
  [ -n "$path" ] || fail "$library is not found on this system"
  package=$(owner "$path") || fail "no package owns $path"
  want=$(asked "$package")
  symbols=""
  for candidate in /var/lib/dpkg/info/"$package".symbols /var/lib/dpkg/info/"$package":*.symbols; do
    [ -f "$candidate" ] && symbols=$candidate && break
  done
  least=""
  for node in ${versions_of[$library]:-}; do
    [ -n "$symbols" ] || break
    since=$(awk -v node="$node@$node" '$1 == node { print $2; exit }' "$symbols")
    [ -n "$since" ] || continue
    if [ -z "$least" ] || dpkg --compare-versions "$since" gt "$least"; then least=$since; fi
  done
  if [ -n "$least" ]; then
    [ -n "$want" ] || fail "Depends names $package without a version, but the program needs $least for $library"
    dpkg --compare-versions "$want" ge "$least" ||
      fail "Depends asks $package (>= $want), but the program needs $least for $library"
  fi
done
# What the binary does not show: the fonts it draws with and the desktop's
# tools it opens files with.
for package in fonts-dejavu-core xdg-utils; do asked "$package" >/dev/null; done

# The copyright file, where Debian keeps it, in the machine-readable form.
copyright=./usr/share/doc/tessan/copyright
dpkg-deb -c "$deb" | awk '{ print $1, $NF }' | grep -qx -- "-rw-r--r-- $copyright" ||
  fail "the package has no $copyright readable by everyone: $(dpkg-deb -c "$deb" | grep doc || true)"
text=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO "$copyright")
head -n 1 <<<"$text" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file does not start with the format line"
grep -qx 'Upstream-Name: Tessan' <<<"$text" || fail "the copyright file names no program"
grep -qx 'Files: \*' <<<"$text" || fail "the copyright file has no stanza for the program's own files"
# Dear ImGui is compiled in: its files, its holder and its licence in full.
stanza=$(awk '/^Files:/ { keep = /imgui/ } keep' <<<"$text")
grep -q 'Copyright: .*Omar Cornut' <<<"$stanza" || fail "the copyright file does not credit Dear ImGui's author"
grep -qx 'License: Expat' <<<"$stanza" || fail "Dear ImGui's stanza does not name its licence"
grep -q 'THE SOFTWARE IS PROVIDED "AS IS"' <<<"$text" || fail "the copyright file lacks the Expat licence's text"
# The manual page and the changelog, compressed where Debian keeps them.
for file in ./usr/share/man/man1/tessan.1.gz ./usr/share/doc/tessan/changelog.gz; do
  dpkg-deb -c "$deb" | awk '{ print $NF }' | grep -qx -- "$file" || fail "the package has no $file"
done
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/man/man1/tessan.1.gz | gunzip | grep -qF -- '\-\-version' ||
  fail "the manual page does not name --version"

# Debian's checks find no error and nothing to warn of: a maintainer address,
# a changelog, a manual page and a description in lines of Debian's length.
command -v lintian >/dev/null || fail "lintian is not installed (scripts/setup.sh installs it)"
TMPDIR="$work" lintian --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1 || true
! grep -E '^(E|W): ' "$work/lintian.log" || fail "lintian: $(grep -E '^(E|W): ' "$work/lintian.log")"
echo "package test: passed"
