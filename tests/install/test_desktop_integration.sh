#!/usr/bin/env bash
# The installed desktop integration, checked in a staging install with the tools a desktop and
# Debian use: the desktop entry and the AppStream entry pass their validators, the file type is
# found by name and by magic and opens with Dolbrix, the manual pages render, and bash completes
# dolbrix-cli. A check whose tool is missing is skipped with a message (packages.txt has them).
# Arguments: the build folder and the cmake binary.
source "$(dirname "$0")/staging.sh" "$@"
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

skip() {
    echo "skipped: $1 is not installed (apt-get install $2)"
}

have() {
    command -v "$1" >/dev/null 2>&1
}

# A clean session: nothing of the user's own settings or desktop, only the staging tree first.
in_session() {
    env -i PATH="$prefix/bin:$PATH" HOME="$stage/home" XDG_DATA_HOME="$stage/home/.local/share" \
        XDG_CONFIG_HOME="$stage/home/.config" XDG_DATA_DIRS="$prefix/share:/usr/share" "$@"
}
mkdir -p "$stage/home"

# ---- Validators ----
if have desktop-file-validate; then
    desktop-file-validate "$prefix/share/applications/dolbrix.desktop" ||
        fail "desktop-file-validate"
else
    skip desktop-file-validate desktop-file-utils
fi
metainfo="$prefix/share/metainfo/org.dolbrix.dolbrix.metainfo.xml"
if have appstreamcli; then
    appstreamcli validate --no-net --pedantic "$metainfo" || fail "appstreamcli validate"
else
    skip appstreamcli appstream
fi

# ---- The file type, and the program that opens it ----
printf 'pw\n' > "$stage/pw"
vault="$stage/files/real.vault"
mkdir -p "$stage/files"
"$prefix/bin/dolbrix-cli" create "$vault" --password-file "$stage/pw" >/dev/null
cp "$vault" "$stage/files/renamed.bin"
printf 'not a vault\n' > "$stage/files/notes.txt"
# The magic of another format version is not ours.
printf 'ZQVAULT3\0\0\001' > "$stage/files/almost.bin"
if have update-mime-database && have xdg-mime && have mimetype; then
    update-mime-database "$prefix/share/mime" >/dev/null 2>&1
    while read -r name expected; do
        got="$(in_session xdg-mime query filetype "$stage/files/$name")"
        if [ "$got" = "$expected" ]; then
            echo "file type of $name: $got"
        else
            fail "file type of $name: expected $expected, got $got"
        fi
    done <<'CASES'
real.vault application/x-dolbrix-vault
renamed.bin application/x-dolbrix-vault
notes.txt text/plain
almost.bin application/octet-stream
CASES
else
    skip "update-mime-database, xdg-mime or mimetype" \
        "shared-mime-info xdg-utils libfile-mimeinfo-perl"
fi
if have update-desktop-database && have xdg-mime; then
    update-desktop-database "$prefix/share/applications"
    got="$(in_session xdg-mime query default application/x-dolbrix-vault)"
    [ "$got" = "dolbrix.desktop" ] || fail "vaults open with '$got', not dolbrix.desktop"
else
    skip "update-desktop-database or xdg-mime" "desktop-file-utils xdg-utils"
fi

# ---- Manual pages ----
if [ -e "$build/man/dolbrix-cli.1" ]; then
    for page in dolbrix dolbrix-cli; do
        installed="$prefix/share/man/man1/$page.1.gz"
        [ -e "$installed" ] || fail "missing after install: share/man/man1/$page.1.gz"
    done
    if have man; then
        text="$(LC_ALL=C.UTF-8 MANWIDTH=100 man -l "$prefix/share/man/man1/dolbrix-cli.1.gz" 2>&1)"
        for expected in "dolbrix-cli - work on Dolbrix vaults" "Usage: dolbrix-cli extract VAULT" \
            "--password-file FILE" "dolbrix(1)"; do
            grep -qF -- "$expected" <<<"$text" || fail "dolbrix-cli(1) lacks '$expected'"
        done
        text="$(LC_ALL=C.UTF-8 MANWIDTH=100 man -l "$prefix/share/man/man1/dolbrix.1.gz" 2>&1)"
        for expected in "dolbrix - encrypted single-file vault" "dolbrix [VAULT]" "--help" \
            "Öppna befintligt valv"; do
            grep -qF -- "$expected" <<<"$text" || fail "dolbrix(1) lacks '$expected'"
        done
    else
        skip man man-db
    fi
else
    skip help2man "help2man (then configure again)"
fi

# ---- Bash completion ----
completion="$prefix/share/bash-completion/completions/dolbrix-cli"
[ -e "$completion" ] || fail "missing after install: share/bash-completion/completions/dolbrix-cli"
bash_completion=/usr/share/bash-completion/bash_completion
if [ -e "$bash_completion" ]; then
    mkdir -p "$stage/cwd/folder"
    touch "$stage/cwd/a.vault" "$stage/cwd/b.txt"
    # The sorted candidates for the command line given as words, the last being completed.
    complete_line() {
        (cd "$stage/cwd" && in_session bash -c '
            source "$1" && source "$2" && shift 2
            COMP_WORDS=("$@")
            COMP_CWORD=$(($# - 1))
            COMP_LINE="$*"
            COMP_POINT=${#COMP_LINE}
            _dolbrix_cli dolbrix-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
            ((${#COMPREPLY[@]} == 0)) || printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' \
            _ "$bash_completion" "$completion" "$@" 2>/dev/null)
    }
    # Candidates | words (an empty last word is written '').
    while IFS='|' read -r expected line; do
        eval "words=($line)"
        got="$(complete_line "${words[@]}")"
        if [ "$got" != "$expected" ]; then
            fail "completing '$line': expected '$expected', got '$got'"
        fi
    done <<'CASES'
add compact convert create extract help info ls passwd rm upgrade verify |dolbrix-cli ''
extract |dolbrix-cli ex
--help |dolbrix-cli -
add compact convert create extract info ls passwd rm upgrade verify |dolbrix-cli help ''
a.vault folder |dolbrix-cli ls ''
a.vault folder |dolbrix-cli passwd ''
a.vault b.txt folder |dolbrix-cli create ''
a.vault b.txt folder |dolbrix-cli add a.vault ''
|dolbrix-cli extract a.vault ''
|dolbrix-cli rm a.vault /x ''
folder |dolbrix-cli extract a.vault /x -o ''
a.vault b.txt folder |dolbrix-cli verify a.vault --password-file ''
|dolbrix-cli add a.vault --as ''
--all --help --password-fd --password-file -o |dolbrix-cli extract a.vault -
--help --json --password-fd --password-file |dolbrix-cli ls a.vault --
--help |dolbrix-cli info a.vault -
1 2 |dolbrix-cli create a.vault --format ''
a.vault folder |dolbrix-cli convert --format 2 ''
--format --help --password-fd --password-file --split-links |dolbrix-cli convert a.vault -
CASES
else
    skip "bash-completion" bash-completion
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "desktop entry, AppStream entry, file type, manual pages and completion ok"
