#include "xmp/FolderSidecarIndex.h"

#include "platform/files/FilePath.h"
#include "xmp/RawExtensions.h"
#include "xmp/SidecarLookupRule.h"

#include <QtCore/QFileInfo>

namespace fq {
namespace {

// Where the extension of a file name begins, as path::extension sees it; -1 for none.
qsizetype extensionDot(QStringView name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return (dot <= 0 || dot == name.size() - 1) ? -1 : dot;
}

} // namespace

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
        const auto found = m_index.m_variants.find(stem);
        if (found == m_index.m_variants.end())
            return std::nullopt;
        return found->second;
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
    const qsizetype dot = extensionDot(name);
    if (dot < 0)
        return;
    const QStringView extension = QStringView(name).sliced(dot + 1);
    const bool xmp = extension.compare(u"xmp", Qt::CaseInsensitive) == 0;
    if (!xmp && extension.compare(u"acr", Qt::CaseInsensitive) != 0) {
        // Files of a folder mostly share one extension.
        if (!m_lastExtension || extension != *m_lastExtension) {
            m_lastExtension = extension.toString();
            m_lastExtensionIsRaw = rawExtensions().contains(m_lastExtension->toLower());
        }
        if (m_lastExtensionIsRaw)
            m_rawStems.insert(name.first(dot).toLower());
        return;
    }
    const QString stem = name.first(dot);
    m_sidecarStems.insert(stem);
    if (exists) {
        m_existing.insert(name);
        m_existingWithoutCase.insert(name);
    }
    if (!xmp)
        return;
    // The listing the disk lookup reads is sorted by name; the first in that order wins.
    const auto [found, inserted] = m_variants.try_emplace(stem, name);
    if (!inserted && name < found->second)
        found->second = name;
}

bool FolderSidecarIndex::exists(const QString &name) const
{
    if (m_existing.contains(name))
        return true;
    if (!m_existingWithoutCase.contains(name))
        return false;
    // Only a name differing in case was listed: on a file system that matches names without case
    // the disk lookup would find it, elsewhere not. One test of the disk answers for the folder.
    if (!m_matchesWithoutCase) {
        const QString path = path::appending(m_folder, name);
        m_matchesWithoutCase = m_probe ? m_probe(path) : QFileInfo::exists(path);
    }
    return *m_matchesWithoutCase;
}

std::optional<QString> FolderSidecarIndex::findSidecar(QStringView imageName) const
{
    // Every name the rule accepts is the image's stem or its whole name followed by "xmp" or
    // "acr" in any case, so most images are answered by one or two look-ups here.
    if (!m_sidecarStems.contains(imageName)) {
        const qsizetype dot = extensionDot(imageName);
        if (dot < 0 || !m_sidecarStems.contains(imageName.first(dot)))
            return std::nullopt;
    }
    std::optional<QString> name = detail::findSidecarName(
        imageName.toString(), FolderSidecarFacts(*this), /*heavyEdits=*/true);
    if (!name)
        return std::nullopt;
    return path::appending(m_folder, *name);
}

} // namespace fq
