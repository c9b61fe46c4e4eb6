// Record values waiting to be sent, keyed by the folder's or asset's UUID: the core writes an
// entry before it queues the save, the engine controller builds the record from it when the
// engine sends, so the newest value written is the one that goes up. Each value carries the
// generation it was written with, so that a save result tells which value it settled. An asset
// value built into a send no longer waits; it stays until its save settles it, and waits again
// when the send keeps it for another try.
#pragma once

#include "librarykit/TWAssetHistoryRecord.h"
#include "librarykit/TWAssetProxyRecord.h"
#include "librarykit/TWAssetRecord.h"
#include "librarykit/TWFolderRecord.h"

#include <QtCore/QHash>
#include <QtCore/QUuid>

#include <algorithm>
#include <mutex>
#include <optional>

namespace fq {

class SyncStagingTable
{
public:
    template <class Value> struct Entry {
        Value value;
        quint64 generation = 0;
        bool handedOff = false; // this value was built into a send
    };
    template <class Value> using Map = QHash<QUuid, Entry<Value>>;

    // Each put takes the lock once and answers the generation it gave the value.
    quint64 putAsset(const QUuid &assetID, TWAssetRecord value) { return put(m_assets, assetID, std::move(value)); }
    quint64 putFolder(const QUuid &folderID, TWFolderRecord value) { return put(m_folders, folderID, std::move(value)); }
    quint64 putProxy(const QUuid &assetID, TWAssetProxyRecord value) { return put(m_proxies, assetID, std::move(value)); }
    quint64 putHistory(const QUuid &assetID, TWAssetHistoryRecord value) { return put(m_histories, assetID, std::move(value)); }

    std::optional<Entry<TWAssetRecord>> asset(const QUuid &id) const { return get(m_assets, id); }
    std::optional<Entry<TWFolderRecord>> folder(const QUuid &id) const { return get(m_folders, id); }
    std::optional<Entry<TWAssetProxyRecord>> proxy(const QUuid &id) const { return get(m_proxies, id); }
    std::optional<Entry<TWAssetHistoryRecord>> history(const QUuid &id) const { return get(m_histories, id); }

    void removeAsset(const QUuid &id) { remove(m_assets, id, std::nullopt); }
    void removeFolder(const QUuid &id) { remove(m_folders, id, std::nullopt); }
    void removeProxy(const QUuid &id) { remove(m_proxies, id, std::nullopt); }
    void removeHistory(const QUuid &id) { remove(m_histories, id, std::nullopt); }
    // Removes the entry only while it still holds the value of that generation; true when it did.
    bool removeAssetIf(const QUuid &id, quint64 generation) { return remove(m_assets, id, generation); }
    bool removeProxyIf(const QUuid &id, quint64 generation) { return remove(m_proxies, id, generation); }
    // A saved folder or history value leaves; a generation of 0 (a value not built in this run)
    // removes whatever waits. False only while a newer value waits: that one must go up too.
    bool removeFolderIf(const QUuid &id, quint64 generation) { return removeSaved(m_folders, id, generation); }
    bool removeHistoryIf(const QUuid &id, quint64 generation) { return removeSaved(m_histories, id, generation); }

    qsizetype assetCount() const
    {
        std::lock_guard lock(m_lock);
        return m_assets.size();
    }
    // The asset values not yet built into a send.
    qsizetype waitingAssetCount() const
    {
        std::lock_guard lock(m_lock);
        return std::count_if(m_assets.cbegin(), m_assets.cend(), [](const Entry<TWAssetRecord> &entry) { return !entry.handedOff; });
    }
    // The value of that generation went into a send; a newer one still waits.
    void markAssetHandedOff(const QUuid &id, quint64 generation) { setHandedOff(id, generation, true); }
    // The send kept the save for another try: its value waits again.
    void markAssetWaiting(const QUuid &id) { setHandedOff(id, std::nullopt, false); }
    void clearAll()
    {
        std::lock_guard lock(m_lock);
        m_assets.clear();
        m_folders.clear();
        m_proxies.clear();
        m_histories.clear();
    }

private:
    template <class Value> quint64 put(Map<Value> &map, const QUuid &id, Value value)
    {
        std::lock_guard lock(m_lock);
        const quint64 generation = ++m_lastGeneration;
        map.insert(id, Entry<Value> { std::move(value), generation });
        return generation;
    }
    template <class Value> std::optional<Entry<Value>> get(const Map<Value> &map, const QUuid &id) const
    {
        std::lock_guard lock(m_lock);
        const auto found = map.constFind(id);
        if (found == map.constEnd())
            return std::nullopt;
        return *found;
    }
    void setHandedOff(const QUuid &id, std::optional<quint64> generation, bool handedOff)
    {
        std::lock_guard lock(m_lock);
        const auto found = m_assets.find(id);
        if (found != m_assets.end() && (!generation || found->generation == *generation))
            found->handedOff = handedOff;
    }
    template <class Value> bool remove(Map<Value> &map, const QUuid &id, std::optional<quint64> generation)
    {
        std::lock_guard lock(m_lock);
        const auto found = map.find(id);
        if (found == map.end() || (generation && found->generation != *generation))
            return false;
        map.erase(found);
        return true;
    }

    template <class Value> bool removeSaved(Map<Value> &map, const QUuid &id, quint64 generation)
    {
        std::lock_guard lock(m_lock);
        const auto found = map.find(id);
        if (found == map.end())
            return true;
        if (generation != 0 && found->generation != generation)
            return false;
        map.erase(found);
        return true;
    }

    mutable std::mutex m_lock;
    Map<TWAssetRecord> m_assets;
    Map<TWFolderRecord> m_folders;
    Map<TWAssetProxyRecord> m_proxies;
    Map<TWAssetHistoryRecord> m_histories;
    quint64 m_lastGeneration = 0;
};

} // namespace fq
