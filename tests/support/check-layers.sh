#!/bin/sh
# Fails when a module under src/ includes a module it may not use. The
# allowed uses are those drawn in docs/ARCHITECTURE.md; the model modules
# never reach the widget ones.
src="$1/src"
allowed() {
    case "$1" in
    text | store | weblinks | ui) echo "text" ;;
    backup) echo "text store" ;;
    formats) echo "text store backup" ;;
    report) echo "text" ;;
    output) echo "text store report" ;;
    navigation | views) echo "text store ui" ;;
    preview) echo "text report ui" ;;
    conversation) echo "text store output ui views" ;;
    app) echo "text store backup formats output report weblinks ui navigation views preview conversation" ;;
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
exit $status
