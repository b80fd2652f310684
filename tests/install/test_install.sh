#!/usr/bin/env bash
# Installs the build into a staging folder and uses the installed dolbrix-cli on a new vault.
# Arguments: the build folder and the cmake binary.
source "$(dirname "$0")/staging.sh" "$@"

for f in bin/dolbrix bin/dolbrix-cli share/dolbrix/assets/dolbrix.png \
         "share/dolbrix/ANVÄNDARMANUAL.md" share/applications/dolbrix.desktop \
         share/icons/hicolor/scalable/apps/dolbrix.svg; do
    if [ ! -e "$prefix/$f" ]; then
        echo "missing after install: $f" >&2
        exit 1
    fi
done
if command -v desktop-file-validate >/dev/null 2>&1; then
    desktop-file-validate "$prefix/share/applications/dolbrix.desktop"
fi

cli="$prefix/bin/dolbrix-cli"
printf 'installed-pw\n' > "$stage/pw"
printf 'hello from the staging test\n' > "$stage/note.txt"
"$cli" create "$stage/v.vault" --password-file "$stage/pw" >/dev/null
"$cli" add "$stage/v.vault" "$stage/note.txt" --password-file "$stage/pw" >/dev/null
"$cli" ls "$stage/v.vault" --password-file "$stage/pw" | grep -q ' /note.txt$'
"$cli" extract "$stage/v.vault" /note.txt -o "$stage/out" --password-file "$stage/pw" >/dev/null
cmp "$stage/note.txt" "$stage/out/note.txt"
echo "installed programs and resources in place; installed dolbrix-cli round trip ok"
