// What the scenarios of several computers share: the backend they meet on and the files they
// write and read.
#pragma once

#include "cloud/PostgresTestServer.h"

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QColor>
#include <QtGui/QImage>

#include <algorithm>
#include <ostream>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace fq::testing_support {

enum class Backend { Embedded, Postgres };

inline void PrintTo(Backend backend, std::ostream *stream)
{
    *stream << (backend == Backend::Embedded ? "embedded library" : "PostgreSQL server");
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A fresh database on the test server where each login has an account with the address
// login@example.org; empty when it could not be made.
inline QString databaseWithPeople(const QStringList &logins)
{
    const QString database = PostgresTestServer::shared()->createDatabase();
    for (const QString &login : logins) {
        if (database.isEmpty() || !PostgresTestServer::shared()->addUser(database, login, login + QStringLiteral("@example.org")))
            return {};
    }
    return database;
}

// The picture as a JPEG file's bytes.
inline QByteArray jpegBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes;
}

// A JPEG of one colour: photos told apart by their hue.
inline QByteArray plainPhoto(int hue, QSize size = QSize(360, 240))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(hue, 120, 200));
    return jpegBytes(image);
}

// The window whose title is `title`, else one that shows `title` among its texts; empty when none.
inline QJsonObject windowShowing(const QJsonObject &answer, const QString &title)
{
    const QJsonArray windows = answer.value("windows").toArray();
    for (const QJsonValue &window : windows) {
        if (window.toObject().value("title").toString() == title)
            return window.toObject();
    }
    for (const QJsonValue &window : windows) {
        for (const QJsonValue &text : window.toObject().value("texts").toArray()) {
            if (text.toString().contains(title))
                return window.toObject();
        }
    }
    return {};
}

inline bool shows(const QJsonObject &window, const QString &text)
{
    const QJsonArray texts = window.value("texts").toArray();
    return std::any_of(texts.begin(), texts.end(), [&](const QJsonValue &one) { return one.toString().contains(text); });
}

inline bool hasRating(const QString &text, int rating)
{
    return text.contains(QStringLiteral("xmp:Rating=\"%1\"").arg(rating)) || text.contains(QStringLiteral("<xmp:Rating>%1<").arg(rating));
}

// A sidecar as another program writes it: a rating and, when given, more attributes of its
// description, with their namespaces.
inline QByteArray sidecarText(int rating, const QString &attributes = {})
{
    return QStringLiteral("<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                          "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                          "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"%1\"%2/>"
                          "</rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>\n")
        .arg(QString::number(rating), attributes)
        .toUtf8();
}

// Another program holds the embedded library's file for writing, as a disk gone away would
// refuse it: every save waits, then fails. Let go when dropped.
class EmbeddedLibraryHold
{
public:
    explicit EmbeddedLibraryHold(const QString &library)
    {
        QDirIterator files(library, { QStringLiteral("cloud.sqlite") }, QDir::Files, QDirIterator::Subdirectories);
        EXPECT_TRUE(files.hasNext()) << "no library in " << library.toStdString();
        if (!files.hasNext())
            return;
        EXPECT_EQ(sqlite3_open(QFile::encodeName(files.next()).constData(), &m_db), SQLITE_OK);
        sqlite3_busy_timeout(m_db, 30000);
        EXPECT_EQ(sqlite3_exec(m_db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(m_db);
    }
    ~EmbeddedLibraryHold()
    {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(m_db);
    }
    EmbeddedLibraryHold(const EmbeddedLibraryHold &) = delete;
    EmbeddedLibraryHold &operator=(const EmbeddedLibraryHold &) = delete;

private:
    sqlite3 *m_db = nullptr;
};

} // namespace fq::testing_support
