// The cloud-library pane's texts; see CloudSyncTexts.h.
#include "preferences/CloudSyncTexts.h"

#include "platform/files/FilePath.h"
#include "sidebar/ChromeText.h"
#include "sidebar/SyncStatusPresentation.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>

namespace fq::cloudsynctext {

namespace {

// Builds the translated sentences from the values passed in and keeps no state between calls. The
// disk is read by measureTree() and sidecarTextBytes(); their results come back in as arguments of
// folderBullet(), whose sentence then becomes the first argument of confirmationBullets(). An
// empty optional stands for "not known yet" and is worded differently from a zero.
QString text(const char *source)
{
    return QCoreApplication::translate("CloudSync", source);
}

// The size in the byte-count formatter's file style.
QString bytes(qint64 count)
{
    return byteCountText(count);
}

// In bytes. It only feeds the sentence in confirmationBullets(); changing it here changes what the
// user reads, not what is uploaded.
constexpr qint64 kSidecarLimit = 512000;

} // namespace

QString modeCaption(bool syncEnabled)
{
    return syncEnabled
        ? text("Every folder you browse is enrolled in your cloud library and its photo records "
               "(metadata and XMP sidecar text) are uploaded. Originals never leave this "
               "computer. Turning this off stops all traffic; what is already in the cloud "
               "library stays there.")
        : text("Off: nothing is uploaded, no database is opened, no request is made. Turn it on "
               "to keep your browsed folders' metadata and XMP edits in the cloud library (uses "
               "the storage of the account signed in on this computer).");
}

// Starts with the thumbnails taken so far and appends a clause for each further figure that
// applies. Every clause fills its own %1 before it is appended, so the numbering starts afresh
// each time.
QString cloudUsageLine(const SyncStorageEstimate &estimate)
{
    if (estimate.uploadedThumbs == 0 && estimate.uploadedProxies == 0)
        return text("In the cloud library: metadata records only so far (a few KB per photo plus "
                    "the sidecar text). Thumbnails and previews follow as they are rendered.");
    // Previews can exist without thumbnails, which gets past the early return with a divisor of
    // zero; the average is then 0.0. With 10 photos and 25 thumbnail sizes it is 25 / 10, shown as
    // "2.5 of 4 per photo".
    const double average = estimate.uploadedThumbs < 1
        ? 0.0
        : double(estimate.uploadedTiers) / double(estimate.uploadedThumbs);
    // The bytes the library took; previews are counted, not weighed.
    QString line = text("In the cloud library: %1 of thumbnails — %2 photos, %3 thumbnail sizes (%4 of 4 per photo)")
                       .arg(bytes(estimate.estimatedCloudBytes))
                       .arg(estimate.uploadedThumbs)
                       .arg(estimate.uploadedTiers)
                       .arg(QString::number(average, 'f', 1));
    if (estimate.measuredHereTiers > 0)
        line += text(", %1 of them sent before their size was kept and weighed from this computer's cache")
                    .arg(estimate.measuredHereTiers);
    if (estimate.unmeasuredTiers > 0)
        line += text(", %1 of them of unknown size and not counted").arg(estimate.unmeasuredTiers);
    line += text("; %1 previews, whose size is not measured. Metadata records are not counted.")
                .arg(estimate.uploadedProxies);
    // The forecast appears only when something is still to come: a predicted size above the
    // present one, or at least one waiting preview.
    if (estimate.predictedCloudBytes > estimate.estimatedCloudBytes || estimate.pendingProxies > 0)
        line += text(" When the queue is done: %1 of thumbnails and %2 more previews.")
                    .arg(bytes(estimate.predictedCloudBytes))
                    .arg(estimate.pendingProxies);
    return line;
}

// An estimate wins over both flags, so figures already measured stay visible while a new
// measurement runs; `refreshing` matters only when there is a database but no estimate.
QStringList storageLines(
    const std::optional<SyncStorageEstimate> &estimate, bool databaseExists, bool refreshing)
{
    if (!estimate) {
        if (!databaseExists)
            return { text(
                "No library database yet — nothing from this computer has been synced.") };
        return { refreshing ? text("Measuring…") : text("Not measured") };
    }
    // Only exactly 1 takes the singular, so an empty library reads "0 folders, 0 photos enrolled".
    const QString folders
        = (estimate->folders == 1 ? text("%1 folder") : text("%1 folders")).arg(estimate->folders);
    const QString photos
        = (estimate->assets == 1 ? text("%1 photo") : text("%1 photos")).arg(estimate->assets);
    return {
        folders + QStringLiteral(", ") + photos + text(" enrolled"),
        text("Originals on disk: %1 (never uploaded)").arg(bytes(estimate->originalsBytes)),
        cloudUsageLine(*estimate),
        text("Local database: %1").arg(bytes(estimate->localStoreBytes)),
    };
}

// The cases go from least to most known: no folder, an excluded folder, a measured tree with
// subfolders, and last the plain listing. The exclusion has to be tested before the counts,
// because an excluded folder does not start the enrolment.
QString folderBullet(const std::optional<QString> &folder, bool folderExcluded,
    const QList<ImageFile> &images, const std::optional<qint64> &sidecarBytes, const std::optional<TreeFigures> &tree)
{
    if (!folder)
        return text("Every folder you browse from now on joins your cloud library, starting with "
                    "the next one you open.");
    const QString name = path::lastComponent(path::standardized(*folder));
    if (folderExcluded)
        return text("Every folder you browse from now on joins your cloud library. \u201C%1\u201D "
                    "is on the excluded list, so it starts with the next folder you open.")
            .arg(name);
    // A tree without subfolders falls through to the listing below, which words a single folder.
    // With 2 subfolders and 120 photos, 30 of them with sidecars, the sentence ends "and its 2
    // subfolders: 120 photos, 30 with an XMP sidecar", followed by the size.
    if (tree && tree->subfolders > 0) {
        // Name and count are filled in one pass, and the photo count is formatted apart and then
        // joined, so a percent sign with a digit in a folder name is not taken for a placeholder.
        QString sentence = (tree->subfolders == 1
                                   ? text("Every folder you browse from now on joins your cloud library, starting "
                                          "right away with \u201C%1\u201D and its subfolder: ")
                                         .arg(name)
                                   : text("Every folder you browse from now on joins your cloud library, starting "
                                          "right away with \u201C%1\u201D and its %2 subfolders: ")
                                         .arg(name, QString::number(tree->subfolders)))
            + text("%1 photos").arg(tree->photos);
        if (tree->withSidecar > 0)
            sentence += text(", %1 with an XMP sidecar").arg(tree->withSidecar)
                + text(" (%1 of sidecar text)").arg(bytes(tree->sidecarBytes));
        return sentence + QStringLiteral(".");
    }
    // Counted from the flag in the listing, without touching the disk. The size needs a
    // measurement, so the sentence first appears without it and gains it once sidecarBytes is set.
    const qsizetype withSidecar = std::count_if(
        images.cbegin(), images.cend(), [](const ImageFile &image) { return image.hasXMPSidecar; });
    QString sentence = text("Every folder you browse from now on joins your cloud library, "
                            "starting right away with \u201C%1\u201D: ")
                           .arg(name)
        + text("%1 photos").arg(images.size());
    if (withSidecar > 0) {
        sentence += text(", %1 with an XMP sidecar").arg(withSidecar);
        if (sidecarBytes)
            sentence += text(" (%1 of sidecar text)").arg(bytes(*sidecarBytes));
    }
    return sentence + QStringLiteral(".");
}

QStringList confirmationBullets(const QString &folderBullet,
    const std::optional<CloudAccountStatus> &account,
    const std::optional<SyncStorageEstimate> &previous)
{
    QStringList bullets {
        folderBullet,
        text("What goes up now: one small record per photo — file name, size, dates, rating, "
             "label and the text of its XMP sidecar. Originals never leave this computer."),
        text("Then each photo's thumbnails and a preview for your other computers, as they are "
             "rendered. Sidecars over %1 are skipped for now (the photo's record still goes up).")
            .arg(bytes(kSidecarLimit)),
        text("This uses the cloud library storage of the account signed in on this computer: %1.")
            .arg(accountStatusText(account).toLower()),
    };
    // A database that holds neither folders nor photos has nothing to resume, so its bullet is
    // left out. Otherwise it lands just before the closing bullet about pausing.
    if (previous && (previous->folders >= 1 || previous->assets >= 1))
        bullets.append(text("A library database from an earlier session is already on this "
                            "computer (%1 folders, %2 photos): anything it still had to send "
                            "resumes now.")
                           .arg(previous->folders)
                           .arg(previous->assets));
    bullets.append(text("You can pause uploads or exclude folders at any time. Turning sync off "
                        "stops all traffic; it does not delete what is already in the cloud "
                        "library."));
    return bullets;
}

std::optional<QString> accountWarning(const std::optional<CloudAccountStatus> &account)
{
    // An empty optional never equals a value, so an account whose status is still unknown gets the
    // warning too.
    if (account == CloudAccountStatus::Available)
        return std::nullopt;
    return text("Without a usable cloud library account the sync turns on but waits: nothing is "
                "sent until you sign in.");
}

// The open folder's own photos are added to the totals, but the folder is not counted as a
// subfolder. With 3 images and two subfolders listing 2 and 0, the result is 2 subfolders and 5
// photos.
TreeFigures measureTree(const QStringList &images, const QList<QStringList> &subfolderImages)
{
    const XMPSidecarManager sidecars;
    TreeFigures figures;
    figures.subfolders = subfolderImages.size();
    const auto count = [&](const QStringList &photos) {
        for (const QString &image : photos) {
            ++figures.photos;
            const std::optional<QString> sidecar = sidecars.findSidecar(image);
            if (!sidecar)
                continue;
            // Any kind of sidecar raises this count, but only ".xmp" files add bytes, so
            // withSidecar can be above zero while sidecarBytes stays 0.
            ++figures.withSidecar;
            const QFileInfo info(*sidecar);
            if (path::extension(*sidecar).toLower() == u"xmp" && info.isFile())
                figures.sidecarBytes += info.size();
        }
    };
    count(images);
    for (const QStringList &photos : subfolderImages)
        count(photos);
    return figures;
}

// Uses the same test as measureTree(): extension "xmp" in any case, and a regular file. Change the
// two together, or the size in the bullet will jump when the tree figures replace the listing. A
// path given twice is added twice.
qint64 sidecarTextBytes(const QStringList &imageURLs)
{
    const XMPSidecarManager sidecars;
    qint64 sum = 0;
    for (const QString &image : imageURLs) {
        const std::optional<QString> sidecar = sidecars.findSidecar(image);
        if (!sidecar || path::extension(*sidecar).toLower() != u"xmp")
            continue;
        const QFileInfo info(*sidecar);
        if (info.isFile())
            sum += info.size();
    }
    return sum;
}

} // namespace fq::cloudsynctext
