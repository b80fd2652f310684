#pragma once
// Lanczos-3 image resampling (Qt's own scaling offers only bilinear smoothing) and the sizing
// rule that fits the logo into the login screen.

#include <QImage>
#include <QSize>

namespace dolbrix {

// The largest box the logo may fill on the login screen.
inline constexpr int LOGO_MAX_WIDTH = 260;
inline constexpr int LOGO_MAX_HEIGHT = 160;

// The size at which an image of the given size is shown so that it fits within the bounds
// with its aspect ratio kept: scale = min(bw / w, bh / h, 1), each side rounded down (but
// never below one pixel). It is never enlarged.
QSize fit_within(QSize size, QSize bounds);
inline QSize scaled_logo_size(QSize size) {
    return fit_within(size, QSize(LOGO_MAX_WIDTH, LOGO_MAX_HEIGHT));
}

// The image resampled to the target size with a separable Lanczos-3 filter, computed on
// premultiplied colour so transparent pixels do not bleed their colour. A null image or an
// empty target gives a null image.
QImage lanczos_resize(const QImage& image, QSize target);

// The logo as the login screen shows it: resized with Lanczos-3 when it is too large for the
// box, unchanged otherwise.
QImage fit_logo(const QImage& logo);

}  // namespace dolbrix
