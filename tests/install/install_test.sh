#!/usr/bin/env bash
# The program as a user installs it: `cmake --install` into a fresh prefix,
# the desktop entry and the file types checked with the desktop's own tools,
# and the installed program started, by its entry's Exec line, from another
# folder on a virtual display, where it must find its resources; a second
# start hands over to it and ends. Run by CTest with the build folder.
set -euo pipefail

build=$(cd "$1" && pwd)
if [ -z "${TESSAN_INSTALL_TEST_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" env TESSAN_INSTALL_TEST_DISPLAY=1 LIBGL_ALWAYS_SOFTWARE=1 \
    bash "$0" "$@"
fi

work=$(mktemp -d /tmp/tessan-install-XXXXXX)
running=()
cleanup() {
  for pid in "${running[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "install test: $*" >&2
  exit 1
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

for file in bin/tessan share/tessan/crt.glsl share/tessan/disks/library.json "share/tessan/disks/ProDOS 2.4.3.po" \
  share/tessan/help/index.html share/applications/tessan.desktop share/mime/packages/tessan.xml \
  share/icons/hicolor/scalable/apps/tessan.svg share/icons/hicolor/48x48/apps/tessan.png \
  share/icons/hicolor/256x256/apps/tessan.png share/doc/tessan/copyright share/doc/tessan/changelog.gz \
  share/man/man1/tessan.1.gz; do
  [ -f "$prefix/$file" ] || fail "$file was not installed"
done
[ -x "$prefix/bin/tessan" ] || fail "bin/tessan cannot be run"
gunzip -c "$prefix/share/man/man1/tessan.1.gz" | grep -qF -- '\-\-version' || fail "the manual page does not name --version"

# Asked for its help or its version, the program prints it and ends without
# opening a window or its settings; an option it does not know is refused.
asked() {  # status wanted, text its output starts with, arguments...
  local want=$1 starts=$2 output status=0
  shift 2
  output=$(TESSAN_SETTINGS_DIR="$work/asked" "$prefix/bin/tessan" "$@" 2>&1) || status=$?
  [ "$status" = "$want" ] || fail "tessan $* ended with status $status: $output"
  [[ $output == "$starts"* ]] || fail "tessan $* printed: $output"
  [ ! -e "$work/asked" ] || fail "tessan $* opened its settings folder"
}
asked 0 "Usage: tessan [OPTION]... [FILE]..." --help
asked 0 "Usage: tessan" -h some.dsk
asked 0 "Tessan " --version
asked 2 "tessan: unrecognised option '--frobnicate'" --frobnicate

# The desktop entry, as the desktop's validator reads it.
entry=$prefix/share/applications/tessan.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate refused the entry"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[ "$exec_line" = "tessan %F" ] || fail "the entry runs '$exec_line'"

# The file types, in a database of the prefix alone, and the entry claiming
# each one the database defines.
update-mime-database "$prefix/share/mime" >/dev/null 2>&1 || fail "update-mime-database refused the types"
printf 'WOZ2\377\n\r\n' > "$work/Lode Runner.woz"
head -c 200 /dev/zero >> "$work/Lode Runner.woz"
printf 'KM7S' > "$work/session.a2state"
head -c 200 /dev/zero >> "$work/session.a2state"
cp "$work/Lode Runner.woz" "$work/no-extension"
typeof() {
  XDG_DATA_HOME="$prefix/share" XDG_DATA_DIRS="$prefix/share:/usr/share" XDG_CURRENT_DESKTOP= \
    xdg-mime query filetype "$1"
}
[ "$(typeof "$work/Lode Runner.woz")" = application/x-apple2-woz ] || fail ".woz is $(typeof "$work/Lode Runner.woz")"
[ "$(typeof "$work/session.a2state")" = application/x-tessan-state ] ||
  fail ".a2state is $(typeof "$work/session.a2state")"
[ "$(typeof "$work/no-extension")" = application/x-apple2-woz ] || fail "a WOZ image without its extension is not told by its content"

# A .po is also a gettext translation by its name. A DOS 3.3 disk is told by
# its boot sector, the same in either order, and by its catalog, as DOS's
# INIT lays it out on track 17: the VTOC in sector 0 (catalog on track $11, 35
# tracks of 16 sectors of 256 bytes) and the catalog chained from sector 15
# down to 1, sector 14 lying second in a ProDOS-order track. GLib (GNOME,
# XFCE) reads the first 4 KB and weighs name and content; `mimetype` (Openbox,
# or no desktop named) takes the name first unless a content rule says it is
# sure. Each is asked with the package's database first in XDG_DATA_DIRS, and
# with the system's own database holding the package's file, as the Debian
# package leaves it.
poke() {  # file, offset, bytes as printf escapes
  printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
dos_disk() {  # file, ProDOS order?
  head -c 143360 /dev/zero > "$1"
  poke "$1" 0 '\001\245\047\311\011\320\030'
  local track=$((17 * 4096))
  poke "$1" "$track" '\004\021\017\003'
  poke "$1" $((track + 0x27)) '\172'
  poke "$1" $((track + 0x34)) '\043\020\000\001'
  for sector in $(seq 15 -1 2); do
    local place=$sector
    [ "$2" = prodos ] && [ "$sector" != 15 ] && place=$((15 - sector))
    poke "$1" $((track + place * 256 + 1)) "\\021\\$(printf '%03o' $((sector - 1)))"
  done
}
dos_disk "$work/Master.po" prodos
dos_disk "$work/Master.dsk" dos
# The same disk in DOS order but named as ProDOS order, as often found.
cp "$work/Master.dsk" "$work/DOS order.po"
printf 'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n' > "$work/fr.po"
system=$work/system/share
mkdir -p "$system/mime/packages"
# The types this build makes take the place of any the installed package left
# there under the same name.
cp /usr/share/mime/packages/*.xml "$system/mime/packages/"
cp "$prefix/share/mime/packages/tessan.xml" "$system/mime/packages/"
update-mime-database "$system/mime" >/dev/null 2>&1 || fail "update-mime-database refused the system's types with ours"
for dirs in "$prefix/share:/usr/share" "$system"; do
  for desktop in "" Openbox GNOME XFCE; do
    typed() {
      XDG_DATA_HOME="$work/no-data-home" XDG_DATA_DIRS=$dirs XDG_CURRENT_DESKTOP=$desktop \
        xdg-mime query filetype "$1"
    }
    where="on the desktop '$desktop' with the types of $dirs"
    [ "$(typed "$work/Master.po")" = application/x-apple2-prodos-image ] ||
      fail "a DOS 3.3 disk in ProDOS order is $(typed "$work/Master.po") $where"
    [ "$(typed "$work/Master.dsk")" = application/x-apple2-disk-image ] ||
      fail "a DOS-order .dsk is $(typed "$work/Master.dsk") $where"
    case $(typed "$work/DOS order.po") in
      application/x-apple2-disk-image | application/x-apple2-prodos-image) ;;
      *) fail "a DOS-order .po is $(typed "$work/DOS order.po") $where" ;;
    esac
    [ "$(typed "$work/fr.po")" = text/x-gettext-translation ] ||
      fail "a gettext translation is $(typed "$work/fr.po") $where"
  done
done
defined=$(grep -o 'mime-type type="[^"]*"' "$prefix/share/mime/packages/tessan.xml" | sed 's/.*="\(.*\)"/\1/' | sort)
claimed=$(sed -n 's/^MimeType=//p' "$entry" | tr ';' '\n' | sed '/^$/d' | sort)
[ "$defined" = "$claimed" ] || fail "the entry claims [$claimed] but the types are [$defined]"
update-desktop-database "$prefix/share/applications"
chosen=$(XDG_DATA_HOME="$prefix/share" XDG_DATA_DIRS="$prefix/share:/usr/share" XDG_CURRENT_DESKTOP= \
  xdg-mime query default application/x-apple2-woz)
[ "$chosen" = tessan.desktop ] || fail "a .woz opens with '$chosen'"

# Started as the desktop starts it, from a folder of its own, with the
# installed folder on the PATH: it names nothing missing. The lock file holds
# its process id once it owns its settings folder.
mkdir -p "$work/elsewhere"
start() {  # settings folder, program folder, log
  (cd "$work/elsewhere" && PATH="$2:$PATH" TESSAN_SETTINGS_DIR="$1" exec ${exec_line% %F}) 2>"$3" &
  running+=($!)
  local pid=$!
  for _ in $(seq 1200); do
    [ "$(cat "$1/instance.lock" 2>/dev/null)" = "$pid" ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended at once: $(cat "$3")"
    sleep 0.1
  done
  fail "the program did not take its settings folder"
}
stop() {  # pid: ended as a logout ends it, saving as it goes
  kill -TERM "$1"
  wait "$1" || fail "the program ended with status $?"
}

start "$work/settings" "$prefix/bin" "$work/installed.log"
installed=${running[-1]}
# A second start on the same folder hands over to it and ends.
(cd "$work/elsewhere" && PATH="$prefix/bin:$PATH" TESSAN_SETTINGS_DIR="$work/settings" tessan) ||
  fail "the second start ended with status $?"
kill -0 "$installed" || fail "the first program ended"
stop "$installed"
! grep -q "is missing from" "$work/installed.log" || fail "the installed program misses its resources: $(cat "$work/installed.log")"
[ -f "$work/settings/layout.ini" ] || fail "the installed program saved no settings"

# The same program without its data folder says what it misses.
mkdir -p "$work/bare"
cp "$prefix/bin/tessan" "$work/bare/"
start "$work/bare-settings" "$work/bare" "$work/bare.log"
stop "${running[-1]}"
for name in crt.glsl disks/library.json "disks/ProDOS 2.4.3.po" help/index.html; do
  grep -qF "$name is missing from" "$work/bare.log" || fail "a program without its resources does not name $name"
done
echo "install test: passed"
