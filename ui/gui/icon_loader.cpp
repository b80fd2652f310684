/*
 * Fills a map with one pixmap for each name in ICON_NAMES when the loader is built. A PNG from the
 * assets folder wins; if it is missing or does not load, draw_fallback_icon paints a substitute on
 * a small canvas out of filled boxes or a polygon. Later drawing steps overwrite earlier ones, so
 * their order within an icon matters. After construction get_icon just looks the name up in the
 * map and reads no files.
 */
#include "ui/gui/icon_loader.h"

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPolygon>

namespace dolbrix {
namespace {

// A box is x1 - x0 + 1 pixels wide, so {4, 12, 28, 24} covers 25 by 13 pixels.
struct Box {
    int x0, y0, x1, y1;  // both ends included
};

// Sets every pixel of the box; replaces what was there.
void fill_box(QImage& canvas, Box box, QColor colour) {
    // rgba() keeps the alpha, so filling with a clear colour erases pixels instead of painting
    // them black.
    const QRgb value = colour.rgba();
    for (int y = box.y0; y <= box.y1; ++y) {
        for (int x = box.x0; x <= box.x1; ++x) {
            canvas.setPixel(x, y, value);
        }
    }
}

// Fills the box, then paints its outermost two rows and columns in the outline colour.
void outline_box(QImage& canvas, Box box, QColor fill, QColor outline) {
    constexpr int width = 2;
    fill_box(canvas, box, fill);
    // The - 1 and + 1 in these bands follow from the inclusive ends: with y0 = 8 the top band is
    // rows 8 and 9.
    fill_box(canvas, {box.x0, box.y0, box.x1, box.y0 + width - 1}, outline);
    fill_box(canvas, {box.x0, box.y1 - width + 1, box.x1, box.y1}, outline);
    fill_box(canvas, {box.x0, box.y0, box.x0 + width - 1, box.y1}, outline);
    fill_box(canvas, {box.x1 - width + 1, box.y0, box.x1, box.y1}, outline);
}

void fill_polygon(QImage& canvas, const QPolygon& polygon, QColor colour) {
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawPolygon(polygon);
}

}  // namespace

// A name added here also needs a branch in draw_fallback_icon, or its icon is blank whenever the
// file does not load.
const QStringList IconLoader::ICON_NAMES = {QStringLiteral("folder"), QStringLiteral("file"),
                                            QStringLiteral("add"),    QStringLiteral("extract"),
                                            QStringLiteral("delete"), QStringLiteral("lock"),
                                            QStringLiteral("unlock")};

QImage draw_fallback_icon(const QString& name) {
    QImage canvas(IconLoader::ICON_SIZE, IconLoader::ICON_SIZE, QImage::Format_RGBA8888);
    // A new QImage has undefined pixels, so it must be cleared before the shapes go on.
    canvas.fill(Qt::transparent);
    const QColor clear(0, 0, 0, 0);
    const QColor white(255, 255, 255, 255);

    if (name == QLatin1String("folder")) {
        const QColor amber(255, 193, 7, 255);
        fill_box(canvas, {4, 12, 28, 24}, amber);
        fill_box(canvas, {4, 8, 16, 12}, amber);
    } else if (name == QLatin1String("file")) {
        fill_box(canvas, {6, 4, 26, 28}, QColor(33, 150, 243, 255));
        fill_box(canvas, {20, 4, 26, 10}, white);
    } else if (name == QLatin1String("add")) {
        const QColor green(76, 175, 80, 255);
        fill_box(canvas, {4, 14, 28, 18}, green);
        fill_box(canvas, {14, 4, 18, 28}, green);
    } else if (name == QLatin1String("extract")) {
        const QPolygon arrow({QPoint(16, 6), QPoint(10, 16), QPoint(13, 16), QPoint(13, 26),
                              QPoint(19, 26), QPoint(19, 16), QPoint(22, 16)});
        fill_polygon(canvas, arrow, QColor(156, 39, 176, 255));
    } else if (name == QLatin1String("delete")) {
        fill_box(canvas, {4, 4, 28, 28}, QColor(244, 67, 54, 255));
        fill_box(canvas, {10, 14, 22, 18}, white);
        fill_box(canvas, {14, 10, 18, 22}, white);
    } else if (name == QLatin1String("lock")) {
        const QColor slate(96, 125, 139, 255);
        fill_box(canvas, {8, 14, 24, 24}, slate);
        // The box shares row 14 with the body. Its clear fill erases that row from x = 10 to 22,
        // then its lower band paints rows 13 and 14 in slate, so the body stays whole.
        outline_box(canvas, {10, 8, 22, 14}, clear, slate);
    } else if (name == QLatin1String("unlock")) {
        const QColor green(76, 175, 80, 255);
        fill_box(canvas, {8, 14, 24, 24}, green);
        outline_box(canvas, {14, 8, 22, 14}, clear, green);
    }
    return canvas;
}

// QPixmap needs a QGuiApplication, so that object must exist before a loader is built.
IconLoader::IconLoader(const QString& assets_dir) : assets_dir_(assets_dir) {
    _load_icons();
}

std::optional<QPixmap> IconLoader::get_icon(const QString& name) const {
    const auto it = icons_.constFind(name);
    if (it == icons_.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

void IconLoader::_load_icons() {
    for (const QString& name : ICON_NAMES) {
        const QString path = QDir(assets_dir_).filePath(name + QStringLiteral(".png"));
        QPixmap icon;
        if (QFileInfo::exists(path)) {
            // A file that is there but will not load (broken, a folder, unreadable) is
            // treated like a missing one.
            QImage image;
            if (image.load(path) && !image.isNull()) {
                icon = QPixmap::fromImage(image);
            }
        }
        // Catches both a missing file and a failed load, as either leaves the pixmap null.
        if (icon.isNull()) {
            icon = _generate_fallback_icon(name);
        }
        icons_.insert(name, icon);
    }
}

QPixmap IconLoader::_generate_fallback_icon(const QString& name) const {
    return QPixmap::fromImage(draw_fallback_icon(name));
}

}  // namespace dolbrix
