#!/usr/bin/env bash
# Renders the shipped manual exactly as the program builds it and takes a screenshot of the
# page with headless Chromium, for checking the look by eye.
#
#   bash scripts/render-manual.sh [height]     (default height 2000 pixels, width 1200)
#
# Needs the developer tools (bash scripts/install-deps.sh --tools) and a configured build
# folder ($BUILD_DIR, default "build"). Writes manual.html and manual.png to
# $BUILD_DIR/manual-render/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/${BUILD_DIR:-build}"
height="${1:-2000}"
out="$build/manual-render"
mkdir -p "$out"

[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target dolbrix_gui -j "$(nproc)" >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cat >"$work/page.cpp" <<'CPP'
#include <QFile>
#include <QGuiApplication>
#include "ui/gui/manual.h"
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QFile in(QString::fromLocal8Bit(argv[1]));
    QFile out(QString::fromLocal8Bit(argv[3]));
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) return 1;
    const QString page = dolbrix::build_manual_page(QString::fromUtf8(in.readAll()),
                                                    QString::fromLocal8Bit(argv[2]));
    return out.write(page.toUtf8()) < 0 ? 1 : 0;
}
CPP
g++ -std=c++20 -fPIC -I"$root" "$work/page.cpp" -o "$work/page" \
    "$build/ui/libdolbrix_gui.a" "$build/ui/libdolbrix_async.a" \
    $(pkg-config --cflags --libs Qt6Widgets libcmark-gfm) -lcmark-gfm-extensions
QT_QPA_PLATFORM=offscreen "$work/page" "$root/ANVÄNDARMANUAL.md" "$root/assets" "$out/manual.html"

chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$work/profile" --hide-scrollbars \
    --screenshot="$out/manual.png" --window-size=1200,"$height" \
    "file://$out/manual.html" 2>/dev/null
echo "$out/manual.png"
