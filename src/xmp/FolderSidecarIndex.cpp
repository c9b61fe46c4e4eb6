#include "xmp/FolderSidecarIndex.h"

#include "platform/files/FilePath.h"
#include "xmp/RawExtensions.h"
#include "xmp/SidecarLookupRule.h"

#include <QtCore/QFileInfo>

namespace fq {

class FolderSidecarFacts final : public detail::SidecarFolderFacts
{
public:
    explicit FolderSidecarFacts(const FolderSidecarIndex &index)
        : m_index(index)
    { }
    bool hasRawStem(const QString &lowerStem) const override
    {
        return m_index.m_rawStems.contains(lowerStem);
    }
    bool exists(const QString &name) const override { return m_index.exists(name); }
    std::optional<QString> variant(const QString &stem) const override
    {
        const auto found = m_index.m_variants.constFind(stem.toCaseFolded());
        if (found == m_index.m_variants.constEnd())
            return std::nullopt;
        return *found;
    }

private:
    const FolderSidecarIndex &m_index;
};

FolderSidecarIndex::FolderSidecarIndex(QString folderPath, ExistenceProbe probe)
    : m_folder(std::move(folderPath))
    , m_probe(std::move(probe))
{ }

void FolderSidecarIndex::addEntry(const QString &name, bool exists)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0 || dot == name.size() - 1)
        return;
    const QStringView extension = QStringView(name).sliced(dot + 1);
    const bool xmp = extension.compare(u"xmp", Qt::CaseInsensitive) == 0;
    if (xmp || extension.compare(u"acr", Qt::CaseInsensitive) == 0) {
        if (exists) {
            m_existing.insert(name);
            m_existingFolded.insert(name.toCaseFolded());
        }
        if (!xmp)
            return;
        // The listing the disk lookup reads is sorted by name; the first in that order wins.
        const QString stem = name.first(dot).toCaseFolded();
        const auto found = m_variants.find(stem);
        if (found == m_variants.end())
            m_variants.insert(stem, name);
        else if (name < *found)
            *found = name;
        return;
    }
    if (extension.size() <= 4 && rawExtensions().contains(extension.toString().toLower()))
        m_rawStems.insert(name.first(dot).toLower());
}

bool FolderSidecarIndex::exists(const QString &name) const
{
    if (m_existing.contains(name))
        return true;
    if (!m_existingFolded.contains(name.toCaseFolded()))
        return false;
    // Only a name differing in case was listed: on a file system that matches names without case
    // the disk lookup would find it, elsewhere not. One test of the disk answers for the folder.
    if (!m_matchesWithoutCase) {
        const QString path = path::appending(m_folder, name);
        m_matchesWithoutCase = m_probe ? m_probe(path) : QFileInfo::exists(path);
    }
    return *m_matchesWithoutCase;
}

std::optional<QString> FolderSidecarIndex::findSidecar(const QString &imageName) const
{
    std::optional<QString> name
        = detail::findSidecarName(imageName, FolderSidecarFacts(*this), /*heavyEdits=*/true);
    if (!name)
        return std::nullopt;
    return path::appending(m_folder, *name);
}

} // namespace fq
