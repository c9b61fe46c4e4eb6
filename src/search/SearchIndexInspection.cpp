// The search index inspector's values; see SearchIndexInspection.h.
#include "search/SearchIndexInspection.h"

#include "platform/volumes/Volumes.h"
#include "search/SearchWords.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>
#include <QtCore/QSet>

#include <cmath>

namespace fq::inspection {

namespace {

// Looks up every translated text here under one context, with the English source as the key, so
// rewording a string detaches it from its existing translation.
QString trInspector(const char *source)
{
    return QCoreApplication::translate("SearchIndexInspector", source);
}

// Stands in for an absent value. It is shared by the single-value helpers and diskVersusIndex, so
// two absent values compare as equal there.
const QString dash = QString(QChar(0x2014));

// Tests one bit of the stage mask, whatever other stages are set. The three change checks and
// rowState rely on it, because a row's stored times and size mean nothing to compare before the
// metadata stage has run.
bool metadataRead(const SearchIndex::IndexedImage &row)
{
    return (row.stages & SearchStage::metadata) != 0;
}

// C's "%g": six significant digits, no trailing zeros.
QString general(double value)
{
    // 50.0 gives "50" and 2.8 gives "2.8", which suits search words such as "50mm" and "f/2.8";
    // doubleText would give "50.0".
    return QString::asprintf("%g", value);
}

// The shortest text that reads back as the same double, a whole number ending in ".0".
QString doubleText(double value)
{
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // 50.0 first comes out as "50" and gets its ".0" here. Text that already has a point or an
    // exponent stays as it is, and infinity and NaN are kept from becoming "inf.0" or "nan.0".
    if (std::isfinite(value) && !text.contains(u'.') && !text.contains(u'e'))
        text += QStringLiteral(".0");
    return text;
}

// The branch is picked at compile time from the exact type: text as it is, doubles through
// doubleText, other numbers through QString::number. An empty string that is present prints as
// nothing, not as a dash, so the report tells "stored empty" from "not stored".
template <class T> QString orDash(const std::optional<T> &value)
{
    if (!value)
        return dash;
    if constexpr (std::is_same_v<T, QString>)
        return *value;
    else if constexpr (std::is_same_v<T, double>)
        return doubleText(*value);
    else
        return QString::number(*value);
}

QString dateOrDash(const std::optional<QDateTime> &date)
{
    return date ? timestamp(*date) : dash;
}

} // namespace

QString timestamp(const QDateTime &date)
{
    return date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString timestampOfSeconds(double seconds)
{
    // Rounds down rather than towards zero, so moments before 1970 land in the right second:
    // -0.0005 s becomes -1 ms, while a plain cast would give 0 and show the next second.
    return timestamp(QDateTime::fromMSecsSinceEpoch(qint64(std::floor(seconds * 1000))));
}

// Picks the unit by dividing by 1000 until the value is below 1000, and rounds only for display.
// 24,300 bytes give 24.3 and "24 KB"; 1,234,567 give 1234.567, then 1.234567, and "1.2 MB".
QString byteCount(qint64 bytes)
{
    if (bytes == 0)
        return trInspector("Zero KB");
    // "%n" is replaced by the count and also lets a translation choose its plural form. It takes
    // an int, which a count below 1000 fits.
    if (bytes < 1000)
        return QCoreApplication::translate("SearchIndexInspector", "%n bytes", nullptr, int(bytes));
    static const char *units[] = { "KB", "MB", "GB", "TB", "PB" };
    double value = double(bytes) / 1000;
    int unit = 0;
    // The limit of 4 is the last index of the unit table; beyond that, petabytes simply grow.
    while (value >= 1000 && unit < 4) {
        value /= 1000;
        ++unit;
    }
    // Kilobytes whole, larger units with one decimal, as a file manager writes them.
    const QString number = unit == 0 ? QString::number(std::lround(value)) : QString::number(value, 'f', 1);
    return number + u' ' + QLatin1StringView(units[unit]);
}

// Compares seconds with a tolerance, so times that differ only by a lost fraction still match:
// 100.0 against 100.9 is unchanged, 100.0 against 101.5 is changed. With no row, no metadata or no
// readable disk time the answer is false, meaning "no known change".
bool Snapshot::fileTimeChanged() const
{
    return row && metadataRead(*row) && diskMTime && std::abs(row->fileMTime - *diskMTime) > 1.0;
}

// Sizes are whole numbers, so they are compared exactly, without the tolerance of the times. An
// unknown disk size counts as unchanged.
bool Snapshot::fileSizeChanged() const
{
    return row && metadataRead(*row) && diskSize && *diskSize != row->fileSize;
}

// The sidecar time is a plain number with no "unknown" value: it stays 0 when loadSnapshot finds
// no sidecar. A row that stored a real time therefore counts as changed once its sidecar is gone.
// It also stays 0 when the volume is missing, so ask about the volume first, as rowState does.
bool Snapshot::sidecarTimeChanged() const
{
    return row && metadataRead(*row) && std::abs(row->sidecarMTime - sidecarMTime) > 1.0;
}

// The first test that matches decides, so the order is part of the meaning: a stored error
// outranks a missing disk, and a missing disk outranks a missing file. It does not return
// RowState::loading, since a snapshot already exists here.
RowState rowState(const Snapshot &s)
{
    if (!s.row)
        return s.volumeMissing ? RowState::unavailable : RowState::notIndexed;
    // An error that is present but empty counts as no error.
    if (s.row->error && !s.row->error->isEmpty())
        return RowState::error;
    if (s.volumeMissing || !s.row->available)
        return RowState::unavailable;
    // Must follow the volume test: loadSnapshot leaves fileExists false when the volume is
    // missing, and a photo on an unplugged disk would otherwise be reported as deleted.
    if (!s.fileExists)
        return RowState::fileMissing;
    // Staleness needs stored values to compare with, so a row without metadata falls through to
    // queued even if its file has changed since.
    if (metadataRead(*s.row))
        return s.fileTimeChanged() || s.fileSizeChanged() || s.sidecarTimeChanged() ? RowState::stale : RowState::indexed;
    return RowState::queued;
}

QString label(RowState state)
{
    // There is no default case, so a compiler can warn when a new state is added without a text.
    // The error case leaves the switch to share the final return, which also gives every path a
    // value.
    switch (state) {
    case RowState::loading: return trInspector("Reading the index…");
    case RowState::notIndexed: return trInspector("Not indexed");
    case RowState::queued: return trInspector("Queued");
    case RowState::indexed: return trInspector("Indexed");
    case RowState::stale: return trInspector("Stale");
    case RowState::unavailable: return trInspector("Unavailable");
    case RowState::fileMissing: return trInspector("File missing");
    case RowState::error: break;
    }
    return trInspector("Error");
}

QString explanation(RowState state)
{
    switch (state) {
    case RowState::loading: return trInspector("…");
    case RowState::notIndexed:
        return trInspector("The index has never seen this file. It enters when its folder is opened or the catalog is rebuilt.");
    case RowState::queued:
        // The adjacent literals are joined into one string before the lookup, so the translation
        // key is the whole sentence, not its pieces.
        return trInspector("The row exists but its metadata has not been read yet. The pump works in the background and stops "
                  "while you are working.");
    case RowState::indexed: return trInspector("Name, EXIF and sidecar are in the index: this photo answers to the search.");
    case RowState::stale:
        return trInspector("The file or its sidecar changed after it was indexed. The pump will read it again; “Reindex This "
                  "File” puts it first.");
    case RowState::unavailable:
        return trInspector("Its disk is not connected. The row is kept and switched off — it comes back by itself when the "
                  "volume is mounted again.");
    case RowState::fileMissing:
        return trInspector("The row is in the index but the file is not on disk any more. It goes away at the next catalog "
                  "reconciliation.");
    case RowState::error: break;
    }
    return trInspector("The metadata could not be read. The pump does not try again until the file changes.");
}

QString symbol(RowState state)
{
    // These are icon identifiers, not text for the reader, so they bypass trInspector.
    switch (state) {
    case RowState::loading: return QStringLiteral("ellipsis.circle");
    case RowState::notIndexed: return QStringLiteral("questionmark.circle");
    case RowState::queued: return QStringLiteral("clock");
    case RowState::indexed: return QStringLiteral("checkmark.circle.fill");
    case RowState::stale: return QStringLiteral("arrow.triangle.2.circlepath");
    case RowState::unavailable: return QStringLiteral("externaldrive.badge.xmark");
    case RowState::fileMissing: return QStringLiteral("trash");
    case RowState::error: break;
    }
    return QStringLiteral("exclamationmark.triangle.fill");
}

// Gives one reason, the first that applies. A running pump is reported as running even when
// nothing is pending, and visionPass only matters while it runs. The conditions are asked only
// when work is waiting and the pump is not running.
QString pumpReason(bool indexingEnabled, bool running, qint64 pending, bool visionPass, const PumpConditions &c)
{
    if (!indexingEnabled)
        return trInspector("indexing off");
    if (running && visionPass)
        return trInspector("analyzing…");
    if (running)
        return trInspector("indexing…");
    if (pending == 0)
        return trInspector("up to date");
    // A condition that was not supplied is an empty std::function, and calling one throws, so each
    // is tested before the call and counts as "does not hold".
    if (c.thermalSerious && c.thermalSerious())
        return trInspector("paused: thermal");
    if (c.levelCacheBusy && c.levelCacheBusy())
        return trInspector("paused: the grid is still loading");
    if (c.schedulerIdle && c.schedulerIdle())
        return trInspector("idle");
    // This is what remains when no other reason holds, so it is also the answer when schedulerIdle
    // was not supplied.
    return trInspector("paused: you are using the app");
}

// Reads the index first and then the disk, and leaves out whatever could not be read. pumpReason
// is not filled here; it stays empty until the caller sets it.
Snapshot loadSnapshot(
    SearchIndex &index, const QString &path, const std::function<std::optional<QString>(const QString &)> &sidecarOf)
{
    Snapshot s;
    // Both take the index's queue themselves.
    s.row = index.indexedImage(path);
    // Tags are looked up by the row's id, so a file without a row has none.
    if (s.row)
        s.tags = index.tags(s.row->id);
    const std::optional<QString> mount = volumes::volumeMountPath(path);
    // A mount path that is not the root of a volume means that nothing is mounted there. Returning
    // now skips the file checks and leaves the disk fields at their defaults, which is why
    // volumeMissing has to be tested before fileExists. A path without a mount path goes on to the
    // ordinary file checks.
    if (mount && !volumes::isVolumeRootPath(*mount)) {
        s.volumeMissing = true;
        return s;
    }
    const QFileInfo info(path);
    s.fileExists = info.exists();
    if (s.fileExists) {
        const QDateTime modified = info.lastModified();
        // Keeps the fraction of a second: 1,500,250 ms become 1500.25. An invalid date leaves the
        // time unset, which fileTimeChanged takes as unchanged, rather than storing a false 0.
        if (modified.isValid())
            s.diskMTime = double(modified.toMSecsSinceEpoch()) / 1000;
        s.diskSize = info.size();
        if (sidecarOf) {
            if (const std::optional<QString> sidecar = sidecarOf(path)) {
                const QDateTime sidecarModified = QFileInfo(*sidecar).lastModified();
                // If the sidecar disappears between being found and being read, its date is
                // invalid and the time stays 0, as if there were no sidecar.
                if (sidecarModified.isValid())
                    s.sidecarMTime = double(sidecarModified.toMSecsSinceEpoch()) / 1000;
            }
        }
    }
    return s;
}

WordChip WordChip::make(const QString &label, std::optional<QString> term, std::optional<QString> help)
{
    // The id joins label and term, so chips with the same label but different terms stay distinct:
    // "Canon" with term "canon" has the id "Canon|canon". Braced initialisers run from left to
    // right, so the term is read for the id before it is moved away; keep that order.
    return { label + u'|' + term.value_or(QString()), label, std::move(term), std::move(help) };
}

// Cuts the text at each separator and keeps the case as written: "IMG_0042-edit (2)" gives "IMG",
// "0042", "edit" and "2". Separators in a row yield no empty words.
QStringList fileNameWords(const QString &text)
{
    static const QString separators = QStringLiteral("_-. ()[]#+&,");
    QStringList words;
    QString current;
    const auto flush = [&] {
        if (const QString word = trimmedBlanks(current); !word.isEmpty())
            words.append(word);
        current.clear();
    };
    for (const QChar c : text) {
        if (separators.contains(c))
            flush();
        else
            current += c;
    }
    // The last word has no separator after it, so it is still waiting in current.
    flush();
    return words;
}

// Splits at plain spaces and trims other white space from each piece. Duplicates are dropped by
// exact, case-sensitive comparison, and the order of first appearance is kept.
QList<WordChip> visionTextChips(const std::optional<SearchIndex::IndexedImage> &row)
{
    QList<WordChip> chips;
    if (!row)
        return chips;
    QSet<QString> seen;
    for (const QString &piece : row->visionText.split(u' ')) {
        const QString word = piece.trimmed();
        if (word.isEmpty() || seen.contains(word))
            continue;
        seen.insert(word);
        chips.append(WordChip::plain(word));
    }
    return chips;
}

// Turns the recognised text into lower-case words in reading order, at most 40 of them, dropping
// repeats and words shorter than three characters. "The ISO-the 12" gives "the" and "iso": the
// second "the" is a repeat and "12" is too short.
QList<WordChip> ocrChips(const std::optional<SearchIndex::IndexedImage> &row)
{
    QList<WordChip> chips;
    if (!row)
        return chips;
    QSet<QString> seen;
    QString current;
    const auto flush = [&] {
        const QString word = current.toLower();
        // Cleared before the early return, or a rejected word would run into the next one.
        current.clear();
        if (chips.size() >= 40 || graphemeCount(word) < 3 || seen.contains(word))
            return;
        seen.insert(word);
        chips.append(WordChip::plain(word));
    };
    for (const QChar c : row->ocrText) {
        // The loop sees UTF-16 units, not whole characters. Surrogates are kept because a letter
        // outside the basic plane arrives as two halves, neither of them a letter by itself; marks
        // are kept so that an accent stored separately does not split its word.
        if (c.isLetterOrNumber() || c.isMark() || c.isSurrogate())
            current += c;
        else
            flush();
    }
    flush();
    return chips;
}

namespace {

// Prefers the stored tags whose source is "vision" or "cloud" and falls back to the words of the
// row's vision text when there are none. Tags from another source are left out here, though
// debugReport lists them.
QList<WordChip> visionTagChips(const std::optional<Snapshot> &snapshot,
    const std::function<QStringList(const QString &)> &translations)
{
    QStringList labels;
    if (snapshot) {
        for (const SearchIndex::VisionTag &tag : snapshot->tags) {
            if (tag.source == QStringLiteral("vision") || tag.source == QStringLiteral("cloud"))
                labels.append(tag.label);
        }
    }
    if (labels.isEmpty())
        return visionTextChips(snapshot ? snapshot->row : std::nullopt);
    QList<WordChip> chips;
    QSet<QString> seen;
    for (const QString &label : labels) {
        if (seen.contains(label))
            continue;
        seen.insert(label);
        const QStringList names = translations ? translations(label) : QStringList();
        // The translated names are only for reading; the term remains the label. "dog" with the
        // names "cane" and "Hund" shows "dog · cane · Hund" and still searches for "dog".
        chips.append(WordChip::make(names.isEmpty() ? label : (QStringList { label } + names).join(QStringLiteral(" · ")), label));
    }
    return chips;
}

// Night wraps around midnight, covering 22, 23 and 0 to 4. An hour outside 0 to 23 gives an empty
// string, for which wordGroups adds no chip. The word serves as both label and search term, so it
// is not translated.
QString partOfDay(int hour)
{
    if (hour >= 5 && hour <= 11)
        return QStringLiteral("morning");
    if (hour >= 12 && hour <= 17)
        return QStringLiteral("afternoon");
    if (hour >= 18 && hour <= 21)
        return QStringLiteral("evening");
    if ((hour >= 0 && hour <= 4) || hour == 22 || hour == 23)
        return QStringLiteral("night");
    return {};
}

} // namespace

// Takes the name, stem, extension and kind from the row if there is one and otherwise works them
// out from the image's path, so a file not yet indexed still shows its name and kind. All the
// groups are returned, empty ones included. They are filled by position, so reordering or
// inserting a group means changing the numeric indexes below.
QList<WordGroup> wordGroups(const std::optional<Snapshot> &snapshot, const std::optional<ImageFile> &image,
    const std::function<QStringList(const QString &)> &translations)
{
    const std::optional<SearchIndex::IndexedImage> row = snapshot ? snapshot->row : std::nullopt;
    const QFileInfo file(image ? image->url : QString());
    const QString name = row ? row->name : (image ? file.fileName() : QString());
    const QString stem = row ? row->stem : (image ? file.completeBaseName() : QString());
    const QString ext = row ? row->ext : (image ? file.suffix().toLower() : QString());
    const QString kind = row ? row->kind : (image ? searchKindFromExtension(file.suffix()) : QString());
    // A file without a name part before its dot has no extension for the index either.
    QList<WordGroup> groups {
        { QStringLiteral("name"), trInspector("File name"), QStringLiteral("textformat"), {} },
        { QStringLiteral("keywords"), trInspector("Keywords"), QStringLiteral("tag"), {} },
        { QStringLiteral("camera"), trInspector("Camera / Lens"), QStringLiteral("gear"), {} },
        { QStringLiteral("date"), trInspector("Date"), QStringLiteral("calendar"), {} },
        { QStringLiteral("rating"), trInspector("Rating / Label"), QStringLiteral("star"), {} },
        { QStringLiteral("orientation"), trInspector("Orientation"), QStringLiteral("rotate.right"), {} },
        { QStringLiteral("kind"), trInspector("Kind"), QStringLiteral("doc"), {} },
        { QStringLiteral("size"), trInspector("Size / Resolution / Exposure"), QStringLiteral("ruler"), {} },
        { QStringLiteral("vision"), trInspector("Recognised objects"), QStringLiteral("eye"), {} },
        { QStringLiteral("ocr"), trInspector("Text (OCR)"), QStringLiteral("text.viewfinder"), {} },
        { QStringLiteral("caption"), trInspector("Caption"), QStringLiteral("text.bubble"), {}, true },
    };
    QList<WordChip> &names = groups[0].chips;
    if (!name.isEmpty())
        names.append(WordChip::plain(name));
    // A file without an extension has a stem equal to its name, which would otherwise appear
    // twice.
    if (!stem.isEmpty() && stem.compare(name, Qt::CaseInsensitive) != 0)
        names.append(WordChip::plain(stem));
    // "IMG_0042.jpg" already has chips for the name and the stem "IMG_0042"; this adds "IMG" and
    // "0042". Single characters are dropped, as are words that match an earlier chip apart from
    // case.
    for (const QString &word : fileNameWords(stem)) {
        const bool known = std::any_of(names.cbegin(), names.cend(),
            [&](const WordChip &chip) { return chip.label.compare(word, Qt::CaseInsensitive) == 0; });
        if (graphemeCount(word) >= 2 && !known)
            names.append(WordChip::plain(word));
    }
    if (!kind.isEmpty() && kind != QStringLiteral("other"))
        groups[6].chips.append(WordChip::plain(kind));
    if (!ext.isEmpty() && ext != kind)
        groups[6].chips.append(WordChip::plain(ext));
    groups[8].chips = visionTagChips(snapshot, translations);
    groups[9].chips = ocrChips(row);
    // What follows reads the row alone, so the groups that can be filled without one must be
    // filled above this point.
    if (!row)
        return groups;

    // Splits at the separator with its spaces, so a keyword of several words stays one chip.
    for (const QString &piece : row->keywordsText.split(QStringLiteral(" · "))) {
        const QString keyword = piece.trimmed();
        if (!keyword.isEmpty())
            groups[1].chips.append(WordChip::plain(keyword));
    }
    for (const std::optional<QString> &value : { row->cameraMake, row->cameraModel, row->lens }) {
        // Shows the value as stored but searches for it in lower case.
        if (value && !value->isEmpty())
            groups[2].chips.append(WordChip::make(*value, value->toLower()));
    }
    static const char *months[] = { "january", "february", "march", "april", "may", "june", "july", "august",
        "september", "october", "november", "december" };
    QList<WordChip> &date = groups[3].chips;
    if (row->year)
        date.append(WordChip::plain(QString::number(*row->year)));
    // The range check guards the array access: month 7 reads months[6], "july", while 0 or 13
    // would read outside the table.
    if (row->month && *row->month >= 1 && *row->month <= 12)
        date.append(WordChip::plain(QString::fromLatin1(months[*row->month - 1])));
    if (row->hour) {
        const QString part = partOfDay(*row->hour);
        if (!part.isEmpty())
            date.append(WordChip::plain(part));
    }
    // Without a term the chip is for information only: its help text says what to search for
    // instead, and debugReport leaves it out of the terms.
    if (row->captureDate)
        date.append(WordChip::make(timestamp(*row->captureDate), std::nullopt,
            trInspector("capture_date as stored. Search by year, month name or time of day.")));
    // Repeats the star once per point, so a rating of 3 gives three stars and anything above 5
    // gives five. Ratings below 1 add no chip.
    if (row->rating >= 1)
        groups[4].chips.append(WordChip::plain(QString(std::min(row->rating, 5), QChar(0x2605))));
    if (row->label && !row->label->isEmpty())
        groups[4].chips.append(WordChip::make(*row->label, row->label->toLower()));
    // A side below 1 means the size is not known, so no shape is claimed. The shape comes from the
    // stored width and height alone; the row's orientation value is not consulted.
    if (row->width >= 1 && row->height >= 1) {
        const SearchOrientation shape = row->width < row->height ? SearchOrientation::Portrait
            : row->height < row->width                           ? SearchOrientation::Landscape
                                                                 : SearchOrientation::Square;
        groups[5].chips.append(WordChip::plain(orientationLabel(shape)));
    }
    QList<WordChip> &size = groups[7].chips;
    // 6000 × 4000 shows "24.0 MP". The sides are multiplied as doubles, so a huge image cannot
    // overflow an integer.
    if (row->width >= 1 && row->height >= 1)
        size.append(WordChip::make(QStringLiteral("%1 × %2 · %3 MP")
                                       .arg(row->width)
                                       .arg(row->height)
                                       .arg(QString::asprintf("%.1f", double(row->width) * double(row->height) / 1e6)),
            std::nullopt));
    if (row->fileSize >= 1)
        size.append(WordChip::make(byteCount(row->fileSize), std::nullopt));
    if (row->iso)
        size.append(WordChip::plain(QStringLiteral("iso ") + QString::number(*row->iso)));
    if (row->aperture)
        size.append(WordChip::plain(QStringLiteral("f/") + general(*row->aperture)));
    if (row->focalMM)
        size.append(WordChip::plain(general(*row->focalMM) + QStringLiteral("mm")));
    return groups;
}

// Compares the finished texts, so values that are written alike count as equal and appear once. If
// just one side is absent, its dash stands next to the other value.
QString diskVersusIndex(const std::optional<QString> &disk, const std::optional<QString> &stored)
{
    const QString a = disk.value_or(dash);
    const QString b = stored.value_or(dash);
    if (a == b)
        return a;
    return a + QStringLiteral("  (disk) \u2260 ") + b + QStringLiteral("  (index)");
}

// Writes one "key=value" line or group per step, with raw values where exactness matters. The keys
// are fixed English, but the state label and the pump reason come from translated texts.
QString debugReport(const ImageFile &image, const std::optional<Snapshot> &snapshot,
    const SearchIndexer::Progress &progress, const QList<WordGroup> &groups)
{
    QStringList lines;
    lines.append(QStringLiteral("Fenquill — search index debug"));
    lines.append(QStringLiteral("selected: ") + image.url);
    lines.append(QStringLiteral("index: %1/%2 · %3")
                     .arg(progress.done)
                     .arg(progress.available)
                     .arg(snapshot ? snapshot->pumpReason : QStringLiteral("?")));
    if (snapshot) {
        lines.append(QStringLiteral("state: ") + label(rowState(*snapshot)));
        lines.append(QStringLiteral("disk: mtime=")
            + (snapshot->diskMTime ? timestampOfSeconds(*snapshot->diskMTime) : dash)
            + QStringLiteral(" size=") + orDash(snapshot->diskSize) + QStringLiteral(" sidecar=")
            + doubleText(snapshot->sidecarMTime));
    }
    // The conditional yields a temporary copy, and binding it to a const reference keeps it alive
    // until the function returns.
    const std::optional<SearchIndex::IndexedImage> &row = snapshot ? snapshot->row : std::nullopt;
    if (!row) {
        lines.append(QStringLiteral("row: NOT IN THE INDEX"));
    } else {
        const SearchIndex::IndexedImage &r = *row;
        lines.append(QStringLiteral("id=%1 available=%2 stages=0x%3")
                         .arg(r.id)
                         .arg(r.available ? 1 : 0)
                         .arg(QString::number(r.stages, 16)));
        // Appended with + rather than through arg(), so a "%1" inside a path or name is not taken
        // for a placeholder.
        lines.append(QStringLiteral("path=") + r.path);
        lines.append(QStringLiteral("root_path=") + r.rootPath);
        lines.append(QStringLiteral("mount_point=") + r.mountPoint);
        lines.append(QStringLiteral("name=") + r.name);
        lines.append(QStringLiteral("stem=") + r.stem + QStringLiteral(" ext=") + r.ext + QStringLiteral(" kind=") + r.kind);
        // Times are printed here as raw seconds, not dates, so that fractions within the
        // one-second tolerance remain visible.
        lines.append(QStringLiteral("file_mtime=") + doubleText(r.fileMTime) + QStringLiteral(" file_size=")
            + QString::number(r.fileSize) + QStringLiteral(" sidecar_mtime=") + doubleText(r.sidecarMTime));
        lines.append(QStringLiteral("capture_date=") + dateOrDash(r.captureDate) + QStringLiteral(" year=")
            + orDash(r.year) + QStringLiteral(" month=") + orDash(r.month) + QStringLiteral(" hour=") + orDash(r.hour));
        lines.append(QStringLiteral("camera=") + orDash(r.cameraMake) + QStringLiteral(" / ") + orDash(r.cameraModel)
            + QStringLiteral(" lens=") + orDash(r.lens));
        lines.append(QStringLiteral("iso=") + orDash(r.iso) + QStringLiteral(" aperture=") + orDash(r.aperture)
            + QStringLiteral(" shutter=") + orDash(r.shutter) + QStringLiteral(" focal=") + orDash(r.focalMM));
        lines.append(QStringLiteral("size=%1×%2 orientation=%3").arg(r.width).arg(r.height).arg(r.orientation));
        lines.append(QStringLiteral("rating=") + QString::number(r.rating) + QStringLiteral(" label=") + orDash(r.label));
        lines.append(QStringLiteral("keywords_text=") + r.keywordsText);
        lines.append(QStringLiteral("indexed_at=") + dateOrDash(r.indexedAt) + QStringLiteral(" error=") + orDash(r.error));
        lines.append(QStringLiteral("vision_version=%1 (current %2) vision_at=").arg(r.visionVersion).arg(kSearchVisionVersion)
            + dateOrDash(r.visionAt) + QStringLiteral(" vision_error=") + orDash(r.visionError));
        lines.append(QStringLiteral("vision_device=")
            + (r.visionDevice.isEmpty() ? QStringLiteral("(this computer)") : r.visionDevice));
        lines.append(QStringLiteral("face_count=%1 feature_print=%2")
                         .arg(r.faceCount)
                         .arg(r.hasFeaturePrint ? QStringLiteral("yes") : QStringLiteral("no")));
        lines.append(QStringLiteral("vision_text=") + r.visionText);
        QStringList tags;
        // Using snapshot without a test is fine here, because a row can only have come from one.
        for (const SearchIndex::VisionTag &tag : snapshot->tags)
            tags.append(tag.label + u':' + QString::asprintf("%.2f", tag.confidence));
        lines.append(QStringLiteral("tags=") + tags.join(u' '));
        lines.append(QStringLiteral("ocr_text=") + r.ocrText);
    }
    QStringList terms;
    // Uses the groups passed in rather than building them again, so the terms are those of the
    // caller's chips, in group order. A term found in two groups is listed twice.
    for (const WordGroup &group : groups) {
        for (const WordChip &chip : group.chips) {
            if (chip.term)
                terms.append(*chip.term);
        }
    }
    lines.append(QStringLiteral("terms: ") + terms.join(QStringLiteral(" · ")));
    return lines.join(u'\n');
}

// Takes the time as an argument instead of reading a clock. After a load at 0 ms, a request at 300
// ms returns a catch-up in 700 ms, and one at 600 ms returns neither a load nor a delay. The
// caller must call catchUpRan when the catch-up fires; until then m_scheduled stays set and no
// further catch-up is handed out.
ReloadThrottle::Decision ReloadThrottle::request(bool force, TimePoint now)
{
    if (!force && m_lastReload) {
        const auto elapsed = now - *m_lastReload;
        if (elapsed < window) {
            if (m_scheduled)
                return {};
            m_scheduled = true;
            return { false, window - elapsed };
        }
    }
    // Forced reloads restart the window too, so ordinary requests just after one are held back.
    m_lastReload = now;
    return { true, std::nullopt };
}

} // namespace fq::inspection
