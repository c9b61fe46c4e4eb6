/*
 * Turns the saved record of one disk's browsed folders into JSON and back, and makes a folder name
 * from a volume key. encodeIndex streams an index through ShadowJsonWriter. decodeIndex pulls the
 * text through ShadowJsonReader, which remembers the first error, and refuses the whole file on
 * bad syntax, a missing required member or an unusable key or mount point. decodeEarlierIndex
 * reads the earlier format through Qt's document tree and forgives more. Both decoders finish with
 * dropUnsafeEntries, which removes folder, file and sidecar names that fail isPlainName or
 * isPlainRelativePath. Nothing is kept between calls.
 */
#include "originals/OfflineDiskShadowIndex.h"

#include "platform/files/FilePath.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <charconv>
#include <cmath>
#include <string_view>

namespace fq::offline_shadow {

namespace {

using FileEntry = OfflineDiskShadowFileEntry;
using FolderEntry = OfflineDiskShadowFolderEntry;
using Index = OfflineDiskShadowIndex;

// The optional members of a file entry of the earlier format; a wrong type turns `ok` false.
struct StrictObject {
    const QJsonObject &object;
    // Shared with the caller, who sets it to true beforehand. The methods only ever clear it, so
    // one flag gathers the result of several reads.
    bool &ok;

    // The value comes back even when it is refused (0 for a wrong type), so the flag must be
    // looked at before the result is used.
    double number(const QJsonValue &value) const
    {
        if (!value.isDouble() || !std::isfinite(value.toDouble()))
            ok = false;
        return value.toDouble();
    }
    qint64 integer(const QJsonValue &value) const
    {
        const double number = this->number(value);
        // Within the range where a double still holds every integer exactly.
        if (number != std::trunc(number) || std::fabs(number) > 9007199254740992.0)
            ok = false;
        return value.toInteger(qint64(number));
    }
    // Missing and null are both absent.
    bool absent(const char *key) const
    {
        const QJsonValue value = object.value(QLatin1String(key));
        return value.isUndefined() || value.isNull();
    }
    // Tells absent from damaged: an absent member gives no value and leaves the flag alone, while
    // a number found here gives an empty string and clears the flag.
    std::optional<QString> optionalString(const char *key) const
    {
        if (absent(key))
            return std::nullopt;
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isString())
            ok = false;
        return value.toString();
    }
    std::optional<double> optionalNumber(const char *key) const
    {
        if (absent(key))
            return std::nullopt;
        return number(object.value(QLatin1String(key)));
    }
    std::optional<qint64> optionalInteger(const char *key) const
    {
        if (absent(key))
            return std::nullopt;
        return integer(object.value(QLatin1String(key)));
    }
};

// Reads all five optional members whatever goes wrong. A damaged one only clears the entry's flag,
// and decodeEarlierIndex then resets the five together.
void readOptionalMembers(const StrictObject &entry, FileEntry &file)
{
    file.sidecarName = entry.optionalString("sidecarName");
    file.sidecarDigest = entry.optionalString("sidecarDigest");
    file.sidecarMtime = entry.optionalNumber("sidecarMtime");
    file.sidecarSize = entry.optionalInteger("sidecarSize");
    // Out of range is dropped later with the other unusable values.
    if (const std::optional<qint64> orientation = entry.optionalInteger("exifOrientation"))
        file.exifOrientation = int(std::clamp<qint64>(*orientation, -1, 9));
}

// Entries a damaged or foreign file names are turned into paths inside the shadow's folder and on
// the disk: anything that could lead outside them is dropped.
void dropUnsafeEntries(Index &index)
{
    // The empty path needs its own test, since a pending edit names a file and isPlainRelativePath
    // lets the empty path through.
    index.pendingOfflineEdits.removeIf([](const QString &path) { return path.isEmpty() || !isPlainRelativePath(path); });
    index.pendingOfflineEdits.removeDuplicates();
    // Folder keys may be empty, so the path test stands alone here: "" and "a/b" stay, while
    // "../b", "/a" and "a//b" go.
    index.rekeyedFolders.removeIf([](const QString &key) { return !isPlainRelativePath(key); });
    index.folders.removeIf([](const auto &it) { return !isPlainRelativePath(it.key()); });
    for (FolderEntry &folder : index.folders) {
        folder.subfolders.removeIf([](const QString &name) { return !isPlainName(name); });
        folder.files.removeIf([](const FileEntry &file) { return !isPlainName(file.name); });
        for (FileEntry &file : folder.files) {
            // The digest, time and size describe the sidecar, so they go with its name. The image
            // file's own entry stays.
            if (file.sidecarName && !isPlainName(*file.sidecarName)) {
                file.sidecarName.reset();
                file.sidecarDigest.reset();
                file.sidecarMtime.reset();
                file.sidecarSize.reset();
            }
            // Also catches the -1 and 9 that the readers' clamp leaves for values far out of
            // range.
            if (file.exifOrientation && (*file.exifOrientation < 1 || *file.exifOrientation > 8))
                file.exifOrientation.reset();
        }
    }
}

// The index is written by hand, as QJsonDocument would write it (members in key order, integral
// numbers as integers), because a disk of 100,000 files made the document tree the slow part of a
// save.
class ShadowJsonWriter
{
public:
    explicit ShadowJsonWriter(qsizetype expectedSize) { m_out.reserve(expectedSize); }

    // m_first says that the next item goes without a comma. For {"a":1,"b":2}, open sets it, key a
    // writes no comma and sets it again, value 1 clears it, and so key b begins with a comma.
    void open(char bracket)
    {
        separate();
        m_out += bracket;
        m_first = true;
    }
    // A closed container is itself an item of the one around it, so the flag is cleared and the
    // next sibling gets its comma.
    void close(char bracket) { m_out += bracket; m_first = false; }
    void key(QStringView name)
    {
        separate();
        string(name);
        m_out += ':';
        m_first = true; // the value follows without a comma
    }
    void value(QStringView text) { separate(); string(text); }
    void value(qint64 number) { separate(); m_out += QByteArray::number(number); }
    // Writes 12.0 as 12 and 12.5 as 12.5. JSON has no spelling for NaN or infinity, so they become
    // null. The 9.2e18 limit keeps the cast inside qint64, whose largest value is about 9.22e18.
    void value(double number)
    {
        separate();
        if (!std::isfinite(number))
            m_out += "null";
        else if (number == std::trunc(number) && std::fabs(number) < 9.2e18)
            m_out += QByteArray::number(qint64(number));
        else
            m_out += QByteArray::number(number, 'g', QLocale::FloatingPointShortest);
    }
    void strings(const QStringList &list)
    {
        open('[');
        for (const QString &text : list)
            value(QStringView(text));
        close(']');
    }
    // Moves the buffer out, so the writer is spent afterwards.
    QByteArray take() { return std::move(m_out); }

private:
    void separate()
    {
        if (!m_first)
            m_out += ',';
        m_first = false;
    }
    // Copies plain text in runs and breaks a run only at a character that needs escaping. For a"b,
    // the quote at index 1 flushes a, is written as an escape and sets plain to 2; the last flush
    // writes b.
    void string(QStringView text)
    {
        m_out += '"';
        qsizetype plain = 0; // start of the run not yet written
        const auto flush = [&](qsizetype end) {
            if (end > plain)
                m_out += text.sliced(plain, end - plain).toUtf8();
        };
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t c = text[i].unicode();
            const char *escape = nullptr;
            switch (c) {
            case u'"': escape = "\\\""; break;
            case u'\\': escape = "\\\\"; break;
            case u'\b': escape = "\\b"; break;
            case u'\f': escape = "\\f"; break;
            case u'\n': escape = "\\n"; break;
            case u'\r': escape = "\\r"; break;
            case u'\t': escape = "\\t"; break;
            default: break;
            }
            const bool highSurrogate = QChar::isHighSurrogate(c);
            // A high surrogate followed by a low one is a single character and stays in the run.
            // The extra step of i below passes its second half, which would otherwise be taken for
            // a lone surrogate.
            const bool pairedHigh = highSurrogate && i + 1 < text.size() && text[i + 1].isLowSurrogate();
            const bool loneSurrogate = QChar::isSurrogate(c) && !pairedHigh;
            if (!escape && c >= 0x20 && !loneSurrogate) {
                if (pairedHigh)
                    ++i;
                continue;
            }
            flush(i);
            if (escape)
                m_out += escape;
            else
                m_out += "\\u" + QByteArray::number(c, 16).rightJustified(4, '0');
            plain = i + 1;
        }
        flush(text.size());
        m_out += '"';
    }

    QByteArray m_out;
    bool m_first = true;
};

// The index is read by hand too, straight into the entries: building the document tree and then
// copying every member out of it was most of a 100,000-file load. It is as strict as the JSON
// parser: any syntax error, a control character or bad UTF-8 in a string, or text after the root
// object refuses the file.
class ShadowJsonReader
{
public:
    // Keeps raw pointers into the bytes, so they must outlive the reader and stay unchanged.
    explicit ShadowJsonReader(const QByteArray &json)
        : m_at(json.constData())
        , m_end(json.constData() + json.size())
    { }

    // Failure is sticky: nothing clears it. That lets the member readers return placeholder values
    // while decodeIndex asks once at the end.
    bool failed() const { return m_failed; }
    void fail() { m_failed = true; }
    bool atEnd()
    {
        skipSpace();
        return m_at == m_end;
    }
    // Gives NUL at the end of the text, so callers can compare without a bounds check of their
    // own.
    char peek()
    {
        skipSpace();
        return m_at < m_end ? *m_at : '\0';
    }
    // Consumes the null when there is one; anything else is left in place for the real read.
    bool isNull()
    {
        if (peek() != 'n')
            return false;
        literal("null");
        return true;
    }

    // Calls `member` with each key, the reader standing before the member's value.
    template <class Member> void object(Member &&member)
    {
        if (!take('{')) {
            fail();
            return;
        }
        if (take('}'))
            return;
        do {
            // A key must follow each comma, so the trailing comma in {"a":1,} fails here.
            const std::optional<QString> key = string();
            if (!key || !take(':')) {
                fail();
                return;
            }
            // The callback must consume exactly one value, or the next take meets the wrong
            // character and fails. It is called again for a repeated key, so repeats are the
            // callback's business.
            member(*key);
            if (m_failed)
                return;
        } while (take(','));
        if (!take('}'))
            fail();
    }

    template <class Element> void array(Element &&element)
    {
        if (!take('[')) {
            fail();
            return;
        }
        // Has to come before the loop, which expects an element at once. For the same reason [1,]
        // fails, at the element missing after the comma.
        if (take(']'))
            return;
        do {
            element();
            if (m_failed)
                return;
        } while (take(','));
        if (!take(']'))
            fail();
    }

    std::optional<QString> string()
    {
        if (!take('"'))
            return failure<QString>();
        QString text;
        // Start of the unescaped run not yet decoded. Runs end at a quote or a backslash, both
        // ASCII, so no multi-byte UTF-8 character is split between two decodes.
        const char *run = m_at;
        const auto flush = [&] {
            if (m_at > run)
                text += utf8(run, m_at);
        };
        while (m_at < m_end && !m_failed) {
            // Unsigned, because where char is signed the bytes of non-ASCII text would be negative
            // and be refused as control characters below.
            const unsigned char c = static_cast<unsigned char>(*m_at);
            if (c == '"') {
                flush();
                ++m_at;
                // The flush just above may have met bad UTF-8, so the closing quote alone does not
                // mean success.
                return m_failed ? failure<QString>() : std::optional(std::move(text));
            }
            if (c < 0x20)
                return failure<QString>();
            if (c != '\\') {
                ++m_at;
                continue;
            }
            flush();
            // A backslash as the last byte leaves the loop and fails like an unterminated string.
            if (++m_at == m_end)
                break;
            switch (*m_at++) {
            case '"': text += u'"'; break;
            case '\\': text += u'\\'; break;
            case '/': text += u'/'; break;
            case 'b': text += u'\b'; break;
            case 'f': text += u'\f'; break;
            case 'n': text += u'\n'; break;
            case 'r': text += u'\r'; break;
            case 't': text += u'\t'; break;
            case 'u': {
                if (m_end - m_at < 4)
                    return failure<QString>();
                bool ok = false;
                const uint code = QByteArray(m_at, 4).toUInt(&ok, 16);
                if (!ok)
                    return failure<QString>();
                text += QChar(char16_t(code));
                m_at += 4;
                break;
            }
            default:
                return failure<QString>();
            }
            // The escape has been translated already, so the next run begins behind its last byte.
            run = m_at;
        }
        return failure<QString>();
    }

    // A finite number by the JSON grammar.
    std::optional<double> number()
    {
        // from_chars does not skip white space, so the start must stand on the number itself.
        skipSpace();
        const char *start = m_at;
        const auto digits = [&] {
            const char *first = m_at;
            while (m_at < m_end && *m_at >= '0' && *m_at <= '9')
                ++m_at;
            return m_at > first;
        };
        if (m_at < m_end && *m_at == '-')
            ++m_at;
        // A leading zero stands alone: 012 is read as 0, and the 1 left behind fails where the
        // caller expects a comma or a closing bracket.
        if (m_at < m_end && *m_at == '0')
            ++m_at;
        else if (!digits())
            return failure<double>();
        if (m_at < m_end && *m_at == '.') {
            ++m_at;
            if (!digits())
                return failure<double>();
        }
        if (m_at < m_end && (*m_at == 'e' || *m_at == 'E')) {
            ++m_at;
            if (m_at < m_end && (*m_at == '+' || *m_at == '-'))
                ++m_at;
            if (!digits())
                return failure<double>();
        }
        double value = 0;
        // from_chars ignores the locale and needs no terminator, but it also takes forms that JSON
        // lacks, such as .5 or 1., hence the checks above. A number too large for a double, such
        // as 1e999, comes back as an error.
        const auto [end, error] = std::from_chars(start, m_at, value);
        if (error != std::errc() || end != m_at || !std::isfinite(value))
            return failure<double>();
        return value;
    }

    // Any value, read and dropped.
    void skipValue()
    {
        // Members with unknown names are still parsed in full: they may hold any kind of value,
        // but a syntax error inside one refuses the file.
        switch (peek()) {
        case '{': object([this](const QString &) { skipValue(); }); break;
        case '[': array([this] { skipValue(); }); break;
        case '"': string(); break;
        case 't': literal("true"); break;
        case 'f': literal("false"); break;
        case 'n': literal("null"); break;
        // What starts no other value has to be a number, so stray characters and the end of the
        // text fail there.
        default: number(); break;
        }
    }

private:
    template <class T> std::optional<T> failure()
    {
        m_failed = true;
        return std::nullopt;
    }
    void skipSpace()
    {
        while (m_at < m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
            ++m_at;
    }
    // Skips white space before the character, so the grammar methods need not. Inside a string the
    // pointer is moved by hand instead, which keeps the string's spaces.
    bool take(char c)
    {
        if (peek() != c)
            return false;
        ++m_at;
        return true;
    }
    void literal(std::string_view word)
    {
        // substr stops at the end of the text, so a word cut short, such as tru, compares unequal
        // without a read past the end.
        if (std::string_view(m_at, std::size_t(m_end - m_at)).substr(0, word.size()) != word)
            fail();
        else
            m_at += word.size();
    }
    QString utf8(const char *begin, const char *end)
    {
        const QByteArrayView bytes(begin, end - begin);
        // A U+FFFD that really stands in the input, as the bytes EF BF BD, must not count as a
        // decoding error, hence the second half of the test below.
        QString text = QString::fromUtf8(bytes);
        // The decoder puts U+FFFD where the bytes are no UTF-8.
        if (text.contains(QChar::ReplacementCharacter) && !bytes.contains("\xEF\xBF\xBD"))
            fail();
        return text;
    }

    const char *m_at;
    const char *m_end;
    bool m_failed = false;
};

// Member readers of the hand reader: a wrong type fails the read.
QString readString(ShadowJsonReader &in)
{
    // The empty string only fills the gap after a failure, which the reader remembers. The result
    // alone does not tell it from a real empty string.
    return in.string().value_or(QString());
}

QStringList readStrings(ShadowJsonReader &in)
{
    QStringList list;
    in.array([&] { list.append(readString(in)); });
    return list;
}

// Judges the value, not its spelling: 12.0 and 1e3 pass as integers, 12.5 fails.
qint64 readInteger(ShadowJsonReader &in)
{
    const double number = in.number().value_or(0);
    // Within the range where a double still holds every integer exactly.
    if (number != std::trunc(number) || std::fabs(number) > 9007199254740992.0)
        in.fail();
    return qint64(number);
}

// Null counts as absent.
template <class T, class Read> std::optional<T> readOptional(ShadowJsonReader &in, Read read)
{
    // Has to come before the typed read, which would fail on null.
    if (in.isNull())
        return std::nullopt;
    return std::optional<T>(read(in));
}

FileEntry readFileEntry(ShadowJsonReader &in)
{
    FileEntry file;
    // Set when a member is met, so that an entry lacking it can be told from one that holds 0 or
    // an empty string.
    bool name = false, mtime = false, size = false;
    in.object([&](const QString &key) {
        if (key == u"name") {
            file.name = readString(in);
            name = true;
        } else if (key == u"mtime") {
            file.mtime = in.number().value_or(0);
            mtime = true;
        } else if (key == u"size") {
            file.size = readInteger(in);
            size = true;
        } else if (key == u"sidecarName") {
            file.sidecarName = readOptional<QString>(in, readString);
        } else if (key == u"sidecarDigest") {
            file.sidecarDigest = readOptional<QString>(in, readString);
        } else if (key == u"sidecarMtime") {
            file.sidecarMtime = readOptional<double>(in, [](ShadowJsonReader &r) { return r.number().value_or(0); });
        } else if (key == u"sidecarSize") {
            file.sidecarSize = readOptional<qint64>(in, readInteger);
        } else if (key == u"exifOrientation") {
            // Out of range is dropped later with the other unusable values.
            const auto orientation = readOptional<qint64>(in, readInteger);
            // The clamp must come before the narrowing to int: 4294967297 becomes 9 and is dropped
            // later, where a bare cast would wrap it to a valid-looking 1.
            file.exifOrientation = orientation ? std::optional(int(std::clamp<qint64>(*orientation, -1, 9))) : std::nullopt;
        } else {
            in.skipValue();
        }
    });
    if (!name || !mtime || !size)
        in.fail();
    return file;
}

FolderEntry readFolderEntry(ShadowJsonReader &in)
{
    FolderEntry folder;
    bool subfolders = false, updatedAt = false, files = false;
    in.object([&](const QString &key) {
        if (key == u"files") {
            // Makes a repeated member replace the first list instead of adding to it.
            folder.files.clear();
            in.array([&] { folder.files.append(readFileEntry(in)); });
            files = true;
        } else if (key == u"subfolders") {
            folder.subfolders = readStrings(in);
            subfolders = true;
        } else if (key == u"updatedAt") {
            folder.updatedAt = in.number().value_or(0);
            updatedAt = true;
        } else {
            in.skipValue();
        }
    });
    if (!subfolders || !updatedAt || !files)
        in.fail();
    return folder;
}

// The alphabetical order is kept by hand, so a new member must be put in its place among the
// others. Absent optional members are left out, not written as null.
void writeFileEntry(ShadowJsonWriter &out, const FileEntry &file)
{
    out.open('{');
    if (file.exifOrientation) {
        out.key(u"exifOrientation");
        // An int would fit the qint64 and the double overload equally well; the cast chooses the
        // integer one.
        out.value(qint64(*file.exifOrientation));
    }
    out.key(u"mtime");
    out.value(file.mtime);
    out.key(u"name");
    out.value(QStringView(file.name));
    if (file.sidecarDigest) {
        out.key(u"sidecarDigest");
        out.value(QStringView(*file.sidecarDigest));
    }
    if (file.sidecarMtime) {
        out.key(u"sidecarMtime");
        out.value(*file.sidecarMtime);
    }
    if (file.sidecarName) {
        out.key(u"sidecarName");
        out.value(QStringView(*file.sidecarName));
    }
    if (file.sidecarSize) {
        out.key(u"sidecarSize");
        out.value(*file.sidecarSize);
    }
    out.key(u"size");
    out.value(file.size);
    out.close('}');
}

// Serves the earlier format only. A valid document whose root is an array is refused like a syntax
// error.
std::optional<QJsonObject> parseObject(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

bool isUsableKey(const QString &key)
{
    // A key is usable when a folder name can be made from it, which leaves out only the empty key,
    // "." and "..".
    return folderNameForVolumeKey(key).has_value();
}

} // namespace

// Tests a single path component: it must not split the path, climb out of a folder or hold a NUL,
// which would cut a C string short. Names such as .hidden still pass.
bool isPlainName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != u".." && name != u"."
        && !name.contains(QChar(0));
}

bool isPlainRelativePath(const QString &path)
{
    // Lets a folder have the empty key. Where a file is needed, the caller has to refuse the empty
    // path itself.
    if (path.isEmpty())
        return true;
    // split keeps empty parts, so "/a", "a/" and "a//b" each yield an empty component, which
    // isPlainName refuses.
    const QStringList parts = path.split(QLatin1Char('/'));
    return std::all_of(parts.cbegin(), parts.cend(), isPlainName);
}

std::optional<QString> folderNameForVolumeKey(const QString &key)
{
    if (key.isEmpty() || key == u"." || key == u"..")
        return std::nullopt;
    QString name;
    name.reserve(key.size());
    for (qsizetype i = 0; i < key.size(); ++i) {
        const QChar c = key[i];
        // Escaping the percent sign too keeps different keys apart: a/b becomes a%2Fb, while the
        // key a%2Fb becomes a%252Fb. A dot is escaped in first place only, so .x.y becomes %2Ex.y
        // and the folder is not hidden on Unix systems.
        if (c == u'%' || c == u'/' || c == QChar(0) || (i == 0 && c == u'.'))
            name += QStringLiteral("%%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
        else
            name += c;
    }
    return name;
}

QByteArray encodeIndex(const Index &index)
{
    qsizetype files = 0;
    for (const FolderEntry &folder : index.folders)
        files += folder.files.size();
    // An estimate that only spares reallocations; the buffer still grows when it is too low. For
    // 100,000 files in 10 folders it reserves 20,001,664 bytes.
    ShadowJsonWriter out(files * 200 + index.folders.size() * 64 + 1024);
    out.open('{');
    out.key(u"folders");
    out.open('{');
    // QHash has no fixed order, so the keys are sorted to give the same index the same bytes at
    // every save.
    QStringList folderKeys = index.folders.keys();
    folderKeys.sort();
    for (const QString &folderKey : std::as_const(folderKeys)) {
        // The key comes from this same unchanged hash, so the lookup finds it, and the reference
        // avoids copying the file list.
        const FolderEntry &folder = *index.folders.constFind(folderKey);
        out.key(folderKey);
        out.open('{');
        out.key(u"files");
        out.open('[');
        for (const FileEntry &file : folder.files)
            writeFileEntry(out, file);
        out.close(']');
        out.key(u"subfolders");
        out.strings(folder.subfolders);
        out.key(u"updatedAt");
        out.value(folder.updatedAt);
        out.close('}');
    }
    out.close('}');
    out.key(u"mountPoint");
    out.value(QStringView(index.mountPoint));
    out.key(u"pendingOfflineEdits");
    out.strings(index.pendingOfflineEdits);
    out.key(u"previousMountPoints");
    out.strings(index.previousMountPoints);
    out.key(u"rekeyedFolders");
    out.strings(index.rekeyedFolders);
    out.key(u"volumeName");
    out.value(QStringView(index.volumeName));
    out.key(u"volumeUUID");
    out.value(QStringView(index.volumeUUID));
    out.close('}');
    return out.take();
}

std::optional<Index> decodeIndex(const QByteArray &json)
{
    ShadowJsonReader in(json);
    Index index;
    // Which of the members every file holds were there.
    enum Member { volumeUUID = 1, volumeName = 2, mountPoint = 4, previous = 8, rekeyed = 16, pending = 32, folders = 64 };
    // Bits rather than a counter, so a member that appears twice cannot stand in for one that is
    // absent.
    int seen = 0;
    in.object([&](const QString &key) {
        if (key == u"volumeUUID") {
            index.volumeUUID = readString(in);
            seen |= volumeUUID;
        } else if (key == u"volumeName") {
            index.volumeName = readString(in);
            seen |= volumeName;
        } else if (key == u"mountPoint") {
            index.mountPoint = readString(in);
            seen |= mountPoint;
        } else if (key == u"previousMountPoints") {
            index.previousMountPoints = readStrings(in);
            seen |= previous;
        } else if (key == u"rekeyedFolders") {
            index.rekeyedFolders = readStrings(in);
            seen |= rekeyed;
        } else if (key == u"pendingOfflineEdits") {
            index.pendingOfflineEdits = readStrings(in);
            seen |= pending;
        } else if (key == u"folders") {
            index.folders.clear();
            // insert replaces, so of two folders with the same key the last one stays.
            in.object([&](const QString &folderKey) { index.folders.insert(folderKey, readFolderEntry(in)); });
            seen |= folders;
        } else {
            in.skipValue();
        }
    });
    // 127 is the sum of the seven bits; without rekeyedFolders, for example, the sum is 111 and
    // the file is refused. A new required member needs its own bit and a new total, and files
    // saved without it will then be refused.
    if (in.failed() || !in.atEnd() || seen != 127 || !isUsableKey(index.volumeUUID) || !index.mountPoint.startsWith(u'/'))
        return std::nullopt;
    // Comes after the checks on the whole file: from here on, a bad name costs its own entry and
    // not the index.
    dropUnsafeEntries(index);
    return index;
}

std::optional<Index> decodeEarlierIndex(const QByteArray &json)
{
    const std::optional<QJsonObject> root = parseObject(json);
    // toInt gives 0 for a version that is absent or no number, so such a file is refused too.
    if (!root || root->value(QStringLiteral("version")).toInt() != 1)
        return std::nullopt;
    // Its identities were "uuid:<UUID>" and "name:<mount folder's name>".
    const QString identity = root->value(QStringLiteral("identity")).toString();
    // Both prefixes are five characters long, hence mid(5) below. Slashes in a name turn into
    // underscores: name:A/B gives the key name-A_B.
    Index index;
    if (identity.startsWith(u"uuid:"))
        index.volumeUUID = identity.mid(5);
    else if (identity.startsWith(u"name:"))
        index.volumeUUID = QStringLiteral("name-") + identity.mid(5).replace(u'/', u'_');
    index.mountPoint = root->value(QStringLiteral("mountPath")).toString();
    if (!isUsableKey(index.volumeUUID) || !index.mountPoint.startsWith(u'/'))
        return std::nullopt;
    // No volume name is read from this format, so the mount point supplies it. The rekeyed folders
    // and the folders' update times are not read either and keep their defaults.
    index.volumeName = path::lastComponent(index.mountPoint);
    for (const QJsonValue &value : root->value(QStringLiteral("previousMountPaths")).toArray())
        index.previousMountPoints.append(value.toString());
    for (const QJsonValue &value : root->value(QStringLiteral("pendingOfflineEdits")).toArray())
        index.pendingOfflineEdits.append(value.toString());
    const QJsonObject folders = root->value(QStringLiteral("folders")).toObject();
    for (auto it = folders.begin(); it != folders.end(); ++it) {
        // The Qt conversions turn a wrong type into an empty value, so a damaged folder ends up
        // empty here, where decodeIndex would refuse the whole file.
        const QJsonObject folderObject = it.value().toObject();
        FolderEntry folder;
        for (const QJsonValue &name : folderObject.value(QStringLiteral("subfolders")).toArray())
            folder.subfolders.append(name.toString());
        // Sorted here, whereas decodeIndex keeps the order it finds in the file.
        folder.subfolders.sort();
        for (const QJsonValue &value : folderObject.value(QStringLiteral("files")).toArray()) {
            const QJsonObject entry = value.toObject();
            // A fresh flag for each file, so damage stays within one entry. With the text "12" as
            // its sidecarSize, an entry loses its sidecar members and orientation but keeps its
            // name, mtime and size.
            bool ok = true;
            const StrictObject optional { entry, ok };
            FileEntry file;
            // A missing name becomes empty, and dropUnsafeEntries then removes the entry.
            file.name = entry.value(QStringLiteral("name")).toString();
            file.mtime = entry.value(QStringLiteral("mtime")).toDouble();
            file.size = entry.value(QStringLiteral("size")).toInteger();
            readOptionalMembers(optional, file);
            if (!ok) {
                // A damaged optional member: the entry keeps what is certain.
                file.sidecarName.reset();
                file.sidecarDigest.reset();
                file.sidecarMtime.reset();
                file.sidecarSize.reset();
                file.exifOrientation.reset();
            }
            folder.files.append(std::move(file));
        }
        index.folders.insert(it.key(), std::move(folder));
    }
    dropUnsafeEntries(index);
    return index;
}

} // namespace fq::offline_shadow
