#!/usr/bin/env bash
# Installs the Debian packages named in packages.txt that are not installed yet.
# Runs apt-get as root directly, otherwise through sudo. Does nothing when all are present.
# Lines marked "[tools]" are developer tools for scripts/ (screenshots, fuzzing, ...); they are
# installed only with --tools.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
if [ "${1:-}" = "--tools" ]; then
    mapfile -t wanted < <(grep -v -E '^\s*(#|$)' "$here/packages.txt" | sed 's/\s*\[tools\].*//')
else
    mapfile -t wanted < <(grep -v -E '^\s*(#|$)' "$here/packages.txt" | grep -v '\[tools\]')
fi
missing=()
for pkg in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$pkg")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing missing packages: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
