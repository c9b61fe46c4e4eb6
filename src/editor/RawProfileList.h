// The output profiles the editor offers for soft proofing: the list its owner supplies, the
// selected entry loaded and validated with LittleCMS (table-based profiles approximated by a
// matrix and one curve for the preview), and the conversion the preview draws through: a 33³
// lattice from the profile's encoded values to sRGB. Main thread.
#pragma once

#include "develop/core/HalfImage.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <vector>

namespace fq {

class RawProfileList
{
public:
    static constexpr int kProofLatticeSize = 33;

    // log receives the approximation line (without the class tag).
    explicit RawProfileList(std::function<void(const QString &)> log = {});

    // Replaces the list with the first min(names, paths) entries and selects entry 0; nothing
    // for empty lists. Answers whether the list changed.
    bool setProfiles(const QStringList &names, const QStringList &paths);
    // Selects and loads entry i; an index outside the list is ignored.
    void select(int index);
    // The first entry of exactly that name, else entry 0 (false).
    bool selectNamed(const QString &name);

    int count() const { return int(m_names.size()); }
    int index() const { return m_index; }
    QString name(int i) const;
    QString path(int i) const;
    bool isBad(int i) const;
    // The name, with "  (invalid)" for a profile that failed; "sRGB" outside the list.
    QString displayName(int i) const;
    QString selectedName() const { return name(m_index); }
    QString selectedPath() const { return path(m_index); }

    // The selected profile is usable for proofing: its file bytes and the conversion lattice
    // (profile-encoded RGB at column b·N + r, row g, to sRGB-encoded RGB).
    bool hasColorSpace() const { return bool(m_lattice); }
    const QByteArray &selectedICC() const { return m_icc; }
    const FQImage &proofLattice() const { return m_lattice; }

    // The drop-down list.
    bool open = false;
    int hover = -1;
    float scroll = 0;

private:
    bool load(const QString &path);

    std::function<void(const QString &)> m_log;
    QStringList m_names;
    QStringList m_paths;
    std::vector<uint8_t> m_bad;
    int m_index = 0;
    QByteArray m_icc;
    FQImage m_lattice;
};

// The profile's encoded RGB to sRGB-encoded RGB as a lattice of n³ nodes; null when LittleCMS
// cannot use the profile (a table-based profile goes through its approximation). approximated
// receives the approximation's maximum curve error when one was made.
FQImage FQProfileProofLattice(const QByteArray &icc, int n, double *approximated = nullptr);

} // namespace fq
