// Publishing values; see PublishTypes.h.
#include "publishing/PublishTypes.h"

#include "platform/defaults/Defaults.h"
#include "sync/CloudEnvironment.h"

#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QTextBoundaryFinder>
#include <QtCore/QUrlQuery>
#include <QtCore/QUuid>

namespace fq {

namespace {

// Compares exact, case-sensitive text row by row: "webLink" finds its value, "WebLink" finds
// nothing. Answering nothing instead of a default is what lets fromJson refuse a word it doesn't
// know.
template <class E, std::size_t N>
std::optional<E> enumFromRaw(const QString &raw, const std::array<std::pair<E, const char *>, N> &table)
{
    for (const auto &[value, name] : table) {
        if (raw == QLatin1String(name))
            return value;
    }
    return std::nullopt;
}

// The reverse lookup. An enumerator without a row in its table comes out as empty text, which
// enumFromRaw matches to nothing, so an entry written that way would be refused when read back.
// Add the row together with the enumerator.
template <class E, std::size_t N> QString enumToRaw(E value, const std::array<std::pair<E, const char *>, N> &table)
{
    for (const auto &[one, name] : table) {
        if (one == value)
            return QString::fromLatin1(name);
    }
    return {};
}

// These words are what toJson writes and fromJson accepts. Changing one makes entries already
// saved with it unreadable, and the declared array size has to grow with each new row.
constexpr std::array<std::pair<PublishedGalleryKind, const char *>, 3> galleryKindNames { {
    { PublishedGalleryKind::webLink, "webLink" },
    { PublishedGalleryKind::iCloudShare, "iCloudShare" },
    { PublishedGalleryKind::publicWeb, "publicWeb" },
} };
constexpr std::array<std::pair<PublishSizeOption, const char *>, 3> sizeOptionNames { {
    { PublishSizeOption::web, "web" },
    { PublishSizeOption::fullRes, "fullRes" },
    { PublishSizeOption::original, "original" },
} };
constexpr std::array<std::pair<PublishLinkAccess, const char *>, 2> linkAccessNames { {
    { PublishLinkAccess::anyoneWithLink, "anyoneWithLink" },
    { PublishLinkAccess::invitedOnly, "invitedOnly" },
} };

// An empty list becomes [] and not a missing key, so an optional list that is present but empty is
// still present after a save and a load.
QJsonArray entryJsonArray(const QStringList &texts)
{
    QJsonArray array;
    for (const QString &text : texts)
        array.append(text);
    return array;
}

// Nothing for a key that is absent or null; `ok` turns false for a value that is no list of texts.
std::optional<QStringList> entryOptionalTexts(const QJsonObject &object, const QString &key, bool &ok)
{
    // An absent key reads as undefined. Both that and an explicit null mean "not given" and leave
    // `ok` alone.
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isArray()) {
        // The flag is only ever lowered here, never raised, so a caller can pass the same one
        // through several calls and check it once at the end.
        ok = false;
        return std::nullopt;
    }
    QStringList texts;
    for (const QJsonValue &element : value.toArray()) {
        // One wrong element refuses the whole list: ["a", 3] gives nothing, not ["a"]. Skipping it
        // would shift the later elements, and sourceMatch pairs names with asset IDs by position.
        if (!element.isString()) {
            ok = false;
            return std::nullopt;
        }
        texts.append(element.toString());
    }
    return texts;
}

} // namespace

QString rawValue(PublishedGalleryKind kind) { return enumToRaw(kind, galleryKindNames); }
QString rawValue(PublishSizeOption size) { return enumToRaw(size, sizeOptionNames); }
QString rawValue(PublishLinkAccess access) { return enumToRaw(access, linkAccessNames); }
std::optional<PublishedGalleryKind> publishedGalleryKind(const QString &raw) { return enumFromRaw(raw, galleryKindNames); }
std::optional<PublishSizeOption> publishSizeOption(const QString &raw) { return enumFromRaw(raw, sizeOptionNames); }
std::optional<PublishLinkAccess> publishLinkAccess(const QString &raw) { return enumFromRaw(raw, linkAccessNames); }

QString PublishError::localizedDescription() const
{
    switch (kind) {
    case Kind::network:
        // An absent, zero or negative wait falls through to the general sentence. The wait is
        // rounded up, so 0.4 shows as 1 and 2.1 as 3, and the user is never told a time shorter
        // than the server asked for.
        if (retryAfter && *retryAfter > 0)
            return QStringLiteral("The server asked to try again in %1 seconds.").arg(static_cast<int>(std::ceil(*retryAfter)));
        return QStringLiteral("Couldn't reach the server. Check the connection and try again.");
    case Kind::underlying:
        return underlyingDescription;
    case Kind::notSignedIn:
        return QStringLiteral("Sign in to the cloud library to publish galleries.");
    case Kind::quotaExceeded:
        return QStringLiteral("Not enough online storage to publish this gallery.");
    case Kind::cancelled:
        return QStringLiteral("Publishing was cancelled.");
    }
    // Reached only for a value outside the enumeration, since each kind returns above. A new kind
    // needs its own case, or its text is empty.
    return {};
}

namespace PublishServiceError {
QString busy() { return QStringLiteral("Another gallery is being published. Wait for it to finish."); }
QString nothingToPublish() { return QStringLiteral("There are no photos to publish."); }
QString shareWithoutURL()
{
    return QStringLiteral("The cloud library saved the gallery but didn't return a share link.");
}
QString wrongGeneration() { return QStringLiteral("This gallery isn't a cloud library share, so it has no sharing options."); }
QString unknownParticipant(const QString &address)
{
    return QStringLiteral("The cloud library doesn't know an account for “%1”.").arg(address);
}
QString nothingToMigrate() { return QStringLiteral("None of the gallery's photos could be read from its public copy."); }
} // namespace PublishServiceError

// Gathers what a photo can be recognised by: its path, its asset ID, or its file name where no
// asset ID was recorded. Lists that are absent add nothing.
TWPublishedGalleryRecord::Match PublishedGalleryEntry::sourceMatch() const
{
    TWPublishedGalleryRecord::Match match;
    if (sourcePaths) {
        for (const QString &path : *sourcePaths)
            match.paths.insert(path);
    }
    if (sourceNames) {
        for (qsizetype i = 0; i < sourceNames->size(); ++i) {
            // Name i belongs to asset ID i. The ID list may be absent or shorter than the names,
            // and the missing IDs then count as empty.
            const QString assetID = sourceAssetIDs && i < sourceAssetIDs->size() ? sourceAssetIDs->at(i) : QString();
            // The name is taken only when there is no ID, because different photos can share a
            // file name. Names [a.jpg, b.jpg] with IDs [X, ""] give the ID X and the name b.jpg;
            // a.jpg is left out.
            if (!assetID.isEmpty())
                match.assetIDs.insert(assetID);
            else if (!sourceNames->at(i).isEmpty())
                match.namesWithoutAssetID.insert(sourceNames->at(i));
        }
    }
    // Names may be absent or fewer than the IDs, so this pass takes in the IDs that the loop above
    // didn't reach.
    if (sourceAssetIDs) {
        for (const QString &assetID : *sourceAssetIDs) {
            if (!assetID.isEmpty())
                match.assetIDs.insert(assetID);
        }
    }
    return match;
}

// Optional fields without a value are left out, not written as null. The keys and value forms here
// must stay in step with fromJson, which checks each of them.
QJsonObject PublishedGalleryEntry::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), id);
    object.insert(QStringLiteral("title"), title);
    object.insert(QStringLiteral("photoRecordNames"), entryJsonArray(photoRecordNames));
    object.insert(QStringLiteral("photoCount"), photoCount);
    // Written in UTC and in whole seconds: 12:30:05.700 is stored as 12:30:05, so a time with
    // milliseconds doesn't compare equal to itself after a save and a load.
    object.insert(QStringLiteral("createdAt"), createdAt.toUTC().toString(Qt::ISODate));
    object.insert(QStringLiteral("sizeOption"), rawValue(sizeOption));
    // Fully encoded because fromJson parses the link in strict mode, which refuses characters such
    // as a bare space.
    object.insert(QStringLiteral("link"), link.toString(QUrl::FullyEncoded));
    object.insert(QStringLiteral("kind"), rawValue(kind));
    if (zoneName)
        object.insert(QStringLiteral("zoneName"), *zoneName);
    if (linkAccess)
        object.insert(QStringLiteral("linkAccess"), rawValue(*linkAccess));
    if (sourcePaths)
        object.insert(QStringLiteral("sourcePaths"), entryJsonArray(*sourcePaths));
    if (sourceAssetIDs)
        object.insert(QStringLiteral("sourceAssetIDs"), entryJsonArray(*sourceAssetIDs));
    if (sourceNames)
        object.insert(QStringLiteral("sourceNames"), entryJsonArray(*sourceNames));
    return object;
}

// Checks the keys one after another and stops at the first broken rule, putting the reason in
// `error` when the caller passed one. Keys it doesn't know are ignored, and `error` is left
// untouched on success.
std::optional<PublishedGalleryEntry> PublishedGalleryEntry::fromJson(const QJsonObject &object, QString *error)
{
    const auto fail = [error](const QString &why) -> std::optional<PublishedGalleryEntry> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // Null counts as absent, so such a key keeps the field's default instead of failing a type
    // check.
    const auto present = [&object](const char *key) {
        const QJsonValue value = object.value(QLatin1String(key));
        return !value.isUndefined() && !value.isNull();
    };
    PublishedGalleryEntry entry;
    // The four keys without which there is no entry. Only their type is checked here, so an empty
    // id or title passes; the date and the link are parsed further down.
    for (const char *key : { "id", "title", "createdAt", "link" }) {
        if (!object.value(QLatin1String(key)).isString())
            return fail(QStringLiteral("\"%1\" missing or not a text").arg(QLatin1String(key)));
    }
    entry.id = object.value(QStringLiteral("id")).toString();
    entry.title = object.value(QStringLiteral("title")).toString();
    bool ok = true;
    // A malformed list also turns into an empty one at this point; only the check of `ok` that
    // follows tells it from a list that was not given.
    entry.photoRecordNames = entryOptionalTexts(object, QStringLiteral("photoRecordNames"), ok).value_or(QStringList());
    if (!ok)
        return fail(QStringLiteral("\"photoRecordNames\" is not a list of texts"));
    if (present("photoCount")) {
        const QJsonValue count = object.value(QStringLiteral("photoCount"));
        // JSON has a single number type, so whole values are told apart by comparing with the
        // floor: 3 and 3.0 pass, 3.5 and "3" are refused.
        if (!count.isDouble() || count.toDouble() != std::floor(count.toDouble()))
            return fail(QStringLiteral("\"photoCount\" is not an integer"));
        entry.photoCount = count.toInteger();
    } else {
        // Without a stored count the record names are counted, so three names give 3 and no names
        // give 0.
        entry.photoCount = entry.photoRecordNames.size();
    }
    entry.createdAt = QDateTime::fromString(object.value(QStringLiteral("createdAt")).toString(), Qt::ISODate);
    if (!entry.createdAt.isValid())
        return fail(QStringLiteral("\"createdAt\" is no ISO 8601 date"));
    // The text may carry another offset; 10:00+02:00 becomes 08:00 UTC, so a loaded entry holds
    // its time in UTC.
    entry.createdAt = entry.createdAt.toUTC();
    entry.link = QUrl(object.value(QStringLiteral("link")).toString(), QUrl::StrictMode);
    // A URL can be valid and still have no scheme, such as a bare path, so both tests are needed
    // to get an absolute link.
    if (!entry.link.isValid() || entry.link.isRelative())
        return fail(QStringLiteral("\"link\" is no absolute URL"));
    if (present("sizeOption")) {
        const auto size = publishSizeOption(object.value(QStringLiteral("sizeOption")).toString());
        // A value that is no text reads as empty text, which is no known name, so a number is
        // refused just like a misspelt word.
        if (!size || !object.value(QStringLiteral("sizeOption")).isString())
            return fail(QStringLiteral("unknown \"sizeOption\""));
        entry.sizeOption = *size;
    }
    if (present("kind")) {
        const auto kind = publishedGalleryKind(object.value(QStringLiteral("kind")).toString());
        if (!kind || !object.value(QStringLiteral("kind")).isString())
            return fail(QStringLiteral("unknown \"kind\""));
        entry.kind = *kind;
    }
    if (present("zoneName")) {
        if (!object.value(QStringLiteral("zoneName")).isString())
            return fail(QStringLiteral("\"zoneName\" is not a text"));
        entry.zoneName = object.value(QStringLiteral("zoneName")).toString();
    }
    if (present("linkAccess")) {
        const auto access = publishLinkAccess(object.value(QStringLiteral("linkAccess")).toString());
        if (!access || !object.value(QStringLiteral("linkAccess")).isString())
            return fail(QStringLiteral("unknown \"linkAccess\""));
        entry.linkAccess = access;
    }
    // The three calls share `ok`, so one check after them covers all. An absent list stays nothing
    // and [] stays an empty list.
    entry.sourcePaths = entryOptionalTexts(object, QStringLiteral("sourcePaths"), ok);
    entry.sourceAssetIDs = entryOptionalTexts(object, QStringLiteral("sourceAssetIDs"), ok);
    entry.sourceNames = entryOptionalTexts(object, QStringLiteral("sourceNames"), ok);
    if (!ok)
        return fail(QStringLiteral("a source list is not a list of texts"));
    // Entries with paths but no names get the names from the paths: "/a/b/c.jpg" gives "c.jpg".
    // The order is kept, so name i still pairs with asset ID i in sourceMatch, and the next save
    // writes the names out.
    if (!entry.sourceNames && entry.sourcePaths) {
        QStringList names;
        for (const QString &path : *entry.sourcePaths)
            names.append(QFileInfo(path).fileName());
        entry.sourceNames = names;
    }
    return entry;
}

QString resolvedGalleryTitle(const QString &title)
{
    QString text = title.trimmed();
    if (text.isEmpty())
        text = QStringLiteral("Untitled gallery");
    // QString counts UTF-16 units, and one visible character can take several; a flag emoji takes
    // four. Cutting at grapheme boundaries keeps such a character whole.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype position = 0;
    while (count < 200 && position < text.size()) {
        const qsizetype next = graphemes.toNextBoundary();
        if (next < 0)
            break;
        position = next;
        ++count;
    }
    // `position` is the last boundary counted. A title of 250 plain letters is cut at 200, and a
    // shorter one comes back complete.
    return text.left(position);
}

// An empty setting selects the built-in address, so clearing it restores the default.
QString galleryWebBase()
{
    const QString base = Defaults::shared().string(galleryWebBaseKey);
    return base.isEmpty() ? galleryWebBaseDefault : base;
}

QUrl galleryWebLink(const QString &recordName, const QString &base, bool production)
{
    QUrl url(base);
    // An invalid base is handed back unchanged, so the caller must check isValid() on the result.
    if (!url.isValid())
        return url;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("g"), recordName);
    if (!production)
        query.addQueryItem(QStringLiteral("env"), QStringLiteral("development"));
    // Replaces any query the base already had. A base ending in "/gallery/" with the record "AB"
    // ends in "/gallery/?g=AB", followed by "&env=development" outside production.
    url.setQuery(query);
    return url;
}

QUrl galleryWebLink(const QString &recordName)
{
    return galleryWebLink(recordName, galleryWebBase(), CloudEnvironment::current().production);
}

bool isThisComputerOnlyLink(const QUrl &link)
{
    // QUrl gives an IPv6 host without its brackets, hence the plain "::1" below. The last test
    // covers every dotted address beginning with 127, and its three dots keep out a name such as
    // "127.example". A link without a host is not local.
    const QString host = link.host().toLower();
    return host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost")) || host == QLatin1String("::1")
        || (host.startsWith(QLatin1String("127.")) && host.count(QLatin1Char('.')) == 3);
}

QString newPublishRecordName()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace fq
