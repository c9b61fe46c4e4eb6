// The photograph-like picture the level benchmarks encode: smooth gradients, noise and some edges.
#pragma once

#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>

#include <algorithm>
#include <random>

namespace fq::bench {

// Paints a diagonal gradient, lays 60 borderless ellipses over it, then adds noise pixel by pixel;
// the seed sets both the gradient's hues and the random sequence.
inline QImage photoLike(int width, int height, unsigned seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    // The remainder keeps hues within 0 to 359: seed 1 gives 37 here and 91 at the far corner.
    gradient.setColorAt(0, QColor::fromHsv(static_cast<int>(seed * 37 % 360), 120, 220));
    gradient.setColorAt(1, QColor::fromHsv(static_cast<int>(seed * 91 % 360), 200, 60));
    painter.fillRect(image.rect(), gradient);
    std::mt19937 random(seed);
    for (int i = 0; i < 60; ++i) {
        painter.setBrush(QColor::fromHsv(static_cast<int>(random() % 360), 150, static_cast<int>(random() % 255)));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(random() % width, random() % height), width / 20.0, height / 25.0);
    }
    // Painting ends before the loop below writes to the pixel rows directly.
    painter.end();
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // One offset from -8 to 8 shifts all three channels, so the grain is in brightness;
            // unclamped, 250 + 8 would wrap to 2.
            const int n = static_cast<int>(random() % 17) - 8;
            const QRgb p = row[x];
            row[x] = qRgb(std::clamp(qRed(p) + n, 0, 255), std::clamp(qGreen(p) + n, 0, 255),
                std::clamp(qBlue(p) + n, 0, 255));
        }
    }
    return image;
}

} // namespace fq::bench
