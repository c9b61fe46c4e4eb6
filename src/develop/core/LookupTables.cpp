// ".cube" lookup tables and their cache.
#include "develop/core/LookupTables.h"

#include "develop/core/HalfFloat.h"
#include "platform/files/BoundedFileReader.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace fq {

namespace {

// Reads ".cube" text into a half-float atlas, keeps the results by path, and looks for a
// colour-space hint in a file's header. FQLoadCubeLUT checks the cache and falls back to
// FQParseCubeLUT, which turns running out of memory into an ordinary failure. A failed parse
// yields a null image with size 0. The cache is shared by all callers under one mutex, which is
// not held while a file is parsed.
constexpr qint64 kMaxFileBytes = 64LL * 1024 * 1024;

bool hasCubeExtension(const QString &path)
{
    return path.endsWith(QStringLiteral(".cube"), Qt::CaseInsensitive);
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// One float in the C locale whatever the process locale, with scanf's leading white space and sign.
bool readFloat(const char *&p, const char *end, float &out)
{
    while (p < end && isSpace(*p))
        ++p;
    // from_chars accepts a minus sign but not a plus, so the plus is skipped by hand.
    if (p < end && *p == '+')
        ++p;
    const auto result = std::from_chars(p, end, out, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr == p)
        return false;
    p = result.ptr;
    return true;
}

// A null image with size 0 is a valid entry: it records that the file could not be parsed at that
// modification time.
struct CacheEntry {
    qint64 validator = 0;
    int size = 0;
    FQImage image;
};

struct LUTCache {
    std::mutex lock;
    std::map<QByteArray, CacheEntry> entries;
};

LUTCache &lutCache()
{
    static LUTCache cache;
    return cache;
}

// A path that cannot be examined gives 0, which then serves as its validator like any other time.
qint64 modificationSeconds(const QByteArray &path)
{
    struct stat info {
    };
    if (::stat(path.constData(), &info) != 0)
        return 0;
    return qint64(info.st_mtim.tv_sec);
}

} // namespace

bool FQReadFileBytes(const QString &path, QByteArray &bytes)
{
    bytes.clear();
    if (path.isEmpty())
        return false;
    std::optional<QByteArray> read = readBoundedRegularFile(path, kMaxFileBytes);
    if (!read || read->isEmpty())
        return false;
    bytes = std::move(*read);
    return true;
}

namespace {

FQImage parseCube(const QString &path, int &size)
{
    QByteArray bytes;
    if (!hasCubeExtension(path) || !FQReadFileBytes(path, bytes))
        return nullptr;
    // Guarantees that memchr finds a line end even when the file's last line has none. The
    // pointers are taken afterwards because appending may move the data.
    bytes.append('\n');
    int n = 0;
    std::size_t expected = 0;
    std::vector<float> values;
    const char *cursor = bytes.constData();
    const char *const end = cursor + bytes.size();
    while (cursor < end) {
        const char *lineEnd
            = static_cast<const char *>(std::memchr(cursor, '\n', std::size_t(end - cursor)));
        const char *lineStart = cursor;
        cursor = lineEnd + 1;
        while (lineEnd > lineStart && (lineEnd[-1] == '\r' || lineEnd[-1] == ' '))
            --lineEnd;
        while (lineStart < lineEnd && (*lineStart == ' ' || *lineStart == '\t'))
            ++lineStart;
        if (lineStart == lineEnd || *lineStart == '#')
            continue;
        const std::string_view line(lineStart, std::size_t(lineEnd - lineStart));
        if (line.starts_with("LUT_3D_SIZE ")) {
            // Copied into a string because strtol needs a terminating null, which a view into the
            // buffer does not have.
            const std::string number(line.substr(12));
            // Range-checked before narrowing, so a huge size cannot wrap into 2 … 256.
            const long declared = std::strtol(number.c_str(), nullptr, 10);
            if (declared < 2 || declared > 256)
                return nullptr;
            n = int(declared);
            expected = std::size_t(n) * n * n * 3;
            // A short file cannot hold more values than it has bytes: never reserve on its word
            // alone.
            values.reserve(std::min<std::size_t>(expected, std::size_t(bytes.size()) / 2));
            continue;
        }
        if (line.starts_with("LUT_1D_SIZE"))
            return nullptr;
        if (line.starts_with("TITLE") || line.starts_with("DOMAIN_MIN")
            || line.starts_with("DOMAIN_MAX"))
            continue;
        const char *p = lineStart;
        float rgb[3];
        // A line that does not begin with three numbers is skipped, so unknown keywords do not
        // fail the file.
        if (!readFloat(p, lineEnd, rgb[0]) || !readFloat(p, lineEnd, rgb[1])
            || !readFloat(p, lineEnd, rgb[2]))
            continue;
        // Rows before the size line, or beyond the declared count, are dropped. A table with too
        // few rows is refused after the loop.
        if (expected == 0 || values.size() + 3 > expected)
            continue;
        values.insert(values.end(), rgb, rgb + 3);
    }
    if (expected == 0 || values.size() != expected)
        return nullptr;
    auto atlas = HalfImage::create(n * n, n);
    if (!atlas)
        return nullptr;
    const std::size_t nn = std::size_t(n) * n;
    for (std::size_t k = 0; k < nn * n; ++k) {
        // Red runs fastest, then green, then blue. The atlas lays one n × n tile per blue step
        // side by side, with red across and green down. For n = 33, row 1200 has r = 12, g = 3, b
        // = 1 and lands at x = 45, y = 3.
        const int r = int(k % n), g = int((k / n) % n), b = int(k / nn);
        uint16_t *texel = atlas->mutableRow(g) + (std::size_t(b) * n + r) * 4;
        texel[0] = FQFloatToHalf(values[k * 3]);
        texel[1] = FQFloatToHalf(values[k * 3 + 1]);
        texel[2] = FQFloatToHalf(values[k * 3 + 2]);
        texel[3] = kHalfOne;
    }
    // Set on success alone, so size stays 0 on the failing returns above.
    size = n;
    return atlas;
}

} // namespace

FQImage FQParseCubeLUT(const QString &path, int &size)
{
    size = 0;
    // A table of up to 64 MiB of text can need more memory than is free: that is a failed read too.
    try {
        return parseCube(path, size);
    } catch (const std::bad_alloc &) {
        size = 0;
        return nullptr;
    }
}

FQImage FQLoadCubeLUT(const QString &path, int &size)
{
    const QByteArray key = path.toUtf8();
    // Taken before the file is read: if it is rewritten with a new time during parsing, the stored
    // time no longer matches and the next load parses again.
    const qint64 validator = modificationSeconds(key);
    LUTCache &cache = lutCache();
    {
        std::lock_guard guard(cache.lock);
        const auto it = cache.entries.find(key);
        if (it != cache.entries.end() && it->second.validator == validator) {
            size = it->second.size;
            return it->second.image;
        }
    }
    // Parsed without the lock so that a slow file does not hold up other lookups. Two threads may
    // parse the same path at once; the later one replaces the entry.
    FQImage image = FQParseCubeLUT(path, size);
    {
        std::lock_guard guard(cache.lock);
        cache.entries[key] = CacheEntry { validator, size, image };
    }
    return image;
}

int FQDetectLUTDomain(const QString &path)
{
    QByteArray bytes;
    if (!hasCubeExtension(path) || !FQReadFileBytes(path, bytes))
        return -1;
    // Looks no further than the first 4096 bytes, where a header comment is expected, though the
    // whole file has been read.
    const QByteArray window = bytes.left(4096);
    const qsizetype start = window.indexOf("# Input:");
    if (start < 0)
        return -1;
    // Limits the search to the comment's own line, or to the end of the window if the line runs
    // past it. A mention of ACEScct elsewhere does not count.
    qsizetype stop = window.indexOf('\n', start);
    if (stop < 0)
        stop = window.size();
    return window.mid(start, stop - start).contains("ACEScct") ? 3 : -1;
}

} // namespace fq
