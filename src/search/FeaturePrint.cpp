// The feature print; see FeaturePrint.h.
#include "search/FeaturePrint.h"

#include <QtCore/QtEndian>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>

namespace fq::featureprint {

namespace {

// Turns a picture into a list of 319 floats, packs that list as a blob and measures how far apart
// two blobs lie. describe shrinks the picture once and fills three neighbouring stretches of one
// list, each normalised on its own and then all together. encode puts a header before the floats;
// decode and distance refuse a blob whose header or size differs. Nothing here keeps state between
// calls.
constexpr int kCopyEdge = 96;
constexpr char kMagic[4] = { 'T', 'W', 'F', 'P' };
constexpr qsizetype kHeader = 12;

// A stretch of zeros stays zeros, since dividing by its norm of 0 would give NaN.
void normalise(float *values, int count, float weight)
{
    double sum = 0;
    for (int i = 0; i < count; ++i)
        sum += double(values[i]) * values[i];
    const double norm = std::sqrt(sum);
    for (int i = 0; i < count; ++i)
        values[i] = norm > 0 ? float(values[i] / norm * weight) : 0.f;
}

} // namespace

QList<float> describe(const cv::Mat &bgr)
{
    if (bgr.empty() || bgr.type() != CV_8UC3)
        return {};
    const double scale = double(kCopyEdge) / std::max(bgr.cols, bgr.rows);
    cv::Mat small;
    // A 4000 × 3000 picture becomes 96 × 72. The floor of 1 is for strips: 10000 × 20 would round
    // to a height of 0, which resize rejects.
    cv::resize(bgr, small, cv::Size(std::max(1, int(std::lround(bgr.cols * scale))),
                               std::max(1, int(std::lround(bgr.rows * scale)))),
        0, 0, cv::INTER_AREA);

    QList<float> d(kDimension, 0.f);
    float *colour = d.data();
    float *structure = colour + 128;
    float *layout = structure + 128;

    cv::Mat hsv;
    cv::cvtColor(small, hsv, cv::COLOR_BGR2HSV); // hue 0…179
    for (int y = 0; y < hsv.rows; ++y) {
        const cv::Vec3b *row = hsv.ptr<cv::Vec3b>(y);
        for (int x = 0; x < hsv.cols; ++x) {
            const int h = std::min(7, row[x][0] * 8 / 180);
            const int s = row[x][1] / 64;
            const int v = row[x][2] / 64;
            // Hue 120, saturation 200 and value 100 fall in bins 5, 3 and 1, so the pixel counts
            // at (5 * 4 + 3) * 4 + 1 = 93.
            colour[(h * 4 + s) * 4 + v] += 1.f;
        }
    }
    normalise(colour, 128, 1.f);

    cv::Mat grey, gx, gy;
    cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
    grey.convertTo(grey, CV_32F, 1.0 / 255.0);
    cv::Sobel(grey, gx, CV_32F, 1, 0);
    cv::Sobel(grey, gy, CV_32F, 0, 1);
    for (int y = 0; y < grey.rows; ++y) {
        const float *dx = gx.ptr<float>(y);
        const float *dy = gy.ptr<float>(y);
        const int cy = std::min(3, y * 4 / grey.rows);
        for (int x = 0; x < grey.cols; ++x) {
            const float magnitude = std::hypot(dx[x], dy[x]);
            if (magnitude <= 0)
                continue;
            double angle = std::atan2(dy[x], dx[x]);
            if (angle < 0)
                angle += M_PI; // unsigned orientation
            // An angle of exactly π would give bin 8, which lies in the next cell's stretch, so it
            // is held at 7.
            const int bin = std::min(7, int(angle / M_PI * 8));
            const int cx = std::min(3, x * 4 / grey.cols);
            structure[(cy * 4 + cx) * 8 + bin] += magnitude;
        }
    }
    normalise(structure, 128, 1.f);

    cv::Mat tiny, frequencies;
    cv::resize(grey, tiny, cv::Size(32, 32), 0, 0, cv::INTER_AREA);
    cv::dct(tiny, frequencies);
    int n = 0;
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            // The term at 0, 0 carries only the mean brightness. Without it n ends at 63, the
            // length normalised below.
            if (u == 0 && v == 0)
                continue;
            layout[n++] = frequencies.at<float>(v, u);
        }
    }
    normalise(layout, 63, 0.7f);

    // When no part is blank they come in with lengths 1, 1 and 0.7, together about 1.58; this
    // brings the whole back to 1.
    normalise(d.data(), int(kDimension), 1.f);
    return d;
}

QByteArray encode(const QList<float> &descriptor)
{
    QByteArray blob(kHeader + descriptor.size() * 4, Qt::Uninitialized);
    std::memcpy(blob.data(), kMagic, 4);
    // Blobs of another version are refused on reading, so a change to what describe computes needs
    // a new kVersion, or old and new prints would be compared.
    qToLittleEndian<quint32>(kVersion, blob.data() + 4);
    qToLittleEndian<quint32>(quint32(descriptor.size()), blob.data() + 8);
    for (qsizetype i = 0; i < descriptor.size(); ++i)
        qToLittleEndian<float>(descriptor[i], blob.data() + kHeader + i * 4);
    return blob;
}

namespace {

// Whether a blob has this format's header and size; its floats are not looked at.
bool isPrintBlob(QByteArrayView blob)
{
    // The size, 12 + 319 * 4 = 1288 bytes, is tested first, so the reads after it stay inside the
    // blob.
    return blob.size() == kHeader + qsizetype(kDimension) * 4 && std::memcmp(blob.data(), kMagic, 4) == 0
        && qFromLittleEndian<quint32>(blob.data() + 4) == kVersion
        && qFromLittleEndian<quint32>(blob.data() + 8) == kDimension;
}

} // namespace

std::optional<QList<float>> decode(const QByteArray &blob)
{
    if (!isPrintBlob(blob))
        return std::nullopt;
    QList<float> values(kDimension);
    float *out = values.data();
    for (quint32 i = 0; i < kDimension; ++i) {
        out[i] = qFromLittleEndian<float>(blob.constData() + kHeader + i * 4);
        if (!std::isfinite(out[i]))
            return std::nullopt;
    }
    return values;
}

std::optional<float> distance(QByteArrayView a, QByteArrayView b)
{
    // Find-similar calls this once per candidate: the floats are read in place, nothing is
    // allocated, and the sum keeps one order so equal prints always give equal distances.
    if (!isPrintBlob(a) || !isPrintBlob(b))
        return std::nullopt;
    const char *x = a.data() + kHeader;
    const char *y = b.data() + kHeader;
    double sum = 0;
    for (quint32 i = 0; i < kDimension; ++i) {
        const double delta = double(qFromLittleEndian<float>(x + i * 4)) - qFromLittleEndian<float>(y + i * 4);
        sum += delta * delta;
    }
    // An infinity or NaN in either print makes the sum one too: such prints are not compared.
    if (!std::isfinite(sum))
        return std::nullopt;
    return float(std::sqrt(sum));
}

} // namespace fq::featureprint
