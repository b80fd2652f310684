#!/usr/bin/env bash
# Makes a program's manual page from its own --help text with help2man.
# Arguments: help2man, the program, its version, its one-line description, the output file (.1).
# A program whose help lists commands ("Commands:", then one indented line each) gets a COMMANDS
# section with each command's own --help text.
# A gzip'd copy (.1.gz, without a time stamp) is written beside the page for installation.
set -euo pipefail
help2man="$1"
program="$2"
version="$3"
summary="$4"
out="$5"
mapfile -t commands < <("$program" --help | sed -n '/^Commands:/,/^[^ ]/s/^  \([a-z]\+\) .*/\1/p')

include="$(mktemp)"
trap 'rm -f "$include"' EXIT
if [ ${#commands[@]} -gt 0 ]; then
    echo "[COMMANDS]" >> "$include"
    for command in "${commands[@]}"; do
        echo ".SS $command" >> "$include"
        echo ".nf" >> "$include"
        # Backslashes as roff's escape character; a line starting with a dot or a quote would
        # be read as a request.
        "$program" "$command" --help |
            sed -e 's/\\/\\e/g' -e "s/^\([.']\)/\\\\\&\1/" >> "$include"
        echo ".fi" >> "$include"
    done
fi
echo "[SEE ALSO]" >> "$include"
case "$(basename "$program")" in
    dolbrix) echo ".BR dolbrix-cli (1)" >> "$include" ;;
    *) echo ".BR dolbrix (1)" >> "$include" ;;
esac

# The help texts are UTF-8 ("Öppna befintligt valv"); help2man keeps them so only in a UTF-8
# locale. The date of the page is that of the sources, not of the build, so that builds repeat.
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-1767225600}"
"$help2man" --locale=C.UTF-8 --no-info --version-string="$version" \
    --name="$summary" --section=1 --include="$include" --output="$out" "$program"
gzip -9 -n -c "$out" > "$out.gz"
