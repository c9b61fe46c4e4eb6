// What the library sync's records read of an image beyond its store row, as the program knows it:
// the upright pixel size and capture date from the metadata reader, the sidecar as the sidecar
// manager finds it, the search fields of this computer's analysis from the search index, the
// edit history's versions, and a folder's preview mosaic with its counts from the favourite
// previews.
#pragma once

#include "sync/LibrarySyncSender.h"

#include <memory>

namespace fq {

class XMPSidecarManager;

class SyncFileFacts final : public AssetFileFacts
{
public:
    SyncFileFacts();
    ~SyncFileFacts() override;

    Properties properties(const QString &imagePath) const override;
    std::optional<QString> findSidecar(const QString &imagePath) const override;
    std::optional<TWAssetSearchFields> searchFields(const QString &imagePath) const override;
    TWAssetHistoryRecord::Versions historyVersions(const QUuid &assetID) const override;
    std::optional<QString> folderMosaic(const QString &folderPath) const override;
    std::optional<std::pair<qint64, qint64>> folderCounts(const QString &folderPath) const override;

private:
    std::unique_ptr<XMPSidecarManager> m_sidecars;
};

} // namespace fq
