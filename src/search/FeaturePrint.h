// The feature print that find-similar compares: a colour-and-structure descriptor of a small copy
// of the image, stored as a versioned blob of our own.
//
// The descriptor, float32 and L2-normalised as a whole (each part normalised first, then weighted):
//   colour    - HSV histogram, 8 hue × 4 saturation × 4 value bins (128), weight 1.0;
//   structure - gradient-orientation grid, 4 × 4 cells × 8 unsigned orientations weighted by
//               magnitude (128), weight 1.0;
//   layout    - the 8 × 8 lowest frequencies of the luminance DCT of a 32 × 32 copy, the DC term
//               left out (63), weight 0.7.
// All three are taken from a copy whose long edge is 96 pixels. The blob is "TWFP", the version
// and the dimension as little-endian 32-bit integers, then the floats in little-endian order;
// distance is Euclidean, so 0 is identical and 2 the farthest.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>
#include <QtCore/QList>

#include <optional>

namespace cv {
class Mat;
}

namespace fq::featureprint {

constexpr quint32 kVersion = 1;
constexpr quint32 kDimension = 128 + 128 + 63;

// The descriptor of a BGR image (8-bit, 3 channels); empty for an empty image.
QList<float> describe(const cv::Mat &bgr);
QByteArray encode(const QList<float> &descriptor);
// Nothing for a blob of another format, version or dimension.
std::optional<QList<float>> decode(const QByteArray &blob);
// Nothing when either is not a print of this format or holds a value that is not finite.
std::optional<float> distance(QByteArrayView a, QByteArrayView b);

} // namespace fq::featureprint
