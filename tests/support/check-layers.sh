#!/bin/sh
# Fails when a module under src/ includes a module it may not use, or when
# code that differs between systems sits outside src/platform/. The allowed
# uses are those drawn in docs/ARCHITECTURE.md; the model modules never
# reach the widget ones.
src="$1/src"
allowed() {
    case "$1" in
    platform) echo "" ;;
    text | store | weblinks | ui) echo "platform text" ;;
    backup) echo "platform text store" ;;
    formats) echo "platform text store backup" ;;
    report) echo "platform text" ;;
    output) echo "platform text store backup report" ;;
    navigation | views) echo "platform text store ui" ;;
    preview) echo "platform text report ui" ;;
    conversation) echo "platform text store output ui views" ;;
    app) echo "platform text store backup formats output report weblinks ui navigation views preview conversation" ;;
    *) echo "?" ;;
    esac
}
status=0
for dir in "$src"/*/; do
    module=$(basename "$dir")
    ok=$(allowed "$module")
    if [ "$ok" = "?" ]; then
        echo "src/$module has no place in the layers"
        status=1
        continue
    fi
    for used in $(grep -rhoE '^#include "[a-z]+/' "$dir" | sed 's/#include "//; s#/##' | sort -u); do
        [ "$used" = "$module" ] && continue
        case " $ok " in
        *" $used "*) ;;
        *)
            echo "src/$module may not include $used/:"
            grep -rnE "^#include \"$used/" "$dir"
            status=1
            ;;
        esac
    done
done
# What differs between Linux and Windows is said once, behind the functions
# of src/platform/: a system's headers or a test of which system it is
# anywhere else is a second place to keep true on both.
platform_code='_WIN32|Q_OS_WIN|__linux__|<unistd\.h>|<sys/|<fcntl\.h>|<io\.h>|<windows\.h>|<shellapi\.h>'
if grep -rnE "$platform_code" "$src" --include='*.cpp' --include='*.h' | grep -v "^$src/platform/"; then
    echo "platform code outside src/platform/ (above): put it behind a function there"
    status=1
fi
exit $status
