# Sourced by the install tests with their arguments, the build folder and the cmake binary:
# installs the build into a new staging folder, removed when the test ends, and sets `build`,
# `stage` (the staging folder) and `prefix` (the installed tree).
set -euo pipefail
build="$1"
cmake="$2"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
prefix="$stage/usr"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
