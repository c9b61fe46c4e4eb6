// Colour profiles of developed images through LittleCMS: the sRGB profile's ICC data, whether
// a profile's data is usable, and the conversion of developed half-float pixels from a profile to
// 16-bit sRGB.
#pragma once

#include <QtCore/QByteArray>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace fq {

// The ICC data of LittleCMS's built-in sRGB profile (made once; any thread).
const QByteArray &FQSRGBICCData();

// Whether LittleCMS reads the data as a profile.
bool FQIsReadableICCProfile(const QByteArray &icc);

// A conversion from an RGB profile to sRGB, half-float RGBA in, 16-bit RGBA out (alpha 65535).
// Immutable once made: several threads may convert with one object at once.
class ProfileToSRGBConversion
{
public:
    enum class Failure { UnreadableProfile, NoTransform };

    // The conversion, or null with the failure set.
    static std::unique_ptr<ProfileToSRGBConversion> make(const QByteArray &icc, Failure &failure);
    ~ProfileToSRGBConversion();

    void convert(const uint16_t *halfRGBA, uint16_t *rgba16, std::size_t pixelCount) const;

private:
    explicit ProfileToSRGBConversion(void *transform);
    void *m_transform;
};

} // namespace fq
