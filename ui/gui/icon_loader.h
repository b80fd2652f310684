#pragma once
// The program's icon set: seven named icons, each read from "{name}.png" in the assets folder
// when that file loads, and drawn on a 32x32 transparent canvas otherwise.

#include <QImage>
#include <QMap>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <optional>

namespace dolbrix {

// The drawn icon for a name, as an RGBA image: pixel-exact rectangles (both ends inclusive)
// and one polygon, without blending or anti-aliasing. A name outside the set gives the blank
// transparent canvas.
QImage draw_fallback_icon(const QString& name);

class IconLoader {
  public:
    // The icon names, in the order in which the set is built.
    static const QStringList ICON_NAMES;
    static constexpr int ICON_SIZE = 32;

    explicit IconLoader(const QString& assets_dir);

    const QString& assets_dir() const { return assets_dir_; }
    const QMap<QString, QPixmap>& icons() const { return icons_; }

    // The icon stored under the name, or nothing for a name outside the set.
    std::optional<QPixmap> get_icon(const QString& name) const;

  private:
    void _load_icons();
    QPixmap _generate_fallback_icon(const QString& name) const;

    QString assets_dir_;
    QMap<QString, QPixmap> icons_;
};

}  // namespace dolbrix
