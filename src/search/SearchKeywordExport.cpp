// The keyword export; see SearchKeywordExport.h.
#include "search/SearchKeywordExport.h"

#include "platform/defaults/Defaults.h"
#include "platform/files/FilePath.h"
#include "utils/BufferedLogger.h"
#include "xmp/XMPWriteGuard.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QCoreApplication>

#include <cmath>

namespace fq::SearchKeywordExport {

namespace {

// Turns recognized tags into sidecar keywords in two steps. plan() only sorts the chosen images:
// read-only, without tags, or candidates with the labels that pass the threshold. writeKeywords()
// then takes that plan, writes each candidate's sidecar and tells the index what was exported. The
// threshold lives in Defaults between runs, summaryLine() describes a plan before writing and
// summary() the result after it. Tags that carry an exportedAt stay out of a plan.
const QString thresholdKey = QStringLiteral("com.fenquill.search.keywordExportThreshold");
constexpr double kSameThreshold = 0.0001;

QString trExport(const char *text)
{
    return QCoreApplication::translate("SearchKeywordExport", text);
}

} // namespace

const QList<double> &thresholds()
{
    // double(0.1f) is about 0.1000000015, slightly more than 0.1, so a tag whose confidence is
    // exactly the double 0.1 falls just below this threshold.
    static const QList<double> values { double(0.1f), 0.3, 0.5, 0.8 };
    return values;
}

int thresholdIndex(double threshold)
{
    for (qsizetype i = 0; i < thresholds().size(); ++i) {
        // The tolerance absorbs the float and double difference: 0.1 still finds index 0, and
        // 0.30005 finds index 1.
        if (std::abs(thresholds()[i] - threshold) < kSameThreshold)
            return int(i);
    }
    return 0;
}

double currentThreshold()
{
    const double stored = Defaults::shared().value(thresholdKey).toDouble();
    // Index 0 also means "no match", so the distance is tested again: a stored 0.4 gets index 0,
    // is 0.3 away from it and gives way to the first threshold. An absent value reads as 0 and
    // fails the first test.
    if (stored > 0 && std::abs(thresholds()[thresholdIndex(stored)] - stored) < kSameThreshold)
        return stored;
    return thresholds().first();
}

void storeThreshold(double threshold)
{
    Defaults::shared().setValue(thresholdKey, threshold);
}

Plan plan(const QStringList &imagePaths, const QHash<QString, QList<SearchIndex::VisionTag>> &tags, double threshold)
{
    Plan result;
    for (const QString &imagePath : imagePaths) {
        // Tags are looked up by the standardized path, while the candidate keeps the path as it
        // was given.
        const QString path = path::standardized(imagePath);
        // Tested before the tags, so a read-only photo without tags counts as read-only alone.
        if (XMPWriteGuard::isReadOnly(path)) {
            ++result.readOnly;
            continue;
        }
        const QList<SearchIndex::VisionTag> own = tags.value(path);
        if (own.isEmpty()) {
            ++result.notAnalyzed;
            continue;
        }
        QStringList labels;
        for (const SearchIndex::VisionTag &tag : own) {
            // The threshold is inclusive. With 0.5, unexported tags of 0.8, 0.5 and 0.3 give two
            // labels; a photo left with no label enters none of the counts.
            if (tag.confidence >= threshold && !tag.exportedAt)
                labels.append(tag.label);
        }
        if (!labels.isEmpty()) {
            result.candidates.append({ imagePath, labels });
            result.newKeywords += int(labels.size());
        }
    }
    return result;
}

QString thresholdTitle(double threshold)
{
    const QString value = QString::asprintf("%.2f", threshold);
    // A threshold outside the list also has index 0, so it gets this title with its own value.
    if (thresholdIndex(threshold) == 0)
        return trExport("Every recognized tag (%1 and above)").arg(value);
    return trExport("Only tags above %1").arg(value);
}

QString summaryLine(const Plan &plan)
{
    QString line = trExport("%1 photos · %2 new keywords").arg(plan.candidates.size()).arg(plan.newKeywords);
    if (plan.notAnalyzed > 0)
        line += trExport(" · %1 not analyzed yet").arg(plan.notAnalyzed);
    if (plan.readOnly > 0)
        line += trExport(" · %1 read-only").arg(plan.readOnly);
    return line;
}

Result writeKeywords(const Plan &plan, SearchIndex &index, const std::function<void(int, int)> &progress)
{
    Result result;
    QList<std::pair<QString, QStringList>> exported;
    const int total = int(plan.candidates.size());
    for (int i = 1; i <= total; ++i) {
        const auto &[imagePath, labels] = plan.candidates[i - 1];
        const auto added = XMPWriter::writeSubjectKeywords(labels, imagePath);
        if (!added) {
            const QString name = path::lastComponent(imagePath);
            result.failures.append(name);
            // One arg() call fills both places, so a "%2" inside a file name is not taken for a
            // placeholder.
            BufferedLogger::shared().log(QStringLiteral("⚠️ Export keyword: %1 — %2").arg(name, added.error().description()));
        } else {
            // Labels the sidecar already had count as exported too.
            exported.append({ path::standardized(imagePath), labels });
            // An empty list means the sidecar gained nothing: the photo is neither counted nor
            // reset.
            if (!added.value().isEmpty()) {
                result.written += int(added.value().size());
                ++result.files;
                index.resetStages(path::standardized(imagePath), /*full=*/false);
            }
        }
        // Failed files count as done too. With 12 candidates the calls come at 5, 10 and 12; with
        // none there is no call.
        if (progress && (i % 5 == 0 || i == total))
            progress(i, total);
    }
    // Marked in one batch after the loop, under one time; failed files are not in the list.
    index.markTagExported(exported, QDateTime::currentDateTime());
    QString line = QStringLiteral("🏷️ Export keyword: %1 keyword scritte in %2 foto").arg(result.written).arg(result.files);
    if (!result.failures.isEmpty())
        line += QStringLiteral(", %1 non riuscite").arg(result.failures.size());
    BufferedLogger::shared().log(line);
    return result;
}

std::pair<QString, QString> summary(const Result &result, int readOnly, int notAnalyzed)
{
    const QString message = result.written < 1
        ? trExport("0 new keywords")
        : trExport("%1 keywords added to %2 photos").arg(result.written).arg(result.files);
    QStringList lines;
    lines.append(result.written < 1 ? trExport("Every tag above the chosen confidence was already in those sidecars.")
                                    : trExport("They are in the XMP sidecars now, next to the photos, where other photo "
                                         "applications read them."));
    if (notAnalyzed > 0)
        lines.append(trExport("%1 photos have not been analyzed yet and were left alone.").arg(notAnalyzed));
    if (readOnly > 0)
        lines.append(trExport("%1 photos are in a read-only shared folder and were skipped.").arg(readOnly));
    // The count covers all failures, the names stop at five.
    if (!result.failures.isEmpty())
        lines.append(trExport("%1 sidecars could not be changed and were left exactly as they were: %2")
                         .arg(result.failures.size())
                         .arg(result.failures.mid(0, 5).join(QStringLiteral(", "))));
    return { message, lines.join(u'\n') };
}

} // namespace fq::SearchKeywordExport
