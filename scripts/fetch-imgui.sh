#!/usr/bin/env bash
# Fetches and unpacks the Dear ImGui source the desktop program is built with.
# Debian 12 ships an older release, so the source package comes from the
# unstable suite, read through a private apt configuration that leaves the
# machine's own sources alone. The unpacked tree is cached outside the
# repository; a second run finds it and does nothing.
#
# Usage: fetch-imgui.sh [cache folder]   (prints the unpacked folder)
set -euo pipefail

version=1.92.2b
cache=${1:-${TESSAN_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tessan}}
target="$cache/imgui-$version"

if [ -f "$target/imgui.h" ] && [ -f "$target/backends/imgui_impl_sdl2.cpp" ] \
    && [ -f "$target/backends/imgui_impl_opengl3.cpp" ]; then
  echo "$target"
  exit 0
fi

fail() { echo "fetch-imgui: $*" >&2; exit 1; }

sources=/etc/apt/sources.list.d/debian.sources
uri=""
if [ -f "$sources" ]; then
  # The URIs line of the stanza whose suites are the stable release's.
  uri=$(awk '
    /^[[:space:]]*$/ { if (suites ~ /bookworm bookworm-updates/ && u != "") { print u; exit } u=""; suites="" ; next }
    /^URIs:/ { u=$2 }
    /^Suites:/ { $1=""; suites=$0 }
    END { if (suites ~ /bookworm bookworm-updates/ && u != "") print u }
  ' "$sources" | head -n 1)
fi
[ -n "$uri" ] || uri=http://deb.debian.org/debian

mkdir -p "$cache" || fail "cannot create $cache"
work=$(mktemp -d "$cache/.imgui-fetch.XXXXXX") || fail "cannot create a work folder in $cache"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri sid main" >"$work/sources.list"
apt_opts=(-o "Dir::Etc::SourceList=$work/sources.list" -o Dir::Etc::SourceParts=/dev/null
          -o "Dir::State::Lists=$work/lists" -o Debug::NoLocking=1)
apt-get "${apt_opts[@]}" update -q >"$work/update.log" 2>&1 \
  || { cat "$work/update.log" >&2; fail "apt-get update of the source list failed"; }
(cd "$work" && apt-get "${apt_opts[@]}" source --download-only "imgui=${version}+ds-1" >"$work/source.log" 2>&1) \
  || (cd "$work" && apt-get "${apt_opts[@]}" source --download-only imgui >"$work/source.log" 2>&1) \
  || { cat "$work/source.log" >&2; fail "could not download the imgui source package"; }
tarball=$(ls "$work"/imgui_"$version"*.orig.tar.* 2>/dev/null | head -n 1)
[ -n "$tarball" ] || fail "the source package holds no imgui $version tarball"
mkdir -p "$work/unpacked"
tar -xf "$tarball" -C "$work/unpacked" || fail "could not unpack $tarball"
unpacked=$(find "$work/unpacked" -mindepth 1 -maxdepth 1 -type d | head -n 1)
[ -f "$unpacked/imgui.h" ] && [ -f "$unpacked/backends/imgui_impl_sdl2.cpp" ] \
  && [ -f "$unpacked/backends/imgui_impl_opengl3.cpp" ] || fail "the unpacked tree lacks imgui.h or its SDL2/OpenGL3 backends"
grep -q "IMGUI_VERSION *\"$version\"" "$unpacked/imgui.h" || fail "the unpacked imgui is not version $version"
# Another fetch may have finished meanwhile; the first one to arrive wins.
mv -T "$unpacked" "$target" 2>/dev/null || [ -f "$target/imgui.h" ] || fail "could not move the tree to $target"
echo "$target"
