#!/usr/bin/env bash
# Builds the Debian package, installs it on this machine as a user would,
# tries the installed program and checks what the package installs with each
# format's own validator, then removes the package again, also when a check
# fails. Runs as root with no standard input, as CI does.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
export DEBIAN_FRONTEND=noninteractive

bash "$ROOT/scripts/package.sh"
debs=("$ROOT"/build-pkg/quillet_*.deb)
if ((${#debs[@]} != 1)); then
  echo "check-package: expected one package in build-pkg/, found: ${debs[*]}" >&2
  exit 1
fi
DEB="${debs[0]}"
VERSION="$(dpkg-deb -f "$DEB" Version)"
APP_ID=com.quillet_sms.Quillet
QUILLET=/usr/bin/quillet

WORK="$(mktemp -d)"
remove_package() {
  if dpkg-query -W -f='${Status}' quillet 2>/dev/null | grep -q "install ok installed"; then
    apt-get purge -y quillet </dev/null
  fi
}
cleanup() {
  remove_package || echo "check-package: could not remove the package quillet" >&2
  rm -rf "$WORK"
}
trap cleanup EXIT

# A copy of the same version left by an earlier run would make apt keep it
# instead of installing this build.
remove_package
apt-get install -y "$DEB" </dev/null

passed=0
failed=0
# check NAME FUNCTION: runs every check even after one fails, so one run
# shows everything that is wrong.
check() {
  if "$2"; then
    passed=$((passed + 1))
    echo "ok: $1"
  else
    failed=$((failed + 1))
    echo "FAILED: $1" >&2
  fi
}

# The program runs from the terminal with no display: --version and --convert
# must not need one.
headless() { env -u DISPLAY -u WAYLAND_DISPLAY "$@" </dev/null; }

# A tiny XML backup, as the phone backup apps write them.
SAMPLE="$WORK/sms-20240101.xml"
cat >"$SAMPLE" <<'XML'
<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><smses count="1"><sms address="+15551234" date="1700000000000" type="1" body="Hello" read="1" status="-1" /></smses>
XML

on_path() { [ "$(command -v quillet)" = "$QUILLET" ]; }

version() {
  local out
  out="$(headless "$QUILLET" --version)" || return 1
  echo "$out"
  grep -qF -- "$VERSION" <<<"$out" || { echo "the package is version $VERSION" >&2; return 1; }
}

convert() {
  local dest="$WORK/out.quillet.db" rows
  headless "$QUILLET" --convert "$SAMPLE" "$dest" || return 1
  rows="$(sqlite3 -readonly "$dest" "SELECT address || '|' || type || '|' || body FROM sms")" || return 1
  [ "$rows" = "+15551234|1|Hello" ] || { echo "the converted backup holds: $rows" >&2; return 1; }
}

# A generated backup with everything the phone apps write: emoji as
# surrogate pairs, MMS with attachments, group MMS, "null" texts.
convert_generated() {
  local source="$WORK/sms-generated.xml" dest="$WORK/generated.quillet.db" out count
  "$ROOT/build-pkg/tools/quillet-samplegen" --xml "$source" 500 20 12 >/dev/null || return 1
  out="$(headless "$QUILLET" --convert "$source" "$dest")" || return 1
  echo "$out"
  count="$(sqlite3 -readonly "$dest" "SELECT count(*) FROM sms")" || return 1
  [ "$out" = "$count messages, $(sqlite3 -readonly "$dest" "SELECT count(DISTINCT thread_id) FROM sms") conversations" ] &&
    [ "$count" = 520 ]
}

# The attachments of the generated backup, saved into a folder that is not
# there yet: one file for each attachment the backup keeps data for, holding
# its bytes.
extract_attachments() {
  local backup="$WORK/generated.quillet.db" folder="$WORK/attachments/generated" out attachments count bytes
  [ -f "$backup" ] || { echo "no generated backup to save attachments from" >&2; return 1; }
  out="$(headless "$QUILLET" --extract-attachments "$backup" "$folder")" || return 1
  echo "$out"
  attachments="has_data AND lower(coalesce(content_type,'')) NOT LIKE 'text/plain%'
    AND lower(coalesce(content_type,'')) NOT LIKE 'application/smil%'"
  count="$(sqlite3 -readonly "$backup" "SELECT count(*) FROM message_part WHERE $attachments")" || return 1
  bytes="$(sqlite3 -readonly "$backup" "SELECT coalesce(sum(length(data)), 0) FROM message_part_data
    WHERE part_id IN (SELECT id FROM message_part WHERE $attachments)")" || return 1
  [[ "$out" == "$count file"*" written in $folder"* ]] || { echo "expected $count files" >&2; return 1; }
  [ "$(find "$folder" -type f | wc -l)" = "$count" ] || { echo "$folder holds other than $count files" >&2; return 1; }
  [ "$(find "$folder" -type f -exec cat {} + | wc -c)" = "$bytes" ] ||
    { echo "the files do not hold the $bytes bytes of the attachments" >&2; return 1; }
}

desktop_entry() { desktop-file-validate "/usr/share/applications/$APP_ID.desktop"; }

metainfo() { appstreamcli validate --no-net "/usr/share/metainfo/$APP_ID.metainfo.xml"; }

icons() {
  local size
  [ -f "/usr/share/icons/hicolor/scalable/apps/$APP_ID.svg" ] || return 1
  for size in 16 24 32 48 64 128 256; do
    [[ "$(file -b "/usr/share/icons/hicolor/${size}x${size}/apps/$APP_ID.png")" == "PNG image data, $size x $size,"* ]] ||
      { echo "no ${size}px icon" >&2; return 1; }
  done
}

# xdg-mime in a bare environment, as on a desktop it does not know: it then
# reads the shared MIME database that the package's trigger has just rebuilt.
# Its own settings go to a home of its own, never to root's.
bare_xdg_mime() { env -i PATH="$PATH" HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" xdg-mime "$@"; }
expect_type() {
  local got
  got="$(bare_xdg_mime query filetype "$1")"
  [ "$got" = "$2" ] || { echo "$(basename "$1") is '$got', expected '$2'" >&2; return 1; }
}

file_types() {
  local ok=0
  sqlite3 "$WORK/messages.db" "CREATE TABLE sms(_id INTEGER PRIMARY KEY, body TEXT)" || return 1
  cp "$SAMPLE" "$WORK/backup.xml"
  printf '%s\n' '<?xml version="1.0"?><note/>' >"$WORK/note.xml"
  expect_type "$WORK/messages.db" application/vnd.sqlite3 || ok=1
  expect_type "$SAMPLE" application/x-sms-backup+xml || ok=1
  expect_type "$WORK/backup.xml" application/x-sms-backup+xml || ok=1
  expect_type "$WORK/note.xml" application/xml || ok=1
  # The name alone cannot be tried: every MIME sniffer of Debian takes the
  # suffix glob *.xml before any glob with a wildcard inside, whatever their
  # weights. So check only that the glob is in the database.
  grep -qxF "60:application/x-sms-backup+xml:sms-*.xml" /usr/share/mime/globs2 ||
    { echo "the glob sms-*.xml is not in the MIME database" >&2; ok=1; }
  return $ok
}

default_application() {
  local type got ok=0
  mkdir -p "$WORK/home/.config"
  for type in application/vnd.sqlite3 application/x-sms-backup+xml; do
    bare_xdg_mime default "$APP_ID.desktop" "$type" || return 1
    got="$(bare_xdg_mime query default "$type")"
    [ "$got" = "$APP_ID.desktop" ] || { echo "the default for $type is '$got'" >&2; ok=1; }
  done
  return $ok
}

manual_page() {
  local page=/usr/share/man/man1/quillet.1.gz warnings
  [ "$(man -w quillet)" = "$page" ] || { echo "man does not find $page" >&2; return 1; }
  warnings="$(zcat "$page" | groff -man -Tutf8 -ww -z 2>&1)"
  [ -z "$warnings" ] || { echo "$warnings" >&2; return 1; }
  LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" >"$WORK/man.txt" || return 1
  grep -q -- "--convert SOURCE DEST" "$WORK/man.txt" && grep -q -- "--extract-attachments BACKUP FOLDER" "$WORK/man.txt" &&
    grep -q "^EXIT STATUS" "$WORK/man.txt"
}

# The installed program shows its window with its own icon: this needs the
# SVG plugins, which the package depends on by name.
window_icon() {
  # shellcheck disable=SC2016
  timeout 120 xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    "$0" & pid=$!
    for _ in $(seq 60); do
      wid="$(xdotool search --onlyvisible --name "^Quillet" 2>/dev/null | head -1)"
      [ -n "$wid" ] && break
      sleep 0.5
    done
    icon=""
    [ -n "$wid" ] && icon="$(xprop -id "$wid" _NET_WM_ICON | head -c 60)"
    kill "$pid"
    wait "$pid"
    echo "window ${wid:-none}: ${icon:-no icon}"
    [[ "$icon" == "_NET_WM_ICON(CARDINAL) = "* ]]' "$QUILLET"
}

lint() { lintian --allow-root --fail-on error "$DEB"; }

# cmake --install into a prefix of its own puts every file in its place, and
# a MIME database built there from the package's own file alone tells an XML
# backup by its content, whatever its name.
staged_install() {
  local stage="$WORK/stage" file got ok=0
  cmake --install "$ROOT/build-pkg" --prefix "$stage" >/dev/null || return 1
  for file in bin/quillet "share/applications/$APP_ID.desktop" "share/metainfo/$APP_ID.metainfo.xml" \
    "share/icons/hicolor/scalable/apps/$APP_ID.svg" "share/icons/hicolor/16x16/apps/$APP_ID.png" \
    "share/icons/hicolor/256x256/apps/$APP_ID.png" "share/mime/packages/$APP_ID.xml" \
    share/man/man1/quillet.1.gz; do
    [ -f "$stage/$file" ] || { echo "cmake --install put no $file under the prefix" >&2; ok=1; }
  done
  XDG_DATA_DIRS="$stage/share" update-mime-database "$stage/share/mime" || return 1
  cp "$SAMPLE" "$WORK/staged-backup.txt"
  got="$(env -i PATH="$PATH" HOME="$WORK/home" XDG_DATA_HOME="$stage/share" XDG_DATA_DIRS="$stage/share" \
    xdg-mime query filetype "$WORK/staged-backup.txt")"
  [ "$got" = application/x-sms-backup+xml ] || { echo "staged MIME database: '$got'" >&2; ok=1; }
  return $ok
}

check "quillet is $QUILLET on the PATH" on_path
check "quillet --version names version $VERSION" version
check "quillet --convert makes a backup from an XML backup" convert
check "quillet --convert makes a backup from a generated XML backup" convert_generated
check "quillet --extract-attachments saves the generated backup's attachments" extract_attachments
check "desktop-file-validate" desktop_entry
check "appstreamcli validate --no-net" metainfo
check "icons in every size" icons
check "file types (xdg-mime query filetype)" file_types
check "default application (xdg-mime default)" default_application
check "man quillet" manual_page
check "window icon" window_icon
check "lintian (errors)" lint
check "cmake --install into a staging prefix, MIME database built there" staged_install
cleanup
trap - EXIT
echo "packaging: $passed passed, $failed failed"
((failed == 0))
