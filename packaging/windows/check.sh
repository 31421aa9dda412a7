# Checks the Windows packages under Wine, as a person on Windows would use
# them. Sourced by scripts/windows.sh after wine_setup, with OUT, STAGE_NAME,
# BUILD and ROOT set. Every check runs even after one fails; the run fails if
# any did.
#
#   portable: the zip unpacked in a folder whose name has spaces and non-ASCII
#             letters converts a backup kept in C:\Users\Zoë\Документы\
#   msi:      wine msiexec /i … /qn installs the program, its Start menu
#             shortcut, the "Apps & features" entry and the "Open with" entries
#   window:   the installed program opens the sample backup given on its
#             command line (screenshot in build-win/wine-window.png)
#   convert:  --convert on a phone database and on an XML backup gives the
#             same rows as the Linux build
#   export:   File > Export of the sample backup, done with the keyboard in
#             both programs, writes byte for byte the Linux build's CSV
#   uninstall: wine msiexec /x removes every file and registry key again

REALDATA="${QUILLET_REALDATA:-$ROOT/../shared/realdata}"
[ -d "$REALDATA" ] || REALDATA=/work/shared/realdata
WORK="$(mktemp -d /tmp/quillet-win-check.XXXXXX)"
LINUX_QUILLET="${QUILLET_LINUX_BIN:-}"
CHECK_PASSED=0
CHECK_FAILED=0
C_DRIVE="$WINEPREFIX/drive_c"
INSTALLED="C:\\Program Files\\Quillet\\quillet.exe"
MSI="$OUT/$STAGE_NAME.msi"

check() {
  local name="$1"; shift
  if "$@"; then
    CHECK_PASSED=$((CHECK_PASSED + 1)); log "ok: $name"
  else
    CHECK_FAILED=$((CHECK_FAILED + 1)); log "FAILED: $name"
  fi
}

# twice CHECK ARGS...: a check that drives windows on the display, whose timing
# a busy machine can upset, gets a second try.
twice() {
  "$@" && return 0
  log "trying $1 once more"
  "$@"
}

# wine_settled: waits (two minutes at most) until no installer and no
# quillet.exe is left running. The wineserver itself stays for the whole run,
# so waiting for it to end would only wait out its time.
wine_settled() {
  local _
  for _ in $(seq 120); do
    pgrep -f -i 'msiexec|quillet\.exe' >/dev/null || return 0
    sleep 1
  done
}

# wine_run TIMEOUT PROGRAM ARGS...: a Windows program, stopped if it hangs;
# its output and errors follow, together. On a loaded machine Wine's launcher
# once failed to start a program it had started a second before ("Application
# could not be started ... ShellExecuteEx failed: Internal error"), before
# the program ran at all: then it is started once more.
wine_run() {
  local limit="$1" out status; shift
  out="$(mktemp "$WORK/wine-run.XXXXXX")"
  timeout -k 10 "$limit" wine "$@" </dev/null >"$out" 2>&1
  status=$?
  if ((status != 0)) && grep -q 'Application could not be started' "$out"; then
    log "Wine could not start $(basename "$1"); starting it once more"
    timeout -k 10 "$limit" wine "$@" </dev/null >"$out" 2>&1
    status=$?
  fi
  cat "$out"
  rm -f "$out"
  return "$status"
}

# rows DB: the converted messages as text, one line per row, for comparing.
rows() { sqlite3 -batch -noheader -separator '|' "$1" 'SELECT * FROM sms ORDER BY rowid'; }

linux_quillet() {
  if [ -z "$LINUX_QUILLET" ]; then
    if [ -x "$ROOT/build-test/quillet" ]; then
      LINUX_QUILLET="$ROOT/build-test/quillet"
    else
      log "Building the Linux program to compare with"
      cmake -S "$ROOT" -B "$OUT/linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLET_TESTS=OFF -DQUILLET_BENCH=OFF >/dev/null
      cmake --build "$OUT/linux" --target quillet >/dev/null
      LINUX_QUILLET="$OUT/linux/quillet"
    fi
  fi
  echo "$LINUX_QUILLET"
}

# same_conversion NAME SOURCE WINDOWS_EXE: both builds convert SOURCE; the rows match.
same_conversion() {
  local source="$2" exe="$3" dir="$WORK/convert-$1"
  mkdir -p "$dir"
  env -u DISPLAY "$(linux_quillet)" --convert "$source" "$dir/linux.db" >"$dir/linux.out" 2>&1
  local linux_rc=$?
  wine_run 300 "$exe" --convert "$(winepath -w "$source")" "$(winepath -w "$dir")\\windows.db" \
    >"$dir/windows.out" 2>&1
  local windows_rc=$?
  if [ "$linux_rc" != "$windows_rc" ]; then
    echo "exit status: Linux $linux_rc, Windows $windows_rc" >&2
    cat "$dir/windows.out" >&2
    return 1
  fi
  [ -f "$dir/linux.db" ] || { echo "the Linux build wrote nothing" >&2; return 1; }
  diff <(rows "$dir/linux.db") <(rows "$dir/windows.db") >&2 &&
    [ "$(rows "$dir/linux.db" | wc -l)" -gt 0 ] &&
    diff <(tr -d '\r' <"$dir/linux.out" | tail -n1) <(tr -d '\r' <"$dir/windows.out" | tail -n1) >&2
}

portable_runs_from_unicode_folder() {
  local folder="$WORK/Programs ä/Quillet Zoë"
  mkdir -p "$folder" "$C_DRIVE/users/Zoë/Документы"
  (cd "$folder" && unzip -qo "$OUT/$STAGE_NAME.zip") || return 1
  cp "$REALDATA/xml/frodeto_test-smses_e534e1c.xml" "$C_DRIVE/users/Zoë/Документы/Sikkerhetskopi ø.xml"
  rm -f "$C_DRIVE/users/Zoë/Документы/Zoë.db"
  wine_run 300 "$folder/$STAGE_NAME/quillet.exe" --convert 'C:\users\Zoë\Документы\Sikkerhetskopi ø.xml' \
    'C:\users\Zoë\Документы\Zoë.db' >"$WORK/portable.out" 2>&1 || { cat "$WORK/portable.out" >&2; return 1; }
  [ "$(rows "$C_DRIVE/users/Zoë/Документы/Zoë.db" | wc -l)" -eq 4 ]
}

# reg_has KEY NAME TEXT: value NAME (the key's default value when empty) holds TEXT.
reg_has() {
  local value=(/v "$2")
  [ -n "$2" ] || value=(/ve)
  timeout 60 wine reg query "$1" "${value[@]}" </dev/null 2>/dev/null | tr -d '\r' | grep -qF -- "$3"
}

msi_installs() {
  wine_run 600 msiexec /i "$(winepath -w "$MSI")" /qn || return 1
  wine_settled
  [ -f "$C_DRIVE/Program Files/Quillet/quillet.exe" ] &&
    [ -f "$C_DRIVE/Program Files/Quillet/platforms/qwindows.dll" ] &&
    find "$C_DRIVE" -path '*Start Menu/Programs/Quillet.lnk' | grep -q . &&
    reg_has 'HKLM\Software\Classes\.db\OpenWithProgids' Quillet.Backup 'REG_SZ' &&
    reg_has 'HKLM\Software\Classes\.xml\OpenWithProgids' Quillet.Backup 'REG_SZ' &&
    reg_has 'HKLM\Software\Classes\.quillet.db\OpenWithProgids' Quillet.Backup 'REG_SZ' &&
    reg_has 'HKLM\Software\Classes\Quillet.Backup\shell\open\command' '' 'quillet.exe" "%1"' &&
    timeout 60 wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s </dev/null |
    tr -d '\r' | grep -A30 'DisplayName *REG_SZ *Quillet$' >"$WORK/arp.txt" &&
    grep -q "DisplayVersion *REG_SZ *$VERSION" "$WORK/arp.txt" &&
    grep -q 'Publisher *REG_SZ *The Quillet developers' "$WORK/arp.txt" &&
    # The .db extension keeps whatever default it had: Open with, never Open.
    ! timeout 60 wine reg query 'HKLM\Software\Classes\.db' /ve </dev/null 2>/dev/null | tr -d '\r' |
    grep -q 'Quillet'
}

# The sample backup the README opens, made by the Windows build's generator.
SAMPLE="$WORK/sample backup.db"
sample_backup() {
  [ -f "$SAMPLE" ] || wine_run 300 "$BUILD/tools/quillet-samplegen.exe" "$(winepath -w "$SAMPLE")" >/dev/null 2>&1
}

# wait_window PATTERN SECONDS [PID]: the id of the first visible window whose
# name matches (and, with PID, that this process opened: a window of the
# installer that has just ended may still show the same name).
wait_window() {
  local wid="" _ pid=()
  [ -n "${3:-}" ] && pid=(--pid "$3")
  for _ in $(seq "$2"); do
    wid="$(xdotool search --onlyvisible "${pid[@]}" --name "$1" 2>/dev/null | head -n1)"
    [ -n "$wid" ] && { echo "$wid"; return 0; }
    sleep 1
  done
  return 1
}

# wait_gone WID SECONDS: true once the window is no longer shown.
wait_gone() {
  local _
  for _ in $(seq "$2"); do
    xdotool getwindowname "$1" >/dev/null 2>&1 || return 0
    xwininfo -id "$1" 2>/dev/null | grep -q 'IsViewable' || return 0
    sleep 1
  done
  return 1
}

# wait_drawn WID SECONDS SHOT [COLOURS]: true once the window has drawn its
# contents, that is when a screenshot of it has many colours (more than
# COLOURS, 50 if not given), not one plain fill, and
# as many twice in a row (the grid fills after the rest has drawn; a blinking
# caret changes pixels, not the colours there are).
wait_drawn() {
  local wid="$1" shot="$3" least="${4:-50}" colours=0 last=-1 _
  for _ in $(seq "$(($2 / 2))"); do
    sleep 2
    import -window "$wid" "$shot" 2>/dev/null || continue
    colours="$(identify -format '%k' "$shot" 2>/dev/null || echo 0)"
    [ "$colours" -gt "$least" ] && [ "$colours" = "$last" ] && return 0
    last="$colours"
  done
  echo "the window drew $colours colours and did not settle" >&2
  return 1
}

# seen WHAT: says what was on the screen when a check gave up: the windows
# shown, and a screenshot kept beside the packages.
seen() {
  local shot="$OUT/wine-$1.png"
  echo "windows shown: $(xdotool search --onlyvisible --name . 2>/dev/null | while read -r w; do
    printf '"%s" ' "$(xdotool getwindowname "$w" 2>/dev/null)"; done)" >&2
  import -window root "$shot" 2>/dev/null && echo "the screen: $shot" >&2
}

# stop_program PID: ends a program started in the background, and Wine's part of it.
stop_program() {
  kill "$1" 2>/dev/null
  wait "$1" 2>/dev/null
  wine_settled
}

window_opens_sample() {
  local shot="$OUT/wine-window.png" pid wid="" status=0
  sample_backup || return 1
  wine "$INSTALLED" "$(winepath -w "$SAMPLE")" </dev/null >"$WORK/window.out" 2>&1 &
  pid=$!
  if ! wid="$(wait_window '^Quillet' 120 "$pid")"; then
    echo "no Quillet window in 120 s" >&2
    status=1
  elif ! wait_drawn "$wid" 120 "$WORK/window-drawn.png"; then
    status=1
  else
    import -window root "$shot" 2>/dev/null || true
  fi
  ((status == 0)) || { seen window; echo "the program said:" >&2; tail -n 20 "$WORK/window.out" >&2; }
  stop_program "$pid"
  return "$status"
}

# export_by_keyboard CSV TYPED PROGRAM ARGS...: starts PROGRAM on the sample
# backup, presses Ctrl+E (File > Export), types TYPED (CSV's name as that
# program sees it) in the "Save As" box and presses Enter; true once CSV is
# written. Each step waits for what it needs, with a bound, and a key pressed
# while the window was busy is pressed again.
export_by_keyboard() {
  local csv="$1" typed="$2" pid wid="" dialog="" size=-1 status=1 why="" _
  shift 2
  rm -f "$csv"
  "$@" </dev/null >>"$WORK/export.out" 2>&1 &
  pid=$!
  if ! wid="$(wait_window '^Quillet' 120 "$pid")"; then
    why="no Quillet window in 120 s"
  elif ! wait_drawn "$wid" 120 "$WORK/export-drawn.png"; then
    why="the window did not finish drawing"
  else
    for _ in 1 2 3; do
      xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus --sync "$wid"
      xdotool key --window "$wid" ctrl+e 2>/dev/null || xdotool key ctrl+e
      dialog="$(wait_window '^Save As$' 30)" && break
    done
    if [ -z "$dialog" ]; then
      why="no \"Save As\" box after Ctrl+E three times"
    else
      # The box takes its keys once it has drawn; its name field has the focus.
      wait_drawn "$dialog" 60 "$WORK/export-dialog.png" 8 || true
      xdotool windowfocus --sync "$dialog"
      xdotool type --delay 30 "$typed"
      xdotool key Return
      # The export writes a file of its own and gives it CSV's name only when
      # complete; then its size stays.
      for _ in $(seq 120); do
        if [ -s "$csv" ] && [ "$(stat -c %s "$csv")" = "$size" ]; then status=0; break; fi
        [ -f "$csv" ] && size="$(stat -c %s "$csv")"
        sleep 1
      done
      ((status == 0)) || why="no CSV at $csv two minutes after Enter in the \"Save As\" box"
    fi
  fi
  ((status == 0)) || { echo "$why" >&2; seen export; cat "$WORK/export.out" >&2; }
  stop_program "$pid"
  return "$status"
}

export_matches_linux() {
  local dir="$WORK/export"
  mkdir -p "$dir"
  sample_backup || return 1
  export_by_keyboard "$dir/windows.csv" "$(winepath -w "$dir/windows.csv")" \
    wine "$INSTALLED" "$(winepath -w "$SAMPLE")" || return 1
  # The same keys in the Linux build, on the same display, with Qt's own file box.
  export_by_keyboard "$dir/linux.csv" "$dir/linux.csv" \
    env QT_QPA_PLATFORM=xcb QT_QPA_PLATFORMTHEME= "$(linux_quillet)" "$SAMPLE" || return 1
  cmp "$dir/linux.csv" "$dir/windows.csv" >&2 && [ "$(wc -l <"$dir/linux.csv")" -gt 1 ]
}

msi_uninstalls() {
  wine_run 600 msiexec /x "$(winepath -w "$MSI")" /qn || return 1
  wine_settled
  [ ! -e "$C_DRIVE/Program Files/Quillet" ] &&
    # What the program itself wrote for its user (its folder in AppData\Local,
    # the temporary folders of the test programs) stays, as on Windows.
    ! find "$C_DRIVE" -iname '*quillet*' -not -path '*/users/Zoë/*' -not -path '*/users/*/Temp/*' \
      -not -path '*/users/*/AppData/Local/Quillet*' | grep -q . &&
    ! timeout 60 wine reg query 'HKLM\Software\Classes\Quillet.Backup' </dev/null >/dev/null 2>&1 &&
    ! timeout 60 wine reg query 'HKLM\Software\Classes\Applications\quillet.exe' </dev/null >/dev/null 2>&1 &&
    ! timeout 60 wine reg query 'HKLM\Software\Quillet' </dev/null >/dev/null 2>&1
}

# uninstall_every_quillet: removes each Quillet the prefix has installed, by
# its product code. A copy left by an interrupted run, of a package built
# before (another product code, the same version), would hide a broken
# install and outlive this package's uninstall.
uninstall_every_quillet() {
  local code
  for code in $(timeout 60 wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s \
    </dev/null 2>/dev/null | tr -d '\r' |
    awk '/^HKEY/ { key = $0 } /DisplayName *REG_SZ *Quillet$/ { n = split(key, part, "\\"); print part[n] }'); do
    wine_run 600 msiexec /x "$code" /qn >/dev/null 2>&1 || true
  done
  wine_settled
}
uninstall_every_quillet

# QUILLET_WIN_CHECKS picks some of them by name, for working on one.
wanted() { [ -z "${QUILLET_WIN_CHECKS:-}" ] || [[ " $QUILLET_WIN_CHECKS " == *" $1 "* ]]; }
wanted portable &&
  check "portable zip converts a backup in a folder named in several scripts" portable_runs_from_unicode_folder
wanted msi && check "the MSI installs program, shortcut, Apps & features entry and Open with" msi_installs
wanted window && check "the installed program opens the sample backup in its window" twice window_opens_sample
wanted convert && check "--convert of a phone database gives the Linux build's rows" \
  same_conversion phone "$REALDATA/android/hjc2_phone-f_mmssms.db" "$INSTALLED"
wanted convert && check "--convert of an XML backup gives the Linux build's rows" \
  same_conversion xml "$REALDATA/xml/devadvance_sms_and_mms.xml" "$INSTALLED"
wanted export && check "File > Export writes the Linux build's CSV byte for byte" twice export_matches_linux
wanted uninstall && check "the MSI uninstalls and leaves nothing behind" msi_uninstalls

rm -rf "$WORK" "$C_DRIVE/users/Zoë"
log "Wine checks: $CHECK_PASSED passed, $CHECK_FAILED failed"
((CHECK_FAILED == 0))
