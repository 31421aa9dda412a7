#!/usr/bin/env bash
# Installs what Quillet needs, builds it with the sanitizers and runs every test.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages
build "$ROOT/build-test" -DCMAKE_BUILD_TYPE=Debug -DQUILLET_SANITIZE=ON -DQUILLET_WERROR=ON -DQUILLET_BENCH=ON
cd "$ROOT/build-test"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)"
