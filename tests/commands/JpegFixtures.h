// JPEG files made in the tests with libjpeg-turbo, at a chosen chroma subsampling and quality.
#pragma once

#include <QtCore/QByteArray>
#include <QtGui/QImage>

namespace fq::test {

// Edges and gradients in every 8 x 8 block, so that any decode and encode again shows.
QImage structuredPicture(int width, int height);

// `subsampling` is one of turbojpeg's TJSAMP values; TJSAMP_GRAY makes a one-component file.
QByteArray encodeJpeg(const QImage &image, int subsampling, int quality);

} // namespace fq::test
