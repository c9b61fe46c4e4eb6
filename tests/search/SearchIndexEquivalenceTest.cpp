// The faster plain matching and find-similar scan against the straightforward forms they replaced,
// over generated indexes: a LIKE per column with the word's wildcards escaped, and every print
// decoded, compared and stably sorted.
#include "search/FeaturePrint.h"
#include "search/SearchIndex.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace fq {
namespace {

// The ids a LIKE per column finds for every word, as the plain branch searched before.
QList<qint64> likePerColumnIds(const QString &databasePath, const QStringList &words)
{
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(databasePath).constData(), &db);
    // Rows not marked available are left out here, so the search under test has to skip them too
    // for the id lists to agree.
    QString sql = QStringLiteral("SELECT id FROM images WHERE available = 1");
    for (qsizetype i = 0; i < words.size(); ++i)
        sql += QStringLiteral(" AND (name LIKE ? ESCAPE '\\' OR keywords_text LIKE ? ESCAPE '\\' OR camera_model LIKE ? "
                              "ESCAPE '\\' OR lens LIKE ? ESCAPE '\\' OR vision_text LIKE ? ESCAPE '\\' OR ocr_text LIKE ? "
                              "ESCAPE '\\')");
    sqlite3_stmt *select = nullptr;
    sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &select, nullptr);
    // SQLite numbers parameters from 1, and the count runs on from word to word: two words bind 1
    // to 6, then 7 to 12.
    int index = 1;
    for (QString word : words) {
        // The backslash has to be doubled first; done last, it would also double the ones just put
        // before % and _. The word a% becomes a\%, and its pattern %a\%% finds a literal percent
        // sign after an a.
        word.replace(u'\\', QStringLiteral("\\\\")).replace(u'%', QStringLiteral("\\%")).replace(u'_', QStringLiteral("\\_"));
        const QByteArray pattern = ('%' + word + '%').toUtf8();
        // Six binds fill the six placeholders of the clause above, so a column added there needs a
        // higher count here. SQLITE_TRANSIENT makes SQLite copy the bytes, since pattern is gone
        // before the statement is stepped.
        for (int n = 0; n < 6; ++n)
            sqlite3_bind_text(select, index++, pattern.constData(), int(pattern.size()), SQLITE_TRANSIENT);
    }
    QList<qint64> ids;
    while (sqlite3_step(select) == SQLITE_ROW)
        ids.append(sqlite3_column_int64(select, 0));
    sqlite3_finalize(select);
    sqlite3_close(db);
    std::sort(ids.begin(), ids.end());
    return ids;
}

TEST(SearchIndexEquivalenceTest, PlainMatchingFindsWhatALikePerColumnFinds)
{
    // Declared before the index, so destroyed after it: the folder is deleted once the index
    // object is gone.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("search.sqlite"));
    // Without full-text tables every word goes to plain matching.
    SearchIndex index(path, /*fullTextSearch=*/false);
    // Pieces that LIKE treats specially: ASCII case, accented and other non-ASCII letters (not
    // folded), its wildcards and escape, and text a word may straddle.
    const QStringList pieces = { "a", "B", "b", "é", "É", "%", "_", "\\", "ß", "x", "Y", " ", "·", "日", "1", "0" };
    // The fixed seed gives the same texts and words on each run, so a mismatch can be reproduced.
    std::mt19937 random(11);
    const auto text = [&](int longest) {
        QString t;
        for (int n = int(random() % (longest + 1)); n > 0; --n)
            t += pieces[random() % pieces.size()];
        return t;
    };
    QList<SearchFileStub> files;
    for (int i = 0; i < 600; ++i)
        files.append({ QStringLiteral("/p/%1.jpg").arg(i), "/p", 1, 1 });
    index.upsertFiles(files);
    QList<std::pair<QString, SearchMetaRecord>> meta;
    for (int i = 0; i < 600; ++i) {
        SearchMetaRecord r;
        r.keywords = QStringList { text(5), text(5) };
        // Camera and lens are NULL on every third row.
        if (i % 3)
            r.cameraModel = text(6);
        // The gaps are shifted against each other: camera is unset at 0, 3, 6 and lens at 1, 4, 7,
        // so rows 2, 5, 8 have both and no row lacks both.
        if (i % 3 != 1)
            r.lens = text(6);
        meta.append({ files[i].path, r });
    }
    index.writeMetadata(meta);
    QList<std::pair<QString, SearchVisionRecord>> vision;
    for (int i = 0; i < 600; i += 2) {
        SearchVisionRecord r;
        r.ocrText = text(8);
        r.searchText = text(8);
        vision.append({ files[i].path, r });
    }
    index.writeVisionResults(vision, kSearchVisionVersion);

    QList<QStringList> searches = { { "a" }, { "A" }, { "é" }, { "É" }, { "%" }, { "_" }, { "\\" }, { "a%" },
        { "b_" }, { "\\%" }, { "ß" }, { "SS" }, { "日" }, { "jpg" }, { "1.JPG" }, { "a", "b" }, { "%", "é" } };
    for (int i = 0; i < 150; ++i) {
        QString word;
        // text(3) draws zero pieces about one time in four. An empty word would turn into the
        // pattern %%, which matches any text that is not NULL, so the draw is repeated.
        while (word.isEmpty())
            word = text(3);
        searches.append({ word });
    }
    int found = 0;
    for (const QStringList &words : searches) {
        SCOPED_TRACE(words.join(u'|').toStdString());
        SearchQuery query;
        query.terms = words;
        QList<qint64> ids;
        // The limit of 1000 lies above the 600 rows, so it cannot cut off hits that the LIKE query
        // returns.
        for (const SearchHit &hit : index.search(query, 1000))
            ids.append(hit.id);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, likePerColumnIds(path, words));
        found += ids.isEmpty() ? 0 : 1;
    }
    // Two empty lists are equal as well. With 17 fixed and 150 random searches the bound is 167 /
    // 2 = 83, so at least 84 must find something.
    EXPECT_GT(found, searches.size() / 2) << "the words must find rows for the comparison to mean something";
}

// Finding the nearest as it was first written: each print decoded whole, the distance summed in
// double precision, every candidate stably sorted.
QList<std::pair<QString, float>> nearestByFullSort(
    const QString &databasePath, const QString &referencePath, int limit)
{
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(databasePath).constData(), &db);
    sqlite3_stmt *select = nullptr;
    // Reading in id order matters: the stable sort below keeps this order among equal distances.
    sqlite3_prepare_v2(db,
        "SELECT path, feature_print FROM images WHERE available = 1 AND feature_print IS NOT NULL ORDER BY id", -1,
        &select, nullptr);
    QList<std::pair<QString, QByteArray>> rows;
    std::optional<QByteArray> reference;
    while (sqlite3_step(select) == SQLITE_ROW) {
        const QString path = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(select, 0)));
        const QByteArray print(static_cast<const char *>(sqlite3_column_blob(select, 1)), sqlite3_column_bytes(select, 1));
        // The reference is kept out of the rows, so it is not reported as its own nearest match at
        // distance 0.
        if (path == referencePath)
            reference = print;
        else
            rows.append({ path, print });
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    QList<std::pair<QString, float>> pairs;
    const std::optional<QList<float>> x = reference ? featureprint::decode(*reference) : std::nullopt;
    if (!x)
        return pairs;
    for (const auto &[path, print] : rows) {
        const std::optional<QList<float>> y = featureprint::decode(print);
        if (!y)
            continue;
        double sum = 0;
        for (qsizetype i = 0; i < x->size(); ++i) {
            // Both values are widened before the subtraction, and the result is narrowed to float
            // only after the square root, so rounding in single precision does not build up over
            // the sum.
            const double delta = double((*x)[i]) - (*y)[i];
            sum += delta * delta;
        }
        pairs.append({ path, float(std::sqrt(sum)) });
    }
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto &a, const auto &b) { return a.second < b.second; });
    if (pairs.size() > limit)
        pairs.resize(limit);
    return pairs;
}

TEST(SearchIndexEquivalenceTest, FindSimilarOrdersAsAFullStableSortOfEveryDistance)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("search.sqlite"));
    SearchIndex index(path);
    std::mt19937 random(5);
    std::normal_distribution<float> normal;
    const auto randomPrint = [&] {
        QList<float> descriptor(qsizetype(featureprint::kDimension));
        float norm = 0;
        for (float &v : descriptor) {
            v = normal(random);
            // norm collects the squared length, hence the root in the next loop, which scales the
            // print to unit length: 3 and 4 give 25 and become 0.6 and 0.8.
            norm += v * v;
        }
        for (float &v : descriptor)
            v /= std::sqrt(norm);
        return descriptor;
    };
    QList<SearchFileStub> files;
    QList<std::pair<QString, SearchVisionRecord>> prints;
    QList<float> repeated = randomPrint();
    for (int i = 0; i < 1300; ++i) {
        const QString file = QStringLiteral("/p/%1.jpg").arg(i, 4, 10, QChar(u'0'));
        files.append({ file, "/p", 1, 1 });
        QList<float> descriptor = i % 50 == 7 ? repeated : randomPrint(); // equal distances, kept in id order
        if (i % 97 == 3)
            descriptor[int(i % featureprint::kDimension)] = std::numeric_limits<float>::quiet_NaN();
        if (i % 89 == 5)
            descriptor[1] = std::numeric_limits<float>::infinity();
        SearchVisionRecord record;
        record.featurePrint = featureprint::encode(descriptor);
        // This replaces whatever print was encoded above, so the scan also meets bytes that are
        // not its own format. Files with i % 103 equal to 11 get no vision record at all.
        if (i % 101 == 9)
            record.featurePrint = QByteArray("TWFP foreign"); // another format
        if (i % 103 != 11)
            prints.append({ file, record });
    }
    index.upsertFiles(files);
    index.writeVisionResults(prints, kSearchVisionVersion);

    // Number 7 carries the repeated print, so its nearest rows tie at distance 0 and only the id
    // order ranks them; 0 and 640 have random prints of their own.
    for (const QString &reference : { QStringLiteral("/p/0000.jpg"), QStringLiteral("/p/0007.jpg"),
             QStringLiteral("/p/0640.jpg") }) {
        // One result, a cut within the list, and a limit above all 1300 files, which leaves the
        // list whole.
        for (const int limit : { 1, 200, 5000 }) {
            SCOPED_TRACE(QStringLiteral("%1, %2").arg(reference).arg(limit).toStdString());
            const auto expected = nearestByFullSort(path, reference, limit);
            ASSERT_FALSE(expected.isEmpty());
            // Paths, order and float distances are compared exactly, without a tolerance.
            EXPECT_EQ(index.similarByFeaturePrint(reference, limit, &featureprint::distance), expected);
        }
    }
    EXPECT_TRUE(index.similarByFeaturePrint(QStringLiteral("/p/0003.jpg"), 10, &featureprint::distance).isEmpty())
        << "a reference holding NaN is compared with nothing";
}

} // namespace
} // namespace fq
