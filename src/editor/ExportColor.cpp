// LittleCMS profiles and conversions of developed images; see ExportColor.h.
#include "editor/ExportColor.h"

#include <lcms2.h>

namespace fq {

namespace {

struct ProfileCloser {
    void operator()(void *profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

Profile openProfile(const QByteArray &icc)
{
    if (icc.isEmpty())
        return nullptr;
    return Profile(cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size())));
}

QByteArray makeSRGBICCData()
{
    const Profile profile(cmsCreate_sRGBProfile());
    cmsUInt32Number size = 0;
    if (!profile || !cmsSaveProfileToMem(profile.get(), nullptr, &size) || size == 0)
        return {};
    QByteArray data(qsizetype(size), '\0');
    if (!cmsSaveProfileToMem(profile.get(), data.data(), &size))
        return {};
    data.truncate(qsizetype(size));
    return data;
}

} // namespace

const QByteArray &FQSRGBICCData()
{
    static const QByteArray data = makeSRGBICCData();
    return data;
}

bool FQIsReadableICCProfile(const QByteArray &icc) { return bool(openProfile(icc)); }

std::unique_ptr<ProfileToSRGBConversion> ProfileToSRGBConversion::make(
    const QByteArray &icc, Failure &failure)
{
    const Profile source = openProfile(icc);
    if (!source) {
        failure = Failure::UnreadableProfile;
        return nullptr;
    }
    const Profile destination(cmsCreate_sRGBProfile());
    // Without the cache the transform keeps no state between calls, so threads may share it.
    // Perceptual, as the thumbnails convert a profile's develop output.
    void *transform = destination
        ? cmsCreateTransform(source.get(), TYPE_RGBA_HALF_FLT, destination.get(), TYPE_RGBA_16,
            INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE)
        : nullptr;
    if (!transform) {
        failure = Failure::NoTransform;
        return nullptr;
    }
    return std::unique_ptr<ProfileToSRGBConversion>(new ProfileToSRGBConversion(transform));
}

ProfileToSRGBConversion::ProfileToSRGBConversion(void *transform)
    : m_transform(transform)
{ }

ProfileToSRGBConversion::~ProfileToSRGBConversion() { cmsDeleteTransform(m_transform); }

void ProfileToSRGBConversion::convert(
    const uint16_t *halfRGBA, uint16_t *rgba16, std::size_t pixelCount) const
{
    cmsDoTransform(m_transform, halfRGBA, rgba16, cmsUInt32Number(pixelCount));
    // The transform leaves the extra channel alone; the output is opaque.
    for (std::size_t i = 0; i < pixelCount; ++i)
        rgba16[i * 4 + 3] = 65535;
}

} // namespace fq
