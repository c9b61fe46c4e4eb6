// The editor's soft-proof profiles; see RawProfileList.h.
#include "editor/RawProfileList.h"

#include "develop/core/HalfFloat.h"
#include "develop/core/LookupTables.h"

#include <QtCore/QFileInfo>

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace fq {

namespace {

// Keeps a list of named profile paths and, for the selected entry, turns the file into a lattice
// of sRGB colours that a preview can sample. select drives the work: it drops the previous bytes
// and lattice, then load reads the file and calls FQProfileProofLattice, and the outcome is marked
// in m_bad. A matrix profile is sampled directly by latticeThrough; one that has just A2B tables
// is first replaced by a matrix and curve from approximateTableProfile. m_names, m_paths and m_bad
// run in parallel under one index, so they must change together.
struct ListedProfileCloser {
    void operator()(void *p) const { cmsCloseProfile(p); }
};
using ListedProfile = std::unique_ptr<void, ListedProfileCloser>;
struct TransformDeleter {
    void operator()(void *t) const { cmsDeleteTransform(t); }
};
using Transform = std::unique_ptr<void, TransformDeleter>;
struct CurveDeleter {
    void operator()(cmsToneCurve *c) const { cmsFreeToneCurve(c); }
};
using Curve = std::unique_ptr<cmsToneCurve, CurveDeleter>;

// Null when LittleCMS cannot link the two profiles, so callers test the result before use. Both
// profiles still belong to the caller.
Transform makeTransform(cmsHPROFILE from, cmsUInt32Number inFormat, cmsHPROFILE to,
    cmsUInt32Number outFormat, cmsUInt32Number intent)
{
    return Transform(cmsCreateTransform(
        from, inFormat, to, outFormat, intent, cmsFLAGS_NOCACHE | cmsFLAGS_HIGHRESPRECALC));
}

// A parametric curve for a never-decreasing table, and its maximum error: the better of the
// sRGB-shaped curve and the pure power curve whose exponent fits best.
Curve approximateCurve(const std::array<double, 256> &table, double &maxError)
{
    // The worst absolute gap over the 256 nodes, not an average, so one bad spot decides the fit.
    const auto errorOf = [&table](const std::function<double(double)> &f) {
        double worst = 0;
        for (int i = 0; i < 256; ++i)
            worst = std::max(worst, std::fabs(f(i / 255.0) - table[std::size_t(i)]));
        return worst;
    };
    const auto gammaCurve = [](double g) { return [g](double x) { return std::pow(x, g); }; };
    // Ternary search, which relies on the error having a single dip. The first probes are 1.8 and
    // 3.4; if 1.8 fits better, the range becomes 0.2 to 3.4. Each step keeps two thirds, so 80
    // steps leave a width of about 4e-14.
    double lo = 0.2, hi = 5.0;
    for (int step = 0; step < 80; ++step) {
        const double a = lo + (hi - lo) / 3, b = hi - (hi - lo) / 3;
        if (errorOf(gammaCurve(a)) < errorOf(gammaCurve(b)))
            hi = b;
        else
            lo = a;
    }
    const double gamma = (lo + hi) / 2;
    const double gammaError = errorOf(gammaCurve(gamma));
    const auto srgb = [](double x) {
        return x >= 0.04045 ? std::pow((x + 0.055) / 1.055, 2.4) : x / 12.92;
    };
    const double srgbError = errorOf(srgb);
    if (srgbError < gammaError) {
        // LittleCMS type 4 takes g, a, b, c, d: (aX + b)^g from d upward and cX below it, which is
        // the curve measured by the lambda above.
        const double params[5] = { 2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045 };
        maxError = srgbError;
        return Curve(cmsBuildParametricToneCurve(nullptr, 4, params));
    }
    maxError = gammaError;
    return Curve(cmsBuildGamma(nullptr, gamma));
}

// A matrix and one curve standing for a table-based RGB profile, measured through it.
ListedProfile approximateTableProfile(cmsHPROFILE source, double &maxError)
{
    ListedProfile xyz(cmsCreateXYZProfile());
    // Relative colorimetric keeps the measurements relative to the D50 white of the connection
    // space, so they can be written as colorants without further adaptation.
    Transform toXYZ = makeTransform(
        source, TYPE_RGB_DBL, xyz.get(), TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC);
    if (!toXYZ)
        return nullptr;
    // The fourth row is white: measured[3] is the target for the column scaling below.
    const double primaries[4][3] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 }, { 1, 1, 1 } };
    double measured[4][3] = {};
    cmsDoTransform(toXYZ.get(), primaries, measured, 4);
    // Columns are the primaries' XYZ, scaled so the matrix maps (1, 1, 1) to the measured white.
    double m[3][3];
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            m[row][col] = measured[col][row];
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1])
        - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
        + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    // A near-singular matrix cannot be inverted, so the measured columns then stay unscaled.
    if (std::fabs(det) > 1e-12) {
        double inv[3][3];
        inv[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
        inv[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
        inv[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
        inv[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
        inv[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
        inv[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
        inv[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
        inv[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
        inv[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
        double scale[3];
        // Solves m · scale = white. If the three primaries add up to 0.95 of the white in X, Y and
        // Z alike, each scale is 1 / 0.95, about 1.053.
        for (int j = 0; j < 3; ++j)
            scale[j] = inv[j][0] * measured[3][0] + inv[j][1] * measured[3][1]
                + inv[j][2] * measured[3][2];
        // A zero or negative factor would wipe out or flip a primary, so the scaling is applied to
        // all three columns or to none.
        if (scale[0] > 1e-4 && scale[1] > 1e-4 && scale[2] > 1e-4)
            for (int row = 0; row < 3; ++row)
                for (int col = 0; col < 3; ++col)
                    m[row][col] *= scale[col];
    }
    double ramp[256][3], rampXYZ[256][3];
    for (int i = 0; i < 256; ++i)
        ramp[i][0] = ramp[i][1] = ramp[i][2] = i / 255.0;
    cmsDoTransform(toXYZ.get(), ramp, rampXYZ, 256);
    // The Y of full white, by which the ramp is normalised so the table ends at 1. The negated
    // test also rejects NaN.
    const double end = rampXYZ[255][1];
    if (!(end > 1e-6))
        return nullptr;
    std::array<double, 256> table {};
    double running = 0;
    for (int i = 0; i < 256; ++i) {
        // The running maximum keeps the table from decreasing: 0.50, 0.49, 0.52 becomes 0.50,
        // 0.50, 0.52.
        running = std::max(running, std::clamp(rampXYZ[i][1] / end, 0.0, 1.0));
        // The 16-bit table of the measurement, as a profile would store it.
        table[std::size_t(i)] = std::round(65535 * running) / 65535;
    }
    Curve curve = approximateCurve(table, maxError);
    if (!curve)
        return nullptr;
    // An empty profile in memory, filled by hand with the tags of a matrix profile. cmsWriteTag
    // stores its own copy, so one curve can serve all three channels and be freed on return.
    ListedProfile profile(cmsCreateProfilePlaceholder(nullptr));
    cmsSetDeviceClass(profile.get(), cmsSigDisplayClass);
    cmsSetColorSpace(profile.get(), cmsSigRgbData);
    cmsSetPCS(profile.get(), cmsSigXYZData);
    cmsSetProfileVersion(profile.get(), 4.3);
    const cmsCIEXYZ white = *cmsD50_XYZ();
    const cmsCIEXYZ red { m[0][0], m[1][0], m[2][0] };
    const cmsCIEXYZ green { m[0][1], m[1][1], m[2][1] };
    const cmsCIEXYZ blue { m[0][2], m[1][2], m[2][2] };
    if (!cmsWriteTag(profile.get(), cmsSigMediaWhitePointTag, &white)
        || !cmsWriteTag(profile.get(), cmsSigRedColorantTag, &red)
        || !cmsWriteTag(profile.get(), cmsSigGreenColorantTag, &green)
        || !cmsWriteTag(profile.get(), cmsSigBlueColorantTag, &blue)
        || !cmsWriteTag(profile.get(), cmsSigRedTRCTag, curve.get())
        || !cmsWriteTag(profile.get(), cmsSigGreenTRCTag, curve.get())
        || !cmsWriteTag(profile.get(), cmsSigBlueTRCTag, curve.get()))
        return nullptr;
    return profile;
}

// n must be at least 2, because the node spacing divides by n - 1. With n = 33 the image is 1089 ×
// 33, and r = 16 stands for an input of 0.5.
FQImage latticeThrough(cmsHPROFILE profile, int n)
{
    ListedProfile srgb(cmsCreate_sRGBProfile());
    Transform transform = makeTransform(
        profile, TYPE_RGB_FLT, srgb.get(), TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC);
    if (!transform)
        return nullptr;
    auto lattice = HalfImage::create(n * n, n);
    if (!lattice)
        return nullptr;
    std::vector<float> in(std::size_t(n) * 3), out(std::size_t(n) * 3);
    for (int g = 0; g < n; ++g) {
        uint16_t *row = lattice->mutableRow(g);
        for (int b = 0; b < n; ++b) {
            for (int r = 0; r < n; ++r) {
                in[std::size_t(r) * 3] = float(r) / float(n - 1);
                in[std::size_t(r) * 3 + 1] = float(g) / float(n - 1);
                in[std::size_t(r) * 3 + 2] = float(b) / float(n - 1);
            }
            // Converts one run of n nodes along r, with g and b fixed, in a single call.
            cmsDoTransform(transform.get(), in.data(), out.data(), cmsUInt32Number(n));
            for (int r = 0; r < n; ++r) {
                // Four half floats per pixel: with n = 33, the node b = 2, r = 5 is pixel 71 of
                // its row. Float transforms can leave the 0 to 1 range, hence the clamp.
                uint16_t *p = row + (std::size_t(b) * n + r) * 4;
                for (int c = 0; c < 3; ++c)
                    p[c] = FQFloatToHalf(std::clamp(out[std::size_t(r) * 3 + c], 0.0f, 1.0f));
                p[3] = kHalfOne;
            }
        }
    }
    return lattice;
}

} // namespace

FQImage FQProfileProofLattice(const QByteArray &icc, int n, double *approximated)
{
    ListedProfile profile(cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size())));
    if (!profile || cmsGetColorSpace(profile.get()) != cmsSigRgbData)
        return nullptr;
    const bool hasTable = cmsIsTag(profile.get(), cmsSigAToB0Tag)
        || cmsIsTag(profile.get(), cmsSigAToB1Tag);
    // Colorants and curves take precedence when a profile has tables as well. A profile with
    // neither also goes this way, and is refused if no transform can be made from it.
    if (cmsIsMatrixShaper(profile.get()) || !hasTable)
        return latticeThrough(profile.get(), n);
    double maxError = 0;
    ListedProfile approximation = approximateTableProfile(profile.get(), maxError);
    if (!approximation)
        return nullptr;
    // approximated is written just when an approximation was made and sampled, so the caller's
    // starting value tells the two routes apart.
    FQImage lattice = latticeThrough(approximation.get(), n);
    if (lattice && approximated)
        *approximated = maxError;
    return lattice;
}

// Starts with one built-in entry whose empty path means no file to load, so index 0 is valid from
// the beginning.
RawProfileList::RawProfileList(std::function<void(const QString &)> log)
    : m_log(std::move(log))
    , m_names { QStringLiteral("sRGB (default)") }
    , m_paths { QString() }
    , m_bad { 0 }
{
}

bool RawProfileList::setProfiles(const QStringList &names, const QStringList &paths)
{
    // Surplus entries are dropped: three names with two paths keep two. With no pairs, the current
    // list and selection stay as they are.
    const qsizetype k = std::min(names.size(), paths.size());
    if (k == 0)
        return false;
    m_names = names.mid(0, k);
    m_paths = paths.mid(0, k);
    // Sized before select(0), which writes its result into this vector by index.
    m_bad.assign(std::size_t(k), 0);
    select(0);
    return true;
}

void RawProfileList::select(int i)
{
    if (i < 0 || i >= count())
        return;
    m_index = i;
    // Cleared before loading, so a failed or empty path leaves no proof from the previous
    // selection behind.
    m_icc.clear();
    m_lattice = nullptr;
    const QString &path = m_paths[i];
    if (path.isEmpty())
        return;
    // The file is read again on each selection, so an entry marked bad recovers once its file
    // loads.
    m_bad[std::size_t(i)] = load(path) ? 0 : 1;
}

bool RawProfileList::load(const QString &path)
{
    QByteArray bytes;
    // Regular files of 1 byte to 64 MiB only; a profile is longer than its 128-byte header.
    if (!FQReadFileBytes(path, bytes) || bytes.size() <= 131)
        return false;
    // A negative start means no approximation; a real curve error is 0 or more.
    double error = -1;
    FQImage lattice = FQProfileProofLattice(bytes, kProofLatticeSize, &error);
    if (!lattice)
        return false;
    if (error >= 0 && m_log) {
        const QString fileName = QFileInfo(path).fileName();
        QByteArray line = QString::asprintf(
            "%s: A2B/LUT profile approximated by sampling (matrix + TRC, curve max error %.4f) — "
            "preview only",
            fileName.toUtf8().constData(), error)
                              .toUtf8();
        m_log(QString::fromUtf8(line.left(1023)));
    }
    // Stored after everything has succeeded, so the bytes and the lattice describe the same
    // profile.
    m_icc = bytes;
    m_lattice = std::move(lattice);
    return true;
}

// A false answer still changes the selection, to entry 0. An empty name skips the search, and of
// duplicate names the first wins.
bool RawProfileList::selectNamed(const QString &name)
{
    for (int i = 0; i < count() && !name.isEmpty(); ++i) {
        if (m_names[i] == name) {
            select(i);
            return true;
        }
    }
    select(0);
    return false;
}

QString RawProfileList::name(int i) const
{
    return i >= 0 && i < count() ? m_names[i] : QString();
}

QString RawProfileList::path(int i) const
{
    return i >= 0 && i < count() ? m_paths[i] : QString();
}

// Marks are set by select, so an entry not yet tried reads as good.
bool RawProfileList::isBad(int i) const
{
    return i >= 0 && i < count() && m_bad[std::size_t(i)] != 0;
}

QString RawProfileList::displayName(int i) const
{
    if (i < 0 || i >= count())
        return QStringLiteral("sRGB");
    return isBad(i) ? m_names[i] + QStringLiteral("  (invalid)") : m_names[i];
}

} // namespace fq
