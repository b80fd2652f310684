#include "ui/gui/lanczos.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace dolbrix {
namespace {

constexpr double LOBES = 3.0;

double sinc(double x) {
    if (x == 0.0) {
        return 1.0;
    }
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

double lanczos3(double x) {
    return std::abs(x) < LOBES ? sinc(x) * sinc(x / LOBES) : 0.0;
}

// For each output position along one axis: the first source index and the normalised weights
// of the source samples that contribute to it.
struct Taps {
    std::vector<int> first;
    std::vector<std::vector<double>> weights;
};

Taps make_taps(int in_size, int out_size) {
    const double scale = static_cast<double>(out_size) / in_size;
    // When shrinking, the kernel is stretched so that it also filters out what the smaller
    // grid can no longer hold.
    const double stretch = scale < 1.0 ? 1.0 / scale : 1.0;
    const double support = LOBES * stretch;
    Taps taps;
    taps.first.resize(out_size);
    taps.weights.resize(out_size);
    for (int i = 0; i < out_size; ++i) {
        const double centre = (i + 0.5) / scale;
        const int lo = std::max(0, static_cast<int>(std::floor(centre - support)));
        const int hi = std::min(in_size, static_cast<int>(std::ceil(centre + support)));
        std::vector<double> w;
        double sum = 0.0;
        for (int j = lo; j < hi; ++j) {
            const double value = lanczos3((j + 0.5 - centre) / stretch);
            w.push_back(value);
            sum += value;
        }
        if (sum != 0.0) {
            for (double& value : w) {
                value /= sum;
            }
        }
        taps.first[i] = lo;
        taps.weights[i] = std::move(w);
    }
    return taps;
}

// Pixels as four doubles per pixel (premultiplied RGBA), row by row.
using Plane = std::vector<double>;

}  // namespace

QSize fit_within(QSize size, QSize bounds) {
    if (size.width() <= 0 || size.height() <= 0) {
        return size;
    }
    const double scale = std::min({static_cast<double>(bounds.width()) / size.width(),
                                   static_cast<double>(bounds.height()) / size.height(), 1.0});
    if (scale >= 1.0) {
        return size;
    }
    // A very thin image could otherwise round down to zero pixels and vanish.
    return QSize(std::max(1, static_cast<int>(std::floor(size.width() * scale))),
                 std::max(1, static_cast<int>(std::floor(size.height() * scale))));
}

QImage lanczos_resize(const QImage& image, QSize target) {
    if (image.isNull() || target.isEmpty()) {
        return QImage();
    }
    const QImage source = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const int in_w = source.width();
    const int in_h = source.height();
    const int out_w = target.width();
    const int out_h = target.height();

    // Horizontal pass: in_h rows of out_w pixels.
    const Taps across = make_taps(in_w, out_w);
    Plane rows(static_cast<std::size_t>(in_h) * out_w * 4, 0.0);
    for (int y = 0; y < in_h; ++y) {
        const uchar* line = source.constScanLine(y);
        for (int x = 0; x < out_w; ++x) {
            double* out = &rows[(static_cast<std::size_t>(y) * out_w + x) * 4];
            const auto& w = across.weights[x];
            for (std::size_t k = 0; k < w.size(); ++k) {
                const uchar* px = line + (across.first[x] + static_cast<int>(k)) * 4;
                for (int c = 0; c < 4; ++c) {
                    out[c] += w[k] * px[c];
                }
            }
        }
    }

    // Vertical pass into the result.
    const Taps down = make_taps(in_h, out_h);
    QImage result(out_w, out_h, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < out_h; ++y) {
        uchar* line = result.scanLine(y);
        const auto& w = down.weights[y];
        for (int x = 0; x < out_w; ++x) {
            double acc[4] = {0.0, 0.0, 0.0, 0.0};
            for (std::size_t k = 0; k < w.size(); ++k) {
                const int sy = down.first[y] + static_cast<int>(k);
                const double* px = &rows[(static_cast<std::size_t>(sy) * out_w + x) * 4];
                for (int c = 0; c < 4; ++c) {
                    acc[c] += w[k] * px[c];
                }
            }
            // Lanczos overshoots near edges; clamp, and keep colour within alpha as
            // premultiplied pixels require.
            const double alpha = std::clamp(std::round(acc[3]), 0.0, 255.0);
            for (int c = 0; c < 3; ++c) {
                line[x * 4 + c] = static_cast<uchar>(std::clamp(std::round(acc[c]), 0.0, alpha));
            }
            line[x * 4 + 3] = static_cast<uchar>(alpha);
        }
    }
    return result.convertToFormat(QImage::Format_RGBA8888);
}

QImage fit_logo(const QImage& logo) {
    const QSize size = scaled_logo_size(logo.size());
    return size == logo.size() ? logo : lanczos_resize(logo, size);
}

}  // namespace dolbrix
