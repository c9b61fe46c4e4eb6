// The shared parts of the cloud stores; see CloudStore.h.
#include "platform/cloud/CloudStore.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDebug>
#include <QtCore/QFile>
#include <QtCore/QTemporaryFile>

#include <fcntl.h>
#include <unistd.h>

namespace fq::cloudstore {

namespace {

// Writes the file's data to the disk without waiting for the disk's own cache: the flush that
// follows (of any file on the same disk) then covers it.
bool writeOut(int fd)
{
    if (::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) == 0)
        return true;
    return ::fdatasync(fd) == 0;
}

Unexpected<CloudError> storeFailure(const QString &what)
{
    return cloudFailure(CloudErrorCode::InternalError, QStringLiteral("cloud store: ") + what);
}

} // namespace

bool isHashName(const QString &name)
{
    if (name.size() != 64)
        return false;
    return std::all_of(name.begin(), name.end(),
        [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

void warnDamagedRecord(const QString &name, const QString &zone)
{
    qWarning("Cloud library: the record “%s” of the zone “%s” cannot be read and is passed over",
        qUtf8Printable(name), qUtf8Printable(zone));
}

CloudResult<std::optional<cloudcodec::Fields>> decodeStoredFields(const QByteArray &bytes,
    const std::function<QString(const QString &hash)> &assetPath, const std::function<CloudResult<bool>(const QString &hash)> &held)
{
    // An asset's name becomes a path: anything but a content hash is damage, or another user's
    // attempt at a file of this one.
    QList<QString> hashes;
    bool named = true;
    auto fields = cloudcodec::decode(bytes, [&](const QString &hash) {
        named = named && isHashName(hash);
        hashes.append(hash);
        return CloudAsset { assetPath(hash) };
    });
    if (!fields || !named)
        return std::optional<cloudcodec::Fields>();
    for (const QString &hash : hashes) {
        const auto present = held(hash);
        if (!present)
            return makeUnexpected(present.error());
        if (!*present)
            return std::optional<cloudcodec::Fields>();
    }
    return std::optional(std::move(*fields));
}

CloudResult<StagedAsset> stageFile(const QString &fileURL, const QString &folder)
{
    QFile source(fileURL);
    if (!source.open(QIODevice::ReadOnly)) {
        return cloudFailure(
            CloudErrorCode::AssetFileNotFound, QStringLiteral("the file of an asset cannot be read: ") + fileURL);
    }
    QTemporaryFile copy(folder + QStringLiteral("/.incoming-XXXXXX"));
    copy.setAutoRemove(false);
    if (!copy.open())
        return storeFailure(QStringLiteral("cannot write into ") + folder);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 count = source.read(buffer.data(), buffer.size());
        if (count < 0 || (count > 0 && copy.write(buffer.constData(), count) != count)) {
            copy.remove();
            return count < 0 ? cloudFailure(CloudErrorCode::AssetFileNotFound, QStringLiteral("cannot read ") + fileURL)
                             : storeFailure(QStringLiteral("cannot write into ") + folder);
        }
        if (count == 0)
            break;
        hash.addData(QByteArrayView(buffer.constData(), count));
    }
    // The copy must be on disk before a committed record names it. It is written out here, and
    // one flush of the folder before the commit makes every copy of the request durable at once.
    if (!copy.flush() || !writeOut(copy.handle())) {
        copy.remove();
        return storeFailure(QStringLiteral("cannot write into ") + folder);
    }
    return StagedAsset { QString::fromLatin1(hash.result().toHex()), copy.fileName() };
}

QList<PublicReference> publicReferences(const cloudcodec::Fields &fields)
{
    QList<PublicReference> references;
    for (const auto &[key, value] : fields) {
        const auto reference = value.toReference();
        if (!reference || reference->recordID.zoneID.ownerName != publicZone.owner
            || reference->recordID.zoneID.zoneName != publicZone.name)
            continue;
        references.append({ key, reference->recordID.recordName, reference->action == CloudReference::Action::DeleteSelf });
    }
    return references;
}

} // namespace fq::cloudstore
