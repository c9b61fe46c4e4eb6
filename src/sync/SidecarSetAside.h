// Edits made on two computers without knowledge of each other: the one that lost here goes up with
// the photo's next record, beside the text that won, so that the computer that made it (and every
// other one holding the photo) keeps it as a conflict copy too.
#pragma once

#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QUuid>

#include <mutex>
#include <optional>

namespace fq {

class SidecarSetAside
{
public:
    static SidecarSetAside &shared();

    // The losing text travels with the photo while its sidecar holds the winner's digest.
    void remember(const QUuid &assetID, const QString &winnerDigest, const QString &loserText);
    // The text to carry with a record built from a sidecar of this digest; none otherwise. Once the
    // sidecar moved on, the text is forgotten: a later edit knew it.
    std::optional<QString> forSidecar(const QUuid &assetID, const QString &sidecarDigest);
    // A saved record that carried the text: its receivers have it, later values go without it.
    void delivered(const QUuid &assetID, const QString &carriedText);

private:
    struct Entry {
        QString winnerDigest;
        QString text;
    };
    std::mutex m_lock;
    QHash<QUuid, Entry> m_entries;
};

} // namespace fq
