#!/usr/bin/env bash
# Builds Quillet for 64-bit Windows on Debian 12 and checks it under Wine.
#
#   scripts/windows.sh [deps|build|test|package|check|all]   (default: all)
#   scripts/windows.sh cached   exits 0 when the third-party builds are cached
#
# Everything comes from Debian: the MinGW-w64 cross compilers, Wine, wixl, and
# the source packages of Qt, SQLite, OpenSSL, curl and googletest. Those libraries are
# built once into $QUILLET_WIN_CACHE (default /var/cache/quillet-win), each in a
# folder named after its version and a hash of its build options, so a second
# run on the same machine only builds Quillet. Results land in build-win/:
# Quillet-VERSION-win64.zip (portable) and Quillet-VERSION-win64.msi.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CACHE="${QUILLET_WIN_CACHE:-/var/cache/quillet-win}"
OUT="${QUILLET_WIN_BUILD:-$ROOT/build-win}"
TRIPLE=x86_64-w64-mingw32
TOOLCHAIN="$ROOT/packaging/windows/mingw-w64.cmake"
JOBS="${QUILLET_WIN_JOBS:-$(nproc)}"
export DEBIAN_FRONTEND=noninteractive

WIN_PACKAGES=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine64 msitools wixl librsvg2-bin zip unzip tcl xvfb xauth imagemagick x11-utils xdotool dpkg-dev)

log() { printf '[windows.sh %(%H:%M:%S)T] %s\n' -1 "$*" >&2; }
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
# Long third-party builds yield to everything else on the machine, unless
# QUILLET_WIN_NICE says otherwise (0 on a busy machine shared with other builds).
slow() { nice -n "${QUILLET_WIN_NICE:-10}" "$@"; }

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

install_win_packages() {
  local missing=() p
  for p in "${WIN_PACKAGES[@]}"; do
    installed "$p" || missing+=("$p")
  done
  local sources=/etc/apt/sources.list.d/debian.sources need_update=0
  if [ -f "$sources" ] && grep -q '^Types: deb$' "$sources"; then
    as_root sed -i 's/^Types: deb$/Types: deb deb-src/' "$sources"
    need_update=1
  fi
  ((${#missing[@]})) && need_update=1
  if ((need_update)); then
    as_root apt-get update -q </dev/null
  fi
  if ((${#missing[@]})); then
    as_root apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
  fi
}

# upstream_tarball PACKAGE -> the path of the upstream tarball of Debian's
# source package in the cache, or nothing.
upstream_tarball() {
  ls "$CACHE/src/$1"/*.orig.tar.* 2>/dev/null | grep -v '\.asc$' | grep -v -- '-www\.' | head -n1
}

# fetch_source PACKAGE -> prints the path of the unpacked upstream tree.
# Only the upstream tarball of Debian's source package is unpacked; Debian's
# own patches are for its Linux build. So a mirror that lacks the package's
# Debian part (as happens while a security update spreads) stops nothing.
fetch_source() {
  local pkg="$1" dir="$CACHE/src/$1" orig
  mkdir -p "$dir"
  if [ -z "$(upstream_tarball "$pkg")" ]; then
    (cd "$dir" && apt-get source --download-only "$pkg" </dev/null >&2) || true
  fi
  orig="$(upstream_tarball "$pkg")"
  [ -n "$orig" ] || { log "the source of $pkg could not be fetched (apt-get source $pkg)"; return 1; }
  local tree="$dir/tree"
  if [ ! -f "$tree/.unpacked" ]; then
    rm -rf "$tree" && mkdir -p "$tree"
    tar -xf "$orig" -C "$tree" --strip-components=1
    touch "$tree/.unpacked"
  fi
  echo "$tree"
}

# source_version PACKAGE -> PACKAGE_UPSTREAMVERSION, from its tarball's name.
source_version() { basename "$(upstream_tarball "$1")" | sed 's/\.orig\.tar\..*$//'; }

# key NAME OPTIONS... -> NAME-VERSION-HASH, the hash covering the options, the
# toolchain file and the compiler.
key() {
  local name="$1"; shift
  local hash
  hash="$({ printf '%s\n' "$@"; cat "$TOOLCHAIN"; $TRIPLE-g++-posix --version | head -n1; } | sha256sum | cut -c1-12)"
  echo "$name-$hash"
}

QT_OPTIONS=(
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DQT_HOST_PATH=/usr
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF
  -DFEATURE_vulkan=OFF -DFEATURE_direct2d=OFF -DFEATURE_freetype=OFF -DFEATURE_icu=OFF -DFEATURE_tabletevent=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
  -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_doubleconversion=OFF
  # What Quillet never uses: OpenGL (it paints with the raster engine), the
  # Markdown and ODF text formats (their bundled md4c among them), and the
  # session manager.
  -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_textmarkdownreader=OFF -DFEATURE_textmarkdownwriter=OFF
  -DFEATURE_textodfwriter=OFF -DFEATURE_sessionmanager=OFF
)

# Only what Quillet links is built, in a build that is used where it stands
# (install prefix = build folder), so nothing else of qtbase is compiled.
QT_TARGETS=(Core Gui Widgets PrintSupport Test EntryPointImplementation
  QWindowsIntegrationPlugin QMinimalIntegrationPlugin QWindowsVistaStylePlugin QGifPlugin QICOPlugin QJpegPlugin)

# Fixes to Qt's own source, applied once to the unpacked tree. They change no
# build option, so they are not part of the cache key: the build folder keeps
# its objects and ninja recompiles only the files a patch touched. Its .done
# names the patches it was built with.
QT_PATCHES=("$ROOT"/packaging/windows/qt6-base-*.patch)

# apply_patches TREE PATCH...: applies each patch not yet in TREE.
apply_patches() {
  local tree="$1" p; shift
  for p in "$@"; do
    patch -d "$tree" -p1 -R -f -s --dry-run <"$p" >/dev/null 2>&1 && continue
    log "Patching $(basename "$tree") with $(basename "$p")"
    patch -d "$tree" -p1 -N -f -s <"$p"
  done
}

qt_patch_stamp() { cat "${QT_PATCHES[@]}" | sha256sum | cut -c1-12; }

build_qtbase() {
  local tree k dir stamp
  tree="$(fetch_source qt6-base)"
  apply_patches "$tree" "${QT_PATCHES[@]}"
  k="$(key "$(source_version qt6-base)" "${QT_OPTIONS[@]}" "${QT_TARGETS[@]}")"
  dir="$CACHE/$k"
  QT_PREFIX="$dir"
  stamp="$(qt_patch_stamp)"
  if [ -f "$dir/.done" ] && [ "$(cat "$dir/.done")" = "$stamp" ]; then
    log "Qt: cached in $dir"
    return
  fi
  log "Qt: building in $dir"
  if [ ! -f "$dir/build.ninja" ]; then
    rm -rf "$dir"
    slow cmake -S "$tree" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
      -DCMAKE_INSTALL_PREFIX="$dir" "${QT_OPTIONS[@]}"
  fi
  slow ninja -C "$dir" -j "$JOBS" "${QT_TARGETS[@]}"
  echo "$stamp" >"$dir/.done"
}


# SQLite with the compile-time options of Debian's own libsqlite3, so that a
# database opens and queries the same on both systems.
SQLITE_FLAGS=(-O2 -fno-strict-aliasing -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA
  -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS3_PARENTHESIS -DSQLITE_ENABLE_RTREE=1 -DSQLITE_SOUNDEX=1
  -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_OMIT_LOOKASIDE=1 -DSQLITE_ENABLE_DBSTAT_VTAB -DSQLITE_ALLOW_ROWID_IN_VIEW
  -DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1 -DSQLITE_ENABLE_JSON1 -DSQLITE_LIKE_DOESNT_MATCH_BLOBS
  -DSQLITE_THREADSAFE=1 -DSQLITE_USE_URI=1 -DSQLITE_MAX_SCHEMA_RETRY=25 -DSQLITE_ENABLE_PREUPDATE_HOOK
  -DSQLITE_ENABLE_SESSION -DSQLITE_ENABLE_STMTVTAB -DSQLITE_MAX_VARIABLE_NUMBER=250000)

build_sqlite() {
  local tree k dir build
  tree="$(fetch_source sqlite3)"
  k="$(key "$(source_version sqlite3)" "${SQLITE_FLAGS[@]}")"
  dir="$CACHE/$k"
  SQLITE_PREFIX="$dir"
  [ -f "$dir/.done" ] && { log "SQLite: cached in $dir"; return; }
  log "SQLite: building into $dir"
  build="$CACHE/build/$k"
  rm -rf "$dir" "$build" && mkdir -p "$build" "$dir/bin" "$dir/lib" "$dir/include"
  # The single-file source is generated on the host; only that is cross-compiled.
  (cd "$build" && "$tree/configure" --disable-tcl --disable-readline --disable-editline >/dev/null &&
    slow make -j "$JOBS" sqlite3.c OPTS="-DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1" >/dev/null)
  slow $TRIPLE-gcc-posix "${SQLITE_FLAGS[@]}" "-DSQLITE_API=__declspec(dllexport)" -shared \
    -o "$dir/bin/libsqlite3-0.dll" "$build/sqlite3.c" -Wl,--out-implib,"$dir/lib/libsqlite3.dll.a"
  cp "$build/sqlite3.h" "$tree/src/sqlite3ext.h" "$dir/include/" 2>/dev/null || cp "$build/sqlite3.h" "$dir/include/"
  touch "$dir/.done"
  rm -rf "$build"
}

# OpenSSL's libcrypto, for the hashes and ciphers of an encrypted iPhone
# backup, with its assembly (AES-NI, SHA extensions) as on Linux. Only the
# libraries are built; libssl comes along but is not shipped.
OPENSSL_OPTIONS=(mingw64 "--cross-compile-prefix=$TRIPLE-" shared no-tests no-engine no-module no-legacy)

build_openssl() {
  local tree k dir build
  tree="$(fetch_source openssl)"
  k="$(key "$(source_version openssl)" "${OPENSSL_OPTIONS[@]}")"
  dir="$CACHE/$k"
  OPENSSL_PREFIX="$dir"
  [ -f "$dir/.done" ] && { log "OpenSSL: cached in $dir"; return; }
  log "OpenSSL: building into $dir"
  build="$CACHE/build/$k"
  rm -rf "$dir" "$build" && mkdir -p "$build"
  (cd "$build" && CC=gcc-posix CXX=g++-posix slow perl "$tree/Configure" "${OPENSSL_OPTIONS[@]}" \
    --prefix="$dir" --libdir=lib >/dev/null &&
    slow make -j "$JOBS" build_libs >/dev/null && make install_dev install_runtime_libs >/dev/null)
  touch "$dir/.done"
  rm -rf "$build"
}

# libcurl with Schannel, the system's own TLS and certificate store.
CURL_OPTIONS=(-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF
  -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_DISABLE_LDAP=ON -DENABLE_UNICODE=ON
  -DENABLE_MANUAL=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none)

GTEST_OPTIONS=(-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF)

# cmake_library PACKAGE NAME VAR OPTIONS...: a CMake-built library, cached.
cmake_library() {
  local pkg="$1" name="$2" var="$3"; shift 3
  local tree k dir build
  tree="$(fetch_source "$pkg")"
  k="$(key "$(source_version "$pkg")" "$@")"
  dir="$CACHE/$k"
  printf -v "$var" '%s' "$dir"
  [ -f "$dir/.done" ] && { log "$name: cached in $dir"; return; }
  log "$name: building into $dir"
  build="$CACHE/build/$k"
  rm -rf "$dir" "$build"
  slow cmake -S "$tree" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_INSTALL_PREFIX="$dir" "$@" >/dev/null
  slow cmake --build "$build" --parallel "$JOBS"
  cmake --install "$build" >/dev/null
  touch "$dir/.done"
  rm -rf "$build"
}

# nlohmann/json is a header: Debian's copy, placed where the cross build looks.
json_prefix() {
  local version dir
  version="$(dpkg-query -W -f='${Version}' nlohmann-json3-dev)"
  dir="$CACHE/nlohmann-json-$version"
  JSON_PREFIX="$dir"
  [ -f "$dir/.done" ] && return
  rm -rf "$dir" && mkdir -p "$dir/include" "$dir/share/cmake"
  cp -r /usr/include/nlohmann "$dir/include/"
  cp -r /usr/share/cmake/nlohmann_json "$dir/share/cmake/"
  touch "$dir/.done"
}

build_libs() {
  install_win_packages
  mkdir -p "$CACHE/build"
  build_sqlite
  build_openssl
  cmake_library curl curl CURL_PREFIX "${CURL_OPTIONS[@]}"
  cmake_library googletest googletest GTEST_PREFIX "${GTEST_OPTIONS[@]}"
  json_prefix
}

build_deps() {
  build_libs
  build_qtbase
  PREFIXES="$QT_PREFIX;$SQLITE_PREFIX;$OPENSSL_PREFIX;$CURL_PREFIX;$GTEST_PREFIX;$JSON_PREFIX"
}

# cached_build PACKAGE OPTIONS...: true when the build of PACKAGE with
# OPTIONS is in the cache; prints its .done. Downloads and builds nothing.
cached_build() {
  local pkg="$1"; shift
  [ -n "$(upstream_tarball "$pkg")" ] || return 1
  local done="$CACHE/$(key "$(source_version "$pkg")" "$@")/.done"
  [ -f "$done" ] && cat "$done"
}

# deps_cached: true when every package is installed and every third-party
# build is in the cache, so that a run only builds Quillet.
deps_cached() {
  local p
  for p in "${WIN_PACKAGES[@]}"; do installed "$p" || return 1; done
  cached_build sqlite3 "${SQLITE_FLAGS[@]}" >/dev/null &&
    cached_build openssl "${OPENSSL_OPTIONS[@]}" >/dev/null &&
    cached_build curl "${CURL_OPTIONS[@]}" >/dev/null &&
    cached_build googletest "${GTEST_OPTIONS[@]}" >/dev/null &&
    [ "$(cached_build qt6-base "${QT_OPTIONS[@]}" "${QT_TARGETS[@]}")" = "$(qt_patch_stamp)" ]
}

VERSION="$(sed -n 's/^project(Quillet VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")"
BUILD="$OUT/build"

build_quillet() {
  log "Quillet: building in $BUILD"
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_FIND_ROOT_PATH="$PREFIXES" \
    -DCMAKE_BUILD_TYPE=Release -DQUILLET_WERROR=ON -DQUILLET_BENCH=OFF -DQUILLET_RASTER_ICONS=ON \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$ROOT/packaging/windows/wine-run.sh"
  cmake --build "$BUILD" --parallel "$JOBS"
}

# --- Wine -----------------------------------------------------------------
XVFB_PID=""
wine_setup() {
  export WINEPREFIX="${QUILLET_WINEPREFIX:-$CACHE/wineprefix}" WINEDEBUG=-all WINEARCH=win64
  # No Mono or Gecko download prompts; a program that crashes ends at once,
  # its fault on stderr, rather than waiting in Wine's debugger.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
  # A display of our own, of a known size and depth: one left running by
  # something else may be neither.
  local n=91
  if [ -n "${QUILLET_WIN_DISPLAY:-}" ]; then
    export DISPLAY="$QUILLET_WIN_DISPLAY"
  else
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
    export DISPLAY=":$n"
  fi
  if ! xdpyinfo >/dev/null 2>&1; then
    Xvfb "$DISPLAY" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.2; done
  fi
  if [ ! -f "$WINEPREFIX/.ready" ]; then
    log "Wine: making $WINEPREFIX"
    rm -rf "$WINEPREFIX"
    timeout 600 wineboot --init </dev/null || true
    timeout 300 wineserver -w || true
    touch "$WINEPREFIX/.ready"
  fi
  # One server for the whole run, so every program does not start its own. A
  # server left from an earlier run may have started Wine's desktop with no
  # display, after which no window opens; it goes first.
  timeout 60 wineserver -k 2>/dev/null || true
  timeout 60 wineserver -w 2>/dev/null || true
  wineserver -p 300 || true
  local dirs=() d
  for d in "$QT_PREFIX/bin" "$SQLITE_PREFIX/bin" "$OPENSSL_PREFIX/bin" "$CURL_PREFIX/bin" "$(mingw_runtime_dir)" "/usr/$TRIPLE/lib"; do
    dirs+=("$(winepath -w "$d" 2>/dev/null)")
  done
  WINEPATH="$(IFS=';'; echo "${dirs[*]}")"
  export WINEPATH
}
wine_stop() {
  timeout 60 wineserver -k 2>/dev/null || true
  timeout 60 wineserver -w 2>/dev/null || true
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; XVFB_PID=""; fi
}

mingw_runtime_dir() { dirname "$($TRIPLE-g++-posix -print-file-name=libstdc++-6.dll)"; }

run_tests() {
  log "Tests: the model's test programs under Wine"
  # Only here: the packaged program must find the plugins of its own folder.
  (cd "$BUILD" && QT_PLUGIN_PATH="$(winepath -w "$QT_PREFIX/plugins")" ctest --output-on-failure --timeout 900)
}

# --- Packaging --------------------------------------------------------------
# dlls_of FILE...: the DLLs the files load that we ship (not Windows' own).
dlls_of() {
  $TRIPLE-objdump -p "$@" 2>/dev/null | sed -n 's/^\s*DLL Name: //p' | sort -u
}

# deploy_dll_closure DIR: copies every DLL that the programs and plugins in DIR
# need, and what those need in turn, from the build's prefixes.
deploy_dll_closure() {
  local dir="$1" search=("$QT_PREFIX/bin" "$SQLITE_PREFIX/bin" "$OPENSSL_PREFIX/bin" "$CURL_PREFIX/bin" "$(mingw_runtime_dir)"
    "/usr/$TRIPLE/lib") changed=1
  while ((changed)); do
    changed=0
    local dll s files
    mapfile -t files < <(find "$dir" -iname '*.exe' -o -iname '*.dll')
    while read -r dll; do
      [ -f "$dir/$dll" ] && continue
      for s in "${search[@]}"; do
        if [ -f "$s/$dll" ]; then cp "$s/$dll" "$dir/"; changed=1; break; fi
      done
    done < <(dlls_of "${files[@]}")
  done
}

STAGE_NAME="Quillet-$VERSION-win64"
package() {
  local stage="$OUT/$STAGE_NAME"
  log "Packaging $stage"
  rm -rf "$stage" && mkdir -p "$stage"/{platforms,styles,imageformats}
  cp "$BUILD/quillet.exe" "$stage/"
  $TRIPLE-strip "$stage/quillet.exe"
  cp "$QT_PREFIX/plugins/platforms/qwindows.dll" "$stage/platforms/"
  cp "$QT_PREFIX/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
  cp "$QT_PREFIX/plugins/imageformats/"{qgif,qico,qjpeg}.dll "$stage/imageformats/"
  cp "$ROOT/packaging/copyright" "$stage/COPYRIGHT.txt"
  deploy_dll_closure "$stage"
  rm -f "$OUT/$STAGE_NAME.zip"
  (cd "$OUT" && TZ=UTC zip -qrX "$STAGE_NAME.zip" "$STAGE_NAME")
  log "Made $OUT/$STAGE_NAME.zip"

  python3 "$ROOT/packaging/windows/make-ico.py" "$OUT/quillet.ico" "$ROOT"/packaging/icons/hicolor/{16x16,24x24,32x32,48x48,64x64,256x256}/apps/com.quillet_sms.Quillet.png
  (cd "$OUT" && find "$STAGE_NAME" -type f | sort |
    wixl-heat -p "$STAGE_NAME/" --component-group CG.Files --var var.SourceDir --directory-ref INSTALLDIR --win64 > files.wxs)
  # wixl takes the files' paths relative to where it runs.
  (cd "$OUT" && wixl -a x64 -D Win64=yes -D SourceDir="$STAGE_NAME" -D Version="$VERSION.0" -D Icon=quillet.ico \
    -o "$STAGE_NAME.msi" "$ROOT/packaging/windows/quillet.wxs" files.wxs)
  log "Made $OUT/$STAGE_NAME.msi"
}

# timed STEP ARGS...: runs a step and says how long it took.
timed() {
  local start=$SECONDS status
  "$@"
  status=$?
  log "$1 took $((SECONDS - start)) s"
  return "$status"
}
wine_checks() { source "$ROOT/packaging/windows/check.sh"; }

case "${1:-all}" in
  qtbase) install_win_packages; timed build_qtbase ;;
  cached) deps_cached ;;
  libs) timed build_libs ;;
  deps) timed build_deps ;;
  build) timed build_deps; timed build_quillet ;;
  test) timed build_deps; timed build_quillet; trap wine_stop EXIT; timed wine_setup; timed run_tests ;;
  package) timed build_deps; timed build_quillet; timed package ;;
  check) timed build_deps; trap wine_stop EXIT; timed wine_setup; timed wine_checks ;;
  all) timed build_deps; timed build_quillet; timed package; trap wine_stop EXIT; timed wine_setup
       # The checks run also when a test failed; either fails the run.
       status=0
       timed run_tests || status=$?
       timed wine_checks || status=$?
       exit "$status" ;;
  *) echo "usage: $0 [deps|build|test|package|check|all|cached]" >&2; exit 2 ;;
esac
