#!/usr/bin/env bash
# Fails when a source includes a folder its layer must not see. The engine's layers, lowest
# first: memory <- crypto, codec <- format <- vfs, with io beside them (io sees only memory).
# Headers at core/'s root (core/error.h: the errors' base) sit below every layer and are
# visible to all of them. core/ never includes the interface or the command-line tool; cli/
# never includes ui/. Above the engine (ui/, cli/, main.cpp) the vault is reached through vfs/
# alone: the vault file's format and the cryptography below it are never included there.
set -euo pipefail
cd "$(dirname "$0")/.."

allowed_for() {
    case "$1" in
    core/memory/*) echo "core/memory" ;;
    core/crypto/*) echo "core/memory core/crypto" ;;
    core/codec/*) echo "core/memory core/codec" ;;
    core/io/*) echo "core/memory core/io" ;;
    core/format/*) echo "core/memory core/crypto core/codec core/io core/format" ;;
    core/vfs/*) echo "core/memory core/crypto core/codec core/io core/format core/vfs" ;;
    core/*) echo "core" ;;
    cli/*) echo "core cli" ;;
    ui/* | main.cpp) echo "core ui" ;;
    *) echo "" ;;
    esac
}

# Folders a file may not include although its allowed prefixes cover them.
denied_for() {
    case "$1" in
    cli/* | ui/* | main.cpp) echo "core/format core/crypto" ;;
    *) echo "" ;;
    esac
}

status=0
while IFS= read -r file; do
    allowed=$(allowed_for "$file")
    [ -n "$allowed" ] || continue
    while IFS=: read -r line target; do
        ok=0
        case "$target" in
        core/*/*) ;;
        core/*) ok=1 ;;
        esac
        for prefix in $allowed; do
            case "$target" in "$prefix"/*) ok=1 ;; esac
        done
        for prefix in $(denied_for "$file"); do
            case "$target" in "$prefix"/*) ok=0 ;; esac
        done
        if [ "$ok" -eq 0 ]; then
            echo "$file:$line: includes \"$target\", which its layer must not see"
            status=1
        fi
    done < <(grep -n -o -E '^#include "(core|ui|cli)/[^"]+"' "$file" |
        sed -E 's/^([0-9]+):#include "([^"]+)"/\1:\2/')
done < <(git ls-files 'core/*' 'cli/*' 'ui/*' main.cpp | grep -E '\.(h|cpp)$')

if [ "$status" -eq 0 ]; then
    echo "layers: every include points down or sideways as allowed"
fi
exit "$status"
