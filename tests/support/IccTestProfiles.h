// ICC profiles made by LittleCMS for tests (header only: suites that use it link LittleCMS).
#pragma once

#include <QtCore/QByteArray>

#include <lcms2.h>

namespace fq::test {

// The profile's ICC data; the profile is closed.
inline QByteArray iccBytes(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    QByteArray bytes(qsizetype(size), '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// An RGB profile with wide-gamut primaries (Rec. 2020, D65, gamma 2.2): the same numbers mean
// more saturated colours than in sRGB.
inline QByteArray wideGamutProfile()
{
    const cmsCIExyY d65 = { 0.3127, 0.3290, 1.0 };
    const cmsCIExyYTRIPLE wide
        = { { 0.708, 0.292, 1.0 }, { 0.170, 0.797, 1.0 }, { 0.131, 0.046, 1.0 } };
    cmsToneCurve *gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve *curves[3] = { gamma, gamma, gamma };
    cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &wide, curves);
    cmsFreeToneCurve(gamma);
    return iccBytes(profile);
}

} // namespace fq::test
