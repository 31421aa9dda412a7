#!/usr/bin/env bash
# Installs what Quillet needs, builds it for release in build-pkg/ and makes
# the Debian package build-pkg/quillet_VERSION_ARCH.deb. Install it with
#   apt-get install ./build-pkg/quillet_*.deb
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages
DIR="$ROOT/build-pkg"
# Built with Debian's own compiler and linker flags, hardening included, as
# the packages of the archive are.
export DEB_BUILD_MAINT_OPTIONS=hardening=+bindnow
build "$DIR" -DCMAKE_BUILD_TYPE=Release -DQUILLET_TESTS=OFF -DQUILLET_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
rm -f "$DIR"/quillet_*.deb
(cd "$DIR" && cpack -G DEB)
ls "$DIR"/quillet_*.deb
