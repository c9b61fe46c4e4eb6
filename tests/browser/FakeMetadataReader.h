// A metadata reader that answers from a table instead of reading image files.
#pragma once

#include "utils/metadata/ImageMetadataReader.h"

#include <QtCore/QHash>

#include <memory>
#include <mutex>

namespace fq::test {

class FakeMetadataReader : public ImageMetadataReader
{
public:
    static std::shared_ptr<FakeMetadataReader> create()
    {
        return std::make_shared<FakeMetadataReader>();
    }

    void set(const QString &path, const ImageEXIFMetadata &metadata)
    {
        const std::lock_guard lock(m_lock);
        m_table.insert(path, metadata);
    }
    // Reads the entry into the reader's cache, as a warm-up would.
    void cache(const QString &path)
    {
        (void)metadata(path);
        drainForTesting();
    }
    int reads() const
    {
        const std::lock_guard lock(m_lock);
        return m_reads;
    }

    std::optional<ImageEXIFMetadata> readMetadata(const QString &path) const override
    {
        const std::lock_guard lock(m_lock);
        ++m_reads;
        const auto it = m_table.constFind(path);
        if (it == m_table.cend())
            return std::nullopt;
        return *it;
    }

private:
    mutable std::mutex m_lock;
    QHash<QString, ImageEXIFMetadata> m_table;
    mutable int m_reads = 0;
};

inline ImageEXIFMetadata exif(qint64 width, qint64 height)
{
    ImageEXIFMetadata m;
    m.width = width;
    m.height = height;
    return m;
}

} // namespace fq::test
