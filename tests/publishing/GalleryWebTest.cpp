// A gallery published through the publish service over either backend, served by the read-only
// gateway and opened in headless Chromium: the page shows the title and every photo; other users
// cannot change the records; nothing lists galleries; a removed gallery says so.
#include "platform/cloud/EmbeddedCloudContainer.h"
#include "platform/cloud/PostgresCloudContainer.h"
#include "platform/cloud/PostgresConnection.h"
#include "publishing/CloudPublishService.h"
#include "publishing/SharedGalleryService.h"
#include "publishing/gateway/GalleryGateway.h"
#include "sync/CloudShareLinks.h"

#include "cloud/PostgresTestServer.h"
#include "publishing/PublishTestPhotos.h"

#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrlQuery>
#include <QtCore/QUuid>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

#include <gtest/gtest.h>

namespace {

using namespace fq;
using testing_support::PostgresTestServer;

// Passed to the user containers of both backends and to the embedded gateway source, so publisher,
// second user and reader all name the same container.
const QString galleryContainerID = QStringLiteral("iCloud.com.fenquill.library");

// Picks the storage under test: a Postgres database when `server` is true, otherwise an embedded
// container in the test's temporary folder. SetUp(), open() and gatewaySource() branch on it, and
// the tests themselves mostly don't need to know.
struct GalleryBackend {
    const char *name;
    bool server;
};

// Filled by position in get(), so a new field must go in the same place there. A header the
// gateway did not send is an empty array, and `status` is 0 when no HTTP answer came back.
struct HttpAnswer {
    int status = 0;
    QByteArray body;
    QByteArray csp;
    QByteArray nosniff;
    QByteArray cacheControl;
    QByteArray etag;
};

// 31536000 seconds is 365 days of 86400. Expected on assets, whose address ends in their content
// hash: changed bytes get another address, so a stored copy never has to be asked about again.
const QByteArray keptForGood = "public, max-age=31536000, immutable";

// Each test gets its own storage, two users, a publish service acting as Alice and a gateway
// listening on a local port. The tests write through the service or the containers and check the
// outcome through HTTP, the browser or Bob's container, so both sides must look at the same
// storage.
class GalleryWeb : public ::testing::TestWithParam<GalleryBackend>
{
protected:
    // The order matters: the database and the gateway's role must exist before open() and
    // gatewaySource() connect, and the containers before the service that borrows Alice's.
    void SetUp() override
    {
        if (GetParam().server) {
            FQ_REQUIRE_POSTGRES();
            m_database = PostgresTestServer::shared()->createDatabase();
            ASSERT_FALSE(m_database.isEmpty());
            // Postgres roles belong to the whole server and not to one database, so a fresh
            // database per test is not enough: a second CREATE ROLE with the same name would fail.
            // The counter gives gallery_gateway_1, gallery_gateway_2 and so on within one run.
            static int gateways = 0;
            m_gatewayRole = QStringLiteral("gallery_gateway_%1").arg(++gateways);
            auto admin = PostgresTestServer::shared()->admin(m_database);
            ASSERT_TRUE(admin);
            // The new role may log in and gets its rights through membership in fenquill_gallery,
            // which must already exist. A role name cannot be a bound parameter, so it is joined
            // into the text; it consists of fixed letters and a number and needs no quoting.
            const QByteArray create = "CREATE ROLE " + m_gatewayRole.toUtf8() + " LOGIN IN ROLE fenquill_gallery";
            ASSERT_TRUE(admin->script(create.constData()));
        }
        alice = open("_alice", "alice@example.org");
        bob = open("_bob", "bob@example.org");
        ASSERT_TRUE(alice && bob);
        CloudPublishEnvironment environment;
        // Lends the container without giving it away: the service gets a raw pointer, so `alice`
        // must stay open as long as the service may call this.
        environment.container = [this] { return alice.get(); };
        environment.readBackDelay = 0.05;
        // Read at the moment of the call, so a test can publish first, then set `published`, and a
        // later refresh sees the entry.
        environment.publishedEntries = [this] { return published; };
        environment.log = [this](const QString &line) {
            // The service may log from another thread while a test reads the lines, so writing and
            // reading take the same lock.
            std::lock_guard lock(m_logLock);
            m_log << line;
        };
        service = std::make_unique<CloudPublishService>(std::move(environment));
        gateway = std::make_unique<GalleryGateway>(gatewaySource());
        // Port 0 lets the system choose a free one, so parallel runs do not collide. The chosen
        // port comes back and goes into address(); 0 as the answer means listening failed.
        m_port = gateway->listen(QHostAddress::LocalHost, 0);
        ASSERT_NE(m_port, 0);
    }

    // Service and gateway go first, while Alice's container, the logs and their lock, which their
    // callbacks use, still exist. Google Test also calls this after a failed SetUp(), where
    // resetting an empty pointer does nothing.
    void TearDown() override
    {
        service.reset();
        gateway.reset();
    }

    // Opens the storage as one user and returns null on failure, which the callers assert on. With
    // Postgres it also registers the user and their e-mail address, so `m_database` must be set
    // before the first call.
    std::unique_ptr<CloudContainer> open(const char *recordName, const char *email)
    {
        CloudUserIdentity user;
        user.userRecordName = QString::fromUtf8(recordName);
        user.lookupEmailAddress = QString::fromUtf8(email);
        if (!GetParam().server) {
            // All embedded containers open the same folder and differ only in the user, which is
            // how Bob can reach what Alice saved.
            auto container = EmbeddedCloudContainer::open(m_dir.path(), galleryContainerID, user);
            return container ? std::move(*container) : nullptr;
        }
        auto *postgres = PostgresTestServer::shared();
        // Drops the leading underscore of the record name: "_alice" becomes the database role
        // "alice" and the cache folder "alice-cache". A record name passed to open() therefore
        // needs that one extra character in front, and each user keeps a cache of their own.
        const QString role = user.userRecordName->mid(1);
        if (!postgres->addUser(m_database, role, *user.lookupEmailAddress))
            return nullptr;
        auto container = PostgresCloudContainer::open(
            postgres->connectionText(m_database, role), {}, galleryContainerID, m_dir.filePath(role + QStringLiteral("-cache")));
        return container ? std::move(*container) : nullptr;
    }

    // Gives the gateway an identity of its own, neither Alice nor Bob: the login role made in
    // SetUp() on the server, a separate reader on the embedded container. What it serves is thus
    // what a non-creator may read.
    std::unique_ptr<GalleryGatewaySource> gatewaySource()
    {
        if (GetParam().server) {
            auto source = GalleryGatewaySource::overServer(PostgresTestServer::shared()->connectionText(m_database, m_gatewayRole), {});
            // An EXPECT and not an ASSERT, because Google Test's fatal assertions return without a
            // value and do not compile in a function that returns one. The null returned below
            // carries the failure on.
            EXPECT_TRUE(source) << (source ? "" : source.error().localizedDescription().toStdString());
            if (source)
                (*source)->setLog([this](const QString &line) { logGateway(line); });
            return source ? std::move(*source) : nullptr;
        }
        CloudUserIdentity reader;
        reader.userRecordName = QStringLiteral("_fenquill-gallery-gateway");
        auto container = EmbeddedCloudContainer::open(m_dir.path(), galleryContainerID, reader);
        auto source = container ? GalleryGatewaySource::overContainer(std::move(*container)) : nullptr;
        if (source)
            source->setLog([this](const QString &line) { logGateway(line); });
        return source;
    }

    // Writes photo-0.jpg, photo-1.jpg and so on, and returns their paths in that order; tests rely
    // on these names. Colours repeat after four, so the first four pictures differ in content,
    // while photo-4.jpg would be the same red picture as photo-0.jpg and could not be told apart
    // by its hash.
    QStringList photos(int count)
    {
        const QColor colours[] = { Qt::red, Qt::darkGreen, Qt::blue, Qt::darkYellow };
        QStringList paths;
        for (int i = 0; i < count; ++i)
            paths << test::writeTestPhoto(m_dir.path(), QStringLiteral("photo-%1.jpg").arg(i), QSize(1200, 800), colours[i % 4]);
        return paths;
    }

    // `path` must start with a slash, and the port is known only once SetUp() has started the
    // gateway.
    QString address(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path); }

    // Makes one blocking request. The reply advances only while this thread's event loop runs, so
    // the wait pumps the loop instead of sleeping.
    HttpAnswer get(const QString &path, const QByteArray &ifNoneMatch = {})
    {
        QNetworkAccessManager network;
        QNetworkRequest request { QUrl(address(path)) };
        // The answer must come from the gateway as it stands now. A stored copy would make an
        // asset look available after its gallery was withdrawn.
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        if (!ifNoneMatch.isEmpty())
            request.setRawHeader("If-None-Match", ifNoneMatch);
        QNetworkReply *reply = network.get(request);
        test::pumpMainQueueUntil([reply] { return reply->isFinished(); });
        HttpAnswer answer { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
            reply->rawHeader("Content-Security-Policy"), reply->rawHeader("X-Content-Type-Options"), reply->rawHeader("Cache-Control"),
            reply->rawHeader("ETag") };
        delete reply;
        return answer;
    }

    // The page after `after` (a page's "next"; from the first without it).
    QJsonObject photosPage(const QString &galleryID, const QString &after, int limit)
    {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("limit"), QString::number(limit));
        // Encoded before it joins the query, so that a character such as & (then %26) stays part
        // of the value instead of starting another parameter. An empty `after` is left out
        // altogether, which asks for the first page.
        if (!after.isEmpty())
            query.addQueryItem(QStringLiteral("after"), QString::fromLatin1(QUrl::toPercentEncoding(after)));
        return QJsonDocument::fromJson(get(QStringLiteral("/api/gallery/%1/photos?%2").arg(galleryID, query.toString(QUrl::FullyEncoded))).body)
            .object();
    }

    // A public gallery of `count` photos saved straight into the public database by Alice, its
    // photos saved in reverse order of their sortOrder, every thumbnail the same small file.
    QString writeLargeGallery(int count)
    {
        const CloudRecordID galleryID { QUuid::createUuid().toString(QUuid::WithoutBraces), CloudRecordZoneID::defaultZone() };
        const QString thumb = test::writeTestPhoto(m_dir.path(), QStringLiteral("large-thumb.jpg"), QSize(64, 48), Qt::darkCyan);
        QList<CloudRecord> records;
        CloudRecord gallery(QStringLiteral("Gallery"), galleryID);
        gallery.setValue(QStringLiteral("title"), CloudValue::string(QStringLiteral("Large")));
        gallery.setValue(QStringLiteral("photoCount"), CloudValue::integer(count));
        // The gallery goes in ahead of the photos, so the first request already holds the record
        // their references point at.
        records << gallery;
        // Counting down makes the order of saving the opposite of the wanted one: with 405 photos
        // large-404 is saved first and large-0 last. A gateway that returned photos as they were
        // stored would fail the paging test.
        for (int i = count - 1; i >= 0; --i) {
            CloudRecord photo(QStringLiteral("Photo"), CloudRecordID { QStringLiteral("large-%1").arg(i), CloudRecordZoneID::defaultZone() });
            photo.setValue(QStringLiteral("gallery"), CloudValue::reference(CloudReference { galleryID, CloudReference::Action::DeleteSelf }));
            photo.setValue(QStringLiteral("thumb"), CloudValue::asset(CloudAsset { thumb }));
            photo.setValue(QStringLiteral("sortOrder"), CloudValue::integer(i));
            records << photo;
        }
        // One request may hold only so many records, so the list goes out in slices, and mid()
        // shortens the last one. 405 photos make 406 records with the gallery; at a limit of 400,
        // say, that would be slices of 400 and 6.
        for (qsizetype offset = 0; offset < records.size(); offset += CloudDatabase::maximumItemsPerRequest) {
            const auto saved = alice->publicCloudDatabase().modifyRecords(
                records.mid(offset, CloudDatabase::maximumItemsPerRequest), {}, CloudSavePolicy::AllKeys, true);
            // The empty string tells the caller that a request failed; it stands for no gallery
            // and must be checked before it is put into an address.
            if (!saved)
                return {};
        }
        return galleryID.recordName;
    }

    // The page's DOM after its scripts ran, from headless Chromium.
    QString pageInChromium(const QString &path)
    {
        const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        // A missing browser fails the test instead of skipping it. ADD_FAILURE does not return by
        // itself, hence the explicit return; the empty text also fails the callers' checks for
        // content.
        if (chromium.isEmpty()) {
            ADD_FAILURE() << "chromium is not installed (scripts/setup installs it)";
            return {};
        }
        QProcess browser;
        // Only standard output is read as the page, so the browser's own messages on standard
        // error must not be mixed into it.
        browser.setProcessChannelMode(QProcess::SeparateChannels);
        // The profile lies in the test's temporary folder: separate from the user's own browser,
        // shared by the calls within one test and removed with it. The virtual time budget, in
        // milliseconds, gives the page's scripts time to load photos before --dump-dom prints the
        // result.
        browser.start(chromium, { QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                                    QStringLiteral("--no-first-run"), QStringLiteral("--user-data-dir=") + m_dir.filePath(QStringLiteral("chromium")),
                                    QStringLiteral("--virtual-time-budget=20000"), QStringLiteral("--dump-dom"), address(path) });
        // QProcess learns of the exit through the event loop, so the wait pumps it. A browser that
        // could not start is also NotRunning and yields empty text. One still running after two
        // minutes is killed and reaped, and whatever it printed by then is returned.
        test::pumpMainQueueUntil([&browser] { return browser.state() == QProcess::NotRunning; }, std::chrono::minutes(2));
        if (browser.state() != QProcess::NotRunning) {
            browser.kill();
            browser.waitForFinished();
        }
        return QString::fromUtf8(browser.readAllStandardOutput());
    }

    // Kept apart from the service's log so that a test can compare the gateway's lines as a
    // complete list.
    void logGateway(const QString &line)
    {
        std::lock_guard lock(m_logLock);
        m_gatewayLog << line;
    }

    // Returns a copy made under the lock, so the caller can examine it while the gateway goes on
    // logging.
    QStringList gatewayLogLines()
    {
        std::lock_guard lock(m_logLock);
        return m_gatewayLog;
    }

    QStringList logLines()
    {
        std::lock_guard lock(m_logLock);
        return m_log;
    }

    // Holds the photos, the embedded storage, the caches, the downloads and the browser profile.
    // Declared first and therefore destroyed last, after the containers that keep files in it.
    QTemporaryDir m_dir;
    QString m_database;
    QString m_gatewayRole;
    quint16 m_port = 0;
    // Guards both `m_log` and `m_gatewayLog`. It must outlive the service and the gateway, whose
    // callbacks lock it, so it is declared before them.
    std::mutex m_logLock;
    QStringList m_log;
    QStringList m_gatewayLog;
    QList<PublishedGalleryEntry> published; // the list a refresh looks through
    // Declared ahead of the service, which only borrows this container, so that it is destroyed
    // after it.
    std::unique_ptr<CloudContainer> alice;
    std::unique_ptr<CloudContainer> bob;
    std::unique_ptr<CloudPublishService> service;
    std::unique_ptr<GalleryGateway> gateway;
};

TEST_P(GalleryWeb, APublishedGalleryShowsInTheBrowserUntilItIsWithdrawn)
{
    // No destination is given, so the gallery goes to the public web, as the kind checked below
    // confirms.
    const auto entry = test::publishAndWait(*service, QStringLiteral("Dolomites"), photos(3));
    ASSERT_TRUE(entry) << entry.error().localizedDescription().toStdString();
    EXPECT_EQ(entry->kind, PublishedGalleryKind::publicWeb);
    EXPECT_EQ(entry->photoRecordNames.size(), 3);
    const QUrlQuery query(entry->link);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("g")), entry->id);
    EXPECT_FALSE(query.hasQueryItem(QStringLiteral("env"))) << "a normal build's links are production ones";

    // The JSON the page reads: the gallery, its photos in order, and files only by content hash.
    const HttpAnswer gallery = get(QStringLiteral("/api/gallery/") + entry->id);
    ASSERT_EQ(gallery.status, 200);
    EXPECT_EQ(gallery.csp, "default-src 'self'");
    EXPECT_EQ(gallery.nosniff, "nosniff");
    EXPECT_EQ(QJsonDocument::fromJson(gallery.body).object().value(QStringLiteral("title")).toString(), QStringLiteral("Dolomites"));
    const QJsonArray listed
        = QJsonDocument::fromJson(get(QStringLiteral("/api/gallery/%1/photos?limit=2").arg(entry->id)).body).object().value(QStringLiteral("photos")).toArray();
    ASSERT_EQ(listed.size(), 2) << "pages hold the limit";
    EXPECT_EQ(listed[0].toObject().value(QStringLiteral("id")).toString(), entry->photoRecordNames[0]);
    EXPECT_EQ(listed[1].toObject().value(QStringLiteral("filename")).toString(), QStringLiteral("photo-1.jpg"));
    // The JSON gives a path on the gateway that get() can take as it is; its last segment is the
    // content hash.
    const QString thumb = listed[0].toObject().value(QStringLiteral("thumb")).toString();
    const HttpAnswer bytes = get(thumb);
    EXPECT_EQ(bytes.status, 200);
    // FF D8 FF is how a JPEG file begins, so this shows that picture bytes arrived and not an
    // error page sent with status 200.
    EXPECT_TRUE(bytes.body.startsWith("\xFF\xD8\xFF"));
    // Keeps the path up to and including its last slash and puts another 64-digit name behind it:
    // a well-formed address in the right gallery that matches no asset.
    EXPECT_EQ(get(thumb.left(thumb.lastIndexOf(QLatin1Char('/')) + 1) + QString(64, QLatin1Char('0'))).status, 404)
        << "an asset is served only under its own hash";

    // Nothing lists galleries.
    for (const char *listing : { "/api/gallery/", "/api/gallery", "/api/galleries", "/asset/" })
        EXPECT_EQ(get(QString::fromLatin1(listing)).status, 404) << listing;

    // Another user cannot change or delete what Alice published.
    CloudRecord taken(QStringLiteral("Gallery"), CloudRecordID { entry->id, CloudRecordZoneID::defaultZone() });
    taken.setValue(QStringLiteral("title"), CloudValue::string(QStringLiteral("Mine")));
    const auto changed = bob->publicCloudDatabase().modifyRecords({ taken }, {}, CloudSavePolicy::AllKeys, true);
    // Two levels are checked: the request as a whole goes through, and the refusal stands in the
    // result of the single record. A failed request would mean something other than a missing
    // permission.
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->saveResults[0].result.error().code, CloudErrorCode::PermissionFailure);
    const auto deleted = bob->publicCloudDatabase().modifyRecords(
        {}, { CloudRecordID { entry->photoRecordNames[0], CloudRecordZoneID::defaultZone() } }, CloudSavePolicy::AllKeys, true);
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->deleteResults[0].result.error().code, CloudErrorCode::PermissionFailure);

    // The browser shows the title and three loaded photos.
    const QString dom = pageInChromium(QStringLiteral("/gallery/?g=%1&env=development").arg(entry->id));
    // The link itself carries no env parameter; the page opened here with one, under /gallery/,
    // must still show the gallery. Later calls use the shorter /?g= address.
    EXPECT_TRUE(dom.contains(QStringLiteral("<h1 id=\"title\">Dolomites</h1>"))) << dom.toStdString();
    EXPECT_EQ(dom.count(QStringLiteral("data-loaded=\"true\"")), 3) << dom.toStdString();

    ASSERT_TRUE(test::unpublishAndWait(*service, *entry));
    EXPECT_EQ(get(QStringLiteral("/api/gallery/") + entry->id).status, 404);
    // The same address answered 200 above, so the 404 shows that withdrawing removes the files too
    // and not just the gallery's record.
    EXPECT_EQ(get(thumb).status, 404);
    EXPECT_TRUE(pageInChromium(QStringLiteral("/?g=") + entry->id).contains(QStringLiteral("This gallery no longer exists")));
    // contains() on a string list compares whole lines, so the photo count and the kind are
    // checked as well. Rewording this message in the service means changing it here.
    EXPECT_TRUE(logLines().contains(QStringLiteral("🗑️ UNPUBLISH: galleria %1 ritirata (3 foto, publicWeb)").arg(entry->id)));
}

// Anyone may save a public record that points at a gallery, and a record's bytes may be anything:
// a gallery shows only what its creator put in it, and a record that cannot be read leaves the
// rest of the gallery standing.
TEST_P(GalleryWeb, AGalleryShowsOnlyItsCreatorsPhotosAndSurvivesADamagedOne)
{
    const auto entry = test::publishAndWait(*service, QStringLiteral("Alice's"), photos(2));
    ASSERT_TRUE(entry) << entry.error().localizedDescription().toStdString();
    const CloudRecordID galleryID { entry->id, CloudRecordZoneID::defaultZone() };

    // Bob points a photo of his own at Alice's gallery, first in its order.
    CloudRecord planted(QStringLiteral("Photo"), CloudRecordID { QStringLiteral("BOBS-PHOTO"), CloudRecordZoneID::defaultZone() });
    planted.setValue(QStringLiteral("gallery"), CloudValue::reference(CloudReference { galleryID, CloudReference::Action::None }));
    planted.setValue(QStringLiteral("sortOrder"), CloudValue::integer(-1));
    planted.setValue(QStringLiteral("filename"), CloudValue::string(QStringLiteral("bob.jpg")));
    bob->publicCloudDatabase().modifyRecords({ planted }, {}, CloudSavePolicy::AllKeys, true); // refused or not
    if (GetParam().server) {
        // Rows the library's own rules would refuse, as an older server let them in: a stranger's
        // photo and one of Alice's whose fields are no JSON (their references described as the
        // server's upgrade describes them).
        auto admin = PostgresTestServer::shared()->admin(m_database);
        ASSERT_TRUE(admin);
        const auto copy = [&](const char *name, const char *fields, const char *author) {
            // In replica mode Postgres skips ordinary triggers, including those behind foreign
            // keys, so the row below gets in unchecked. The setting lasts for the whole session,
            // which is why it is put back before the next statement.
            ASSERT_TRUE(admin->script("SET session_replication_role = replica"));
            // Copies an existing photo's row under a new name. `fields` and `author` are pieces of
            // SQL, either a column name that keeps the original value or a quoted literal that
            // replaces it; only the source photo's name is bound, as $1. If that photo did not
            // exist, the SELECT would insert nothing and report no error.
            const QByteArray sql = QByteArray("INSERT INTO fq.records (owner, zone, name, type, fields, created_by, modified_by) "
                                              "SELECT '_', '_defaultZone', '")
                + name + "', 'Photo', " + fields + ", " + author + ", " + author
                + " FROM fq.records WHERE owner = '_' AND zone = '_defaultZone' AND name = $1";
            ASSERT_TRUE(admin->exec(sql.constData(), { entry->photoRecordNames[0] }));
            ASSERT_TRUE(admin->script("SET session_replication_role = DEFAULT"));
            ASSERT_TRUE(admin->exec("INSERT INTO fq.public_references (name, key, target, delete_self) VALUES ($1, 'gallery', $2, true)",
                { QString::fromLatin1(name), entry->id }));
        };
        // Each row breaks one rule only. This one has readable fields but a foreign creator; the
        // next has the right creator but fields that cannot be parsed. If either appears in the
        // list, it is clear which check let it through.
        copy("MALLORYS-PHOTO", "fields", "'mallory'");
        copy("DAMAGED-PHOTO", "'not json'::bytea", "created_by");
    }

    const HttpAnswer answer = get(QStringLiteral("/api/gallery/%1/photos").arg(entry->id));
    ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
    QStringList listed;
    for (const QJsonValue &photo : QJsonDocument::fromJson(answer.body).object().value(QStringLiteral("photos")).toArray())
        listed << photo.toObject().value(QStringLiteral("id")).toString();
    // Compares the whole list, so it checks the order and also that none of the planted records is
    // there.
    EXPECT_EQ(listed, entry->photoRecordNames);
    // Exactly one line is expected: the unreadable photo is reported, the stranger's is dropped
    // silently. The log is read before the browser opens the page, since its requests could add
    // the same line again.
    if (GetParam().server)
        EXPECT_EQ(gatewayLogLines(), QStringList { QStringLiteral("gallery %1: photo DAMAGED-PHOTO cannot be read and is left out").arg(entry->id) });
    const QString dom = pageInChromium(QStringLiteral("/?g=") + entry->id);
    EXPECT_EQ(dom.count(QStringLiteral("data-loaded=\"true\"")), 2) << dom.toStdString();
}

TEST_P(GalleryWeb, TitlesAndNamesReachThePageAsText)
{
    // A title that would run a script if the page inserted it as markup.
    const auto entry = test::publishAndWait(*service, QStringLiteral("<img src=x onerror=alert(1)>"), photos(1));
    ASSERT_TRUE(entry) << entry.error().localizedDescription().toStdString();
    const QString dom = pageInChromium(QStringLiteral("/?g=") + entry->id);
    // A DOM dump writes a < inside text as &lt;, so this form proves that the title ended up as
    // text. Had it been parsed as an element, the dump would put quotes round the attribute,
    // src="x", which is the form the next check rules out.
    EXPECT_TRUE(dom.contains(QStringLiteral("&lt;img src=x onerror=alert(1)&gt;"))) << dom.toStdString();
    EXPECT_FALSE(dom.contains(QStringLiteral("<img src=\"x\"")));
    EXPECT_EQ(dom.count(QStringLiteral("data-loaded=\"true\"")), 1);
}

TEST_P(GalleryWeb, AssetsAreKeptByBrowsersForGoodWhileTheGalleryIsAlwaysAskedAgain)
{
    const auto entry = test::publishAndWait(*service, QStringLiteral("Kept"), photos(3));
    ASSERT_TRUE(entry) << entry.error().localizedDescription().toStdString();
    for (const QString &path : { QStringLiteral("/api/gallery/") + entry->id, QStringLiteral("/api/gallery/%1/photos").arg(entry->id) }) {
        const HttpAnswer json = get(path);
        EXPECT_EQ(json.status, 200) << path.toStdString();
        // The gallery and its list can change or vanish at the same address, so they must not be
        // stored, and without a tag there is nothing for a browser to confirm instead of reading
        // them again.
        EXPECT_EQ(json.cacheControl, "no-store") << path.toStdString();
        EXPECT_TRUE(json.etag.isEmpty()) << path.toStdString();
    }

    const QString thumb = photosPage(entry->id, {}, 1).value(QStringLiteral("photos")).toArray()[0].toObject().value(QStringLiteral("thumb")).toString();
    // The expected tag is the address's last segment, the content hash, in the double quotes HTTP
    // requires: an address ending in /abc gives "abc" with its quotes.
    const QByteArray tag = '"' + thumb.section(QLatin1Char('/'), -1).toLatin1() + '"';
    const HttpAnswer fresh = get(thumb);
    ASSERT_EQ(fresh.status, 200);
    EXPECT_EQ(fresh.cacheControl, keptForGood);
    EXPECT_EQ(fresh.etag, tag);
    EXPECT_EQ(fresh.csp, "default-src 'self'");

    // A browser asking again with the tag it holds gets no bytes; any other tag gets them.
    const struct {
        QByteArray ifNoneMatch;
        int status;
    } revalidations[] = { { tag, 304 }, { "W/" + tag, 304 }, { "\"other\", " + tag, 304 }, { "*", 304 }, { "\"other\"", 200 } };
    // The cases are the tag itself, its weak form with W/, a list that contains it, the star that
    // matches whatever exists, and a foreign tag. Only the last gets status 200 and the bytes,
    // while the tag is sent back in all five.
    for (const auto &revalidation : revalidations) {
        const HttpAnswer answer = get(thumb, revalidation.ifNoneMatch);
        EXPECT_EQ(answer.status, revalidation.status) << revalidation.ifNoneMatch.toStdString();
        EXPECT_EQ(answer.body.isEmpty(), revalidation.status == 304) << revalidation.ifNoneMatch.toStdString();
        EXPECT_EQ(answer.etag, tag) << revalidation.ifNoneMatch.toStdString();
        EXPECT_EQ(answer.nosniff, "nosniff") << revalidation.ifNoneMatch.toStdString();
    }
    // The request carries a tag that is valid for another asset. The gateway must look for the
    // asset before it compares tags, or it would confirm with 304 something that does not exist.
    EXPECT_EQ(get(thumb.left(thumb.lastIndexOf(QLatin1Char('/')) + 1) + QString(64, QLatin1Char('0')), tag).status, 404)
        << "a tag opens nothing under another hash";

    // Withdrawn, the gallery and its assets are gone at once, to a browser holding them too.
    ASSERT_TRUE(test::unpublishAndWait(*service, *entry));
    EXPECT_EQ(get(QStringLiteral("/api/gallery/") + entry->id).status, 404);
    EXPECT_EQ(get(QStringLiteral("/api/gallery/%1/photos").arg(entry->id)).status, 404);
    const HttpAnswer gone = get(thumb, tag);
    EXPECT_EQ(gone.status, 404);
    // The 404 must not carry the year-long caching header of the asset, or browsers could hold on
    // to the refusal as firmly as to a picture.
    EXPECT_TRUE(gone.cacheControl.isEmpty());
}

TEST_P(GalleryWeb, PagesOfPhotosFollowTheSortOrderAcrossPages)
{
    const int count = 405; // more than the page asks for at once
    const QString galleryID = writeLargeGallery(count);
    ASSERT_FALSE(galleryID.isEmpty());
    const auto nameAt = [](int i) { return QStringLiteral("large-%1").arg(i); };

    // These sizes end on uneven last pages: 405 photos at 37 a page are ten full pages and one of
    // 35, at 100 four full pages and one of 5. 1000 asks for more than there are, and the
    // gateway's own maximum applies on top.
    for (const int limit : { 37, 100, 400, 1000 }) {
        QStringList ids;
        // An empty string rather than null, so that the loop starts and photosPage() leaves the
        // parameter out. The last page answers with null, which is no string and ends the loop.
        QJsonValue next = QString();
        int pages = 0;
        // The page limit stops a cursor that never ends. Even at one photo a page, 405 photos need
        // no more than the 406 rounds allowed.
        while (next.isString() && pages++ < count + 1) {
            const QJsonObject page = photosPage(galleryID, next.toString(), limit);
            const QJsonArray listed = page.value(QStringLiteral("photos")).toArray();
            // Runs before this page's names are added, so `count - ids.size()` is what is still to
            // come: after 370 photos at limit 37 the page must hold 35.
            EXPECT_EQ(listed.size(), std::min({ limit, GalleryGateway::largestPageSize, count - int(ids.size()) })) << limit;
            for (const QJsonValue &photo : listed)
                ids << photo.toObject().value(QStringLiteral("id")).toString();
            next = page.value(QStringLiteral("next"));
        }
        ASSERT_EQ(ids.size(), count) << limit;
        EXPECT_EQ(ids.first(), nameAt(0)) << limit;
        EXPECT_EQ(ids[count / 2], nameAt(count / 2)) << limit;
        EXPECT_EQ(ids.last(), nameAt(count - 1)) << limit;
        // A set drops repeats. Together with the count above, this shows that no photo was
        // repeated or skipped where two pages meet.
        EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()).size(), count) << "no photo twice, limit " << limit;
    }
    // Builds the cursor by hand as sort order, dot, record name: "404.large-404" is the position
    // of the last photo. Nothing follows it, so the page is empty and offers no next one, which is
    // a valid answer and not an error.
    const QJsonObject beyond = photosPage(galleryID, QStringLiteral("%1.%2").arg(count - 1).arg(nameAt(count - 1)), 5);
    EXPECT_TRUE(beyond.value(QStringLiteral("photos")).toArray().isEmpty());
    EXPECT_TRUE(beyond.value(QStringLiteral("next")).isNull());
    EXPECT_EQ(get(QStringLiteral("/api/gallery/%1/photos?after=nonsense").arg(galleryID)).status, 400);

    // The page reads every page and lays the photos out in their order.
    const QString dom = pageInChromium(QStringLiteral("/?g=") + galleryID);
    // Takes the photo names from the page in document order. It relies on data-id following
    // directly after the class attribute, so changing the figure's markup in the page means
    // changing this pattern.
    static const QRegularExpression figureID(QStringLiteral("<figure class=\"photo\" data-id=\"([^\"]+)\""));
    QStringList shown;
    for (auto match = figureID.globalMatch(dom); match.hasNext();)
        shown << match.next().captured(1);
    // Must stop the test when the sizes differ, because the loop below indexes `shown` up to
    // `count`. Only the first 2000 characters of the page are printed on failure.
    ASSERT_EQ(shown.size(), count) << dom.left(2000).toStdString();
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(shown[i], nameAt(i)) << i;
}

TEST_P(GalleryWeb, ADevelopedPhotoIsRefreshedInPlaceUnderANewAddress)
{
    const QStringList sources = photos(2);
    const auto entry = test::publishAndWait(*service, QStringLiteral("Refreshed"), sources);
    ASSERT_TRUE(entry) << entry.error().localizedDescription().toStdString();
    // The service finds the galleries to refresh through this list. Left empty, the update below
    // would have nothing to look through.
    published = { *entry };
    // Asks the gateway anew on each call, so the same lambda gives the address before and after
    // the refresh. It returns an empty string when the list is too short.
    const auto thumbOf = [this, &entry](int index) {
        const QJsonArray listed = QJsonDocument::fromJson(get(QStringLiteral("/api/gallery/%1/photos").arg(entry->id)).body)
                                      .object()
                                      .value(QStringLiteral("photos"))
                                      .toArray();
        return listed.size() > index ? listed[index].toObject().value(QStringLiteral("thumb")).toString() : QString();
    };
    const QString before = thumbOf(0);
    // The bytes must be fetched now, since the old address stops answering once the photo is
    // replaced.
    const QByteArray bytesBefore = get(before).body;
    const QString untouched = thumbOf(1);

    test::writeTestPhoto(m_dir.path(), QStringLiteral("photo-0.jpg"), QSize(1200, 800), Qt::magenta); // developed again
    QList<PublishPhase::Kind> phases;
    const auto refreshed = test::awaitCompletion<Expected<int, PublishError>>([&](auto done) {
        service->updatePublishedPhoto(sources[0], [&phases](const PublishPhase &phase) { phases << phase.kind; }, done);
    });
    // The outer value tells whether the completion arrived at all, the inner one whether it
    // brought a result or an error. Both must hold before `**refreshed` may read the number.
    ASSERT_TRUE(refreshed && *refreshed);
    EXPECT_EQ(**refreshed, 1);
    // Requires these three phases in this order with none repeated. The extra parentheses keep the
    // macro from splitting its arguments at the commas inside the braces.
    EXPECT_EQ(phases, (QList { PublishPhase::Kind::exporting, PublishPhase::Kind::uploading, PublishPhase::Kind::done }));
    const QString after = thumbOf(0);
    EXPECT_NE(after, before) << "a replaced picture has a new address";
    const HttpAnswer replaced = get(after);
    EXPECT_EQ(replaced.status, 200);
    EXPECT_NE(replaced.body, bytesBefore);
    EXPECT_EQ(replaced.cacheControl, keptForGood);
    const QByteArray tagBefore = '"' + before.section(QLatin1Char('/'), -1).toLatin1() + '"';
    EXPECT_NE(replaced.etag, tagBefore);
    EXPECT_EQ(get(before).status, 404) << "the old address is gone";
    EXPECT_EQ(get(before, tagBefore).status, 404) << "and is not confirmed to a browser holding it";
    EXPECT_EQ(thumbOf(1), untouched);
    const auto gallery = alice->publicCloudDatabase().fetchRecord(CloudRecordID { entry->id, CloudRecordZoneID::defaultZone() });
    ASSERT_TRUE(gallery);
    // Still 2: the new picture replaced the old one and was not added as a third photo.
    EXPECT_EQ(gallery->value(QStringLiteral("photoCount"))->toInt64(), 2);

    // A photo in no gallery, or a gallery gone from the cloud, refreshes nothing.
    const auto none = test::awaitCompletion<Expected<int, PublishError>>(
        [&](auto done) { service->updatePublishedPhoto(m_dir.filePath(QStringLiteral("elsewhere.jpg")), {}, done); });
    ASSERT_TRUE(none && *none);
    EXPECT_EQ(**none, 0);
    ASSERT_TRUE(test::unpublishAndWait(*service, *entry));
    const auto gone = test::awaitCompletion<Expected<int, PublishError>>(
        [&](auto done) { service->updatePublishedPhoto(sources[0], {}, done); });
    // `published` still lists the gallery that was just withdrawn, so this goes further than the
    // unknown photo above: the entry is found, its gallery is missing from the cloud, and the
    // service logs that it skips it and reports success with 0.
    ASSERT_TRUE(gone && *gone);
    EXPECT_EQ(**gone, 0);
    EXPECT_FALSE(logLines().filter(QStringLiteral("non e' piu' online, salto")).isEmpty());
}

TEST_P(GalleryWeb, AGallerySharedWithAnInvitedPersonOpensForThemAlone)
{
    const auto entry = test::publishAndWait(*service, QStringLiteral("For Bob"), photos(3), PublishSizeOption::web, {},
        PublishDestination::iCloudShare, PublishLinkAccess::invitedOnly);
    ASSERT_TRUE(entry) << entry.error().localizedDescription().toStdString();
    EXPECT_EQ(entry->kind, PublishedGalleryKind::iCloudShare);
    EXPECT_EQ(entry->zoneName, QStringLiteral("TWGallery-") + entry->id);
    EXPECT_EQ(entry->photoRecordNames.size(), 3);
    EXPECT_EQ(get(QStringLiteral("/api/gallery/") + entry->id).status, 404) << "a shared gallery is not on the web";

    // Nobody but the invited may open it.
    EXPECT_EQ(bob->fetchShareMetadata(entry->link).error().code, CloudErrorCode::PermissionFailure);
    const auto unknown = test::awaitCompletion<Expected<QString, PublishError>>(
        [&](auto done) { service->invite(QStringLiteral("  nobody@example.org\n"), *entry, done); });
    ASSERT_TRUE(unknown && !*unknown);
    EXPECT_EQ(unknown->error().underlyingDescription, PublishServiceError::unknownParticipant(QStringLiteral("nobody@example.org")));
    const auto invited = test::awaitCompletion<Expected<QString, PublishError>>(
        [&](auto done) { service->invite(QStringLiteral(" bob@example.org\n"), *entry, done); });
    ASSERT_TRUE(invited && *invited) << (invited && !*invited ? invited->error().localizedDescription().toStdString() : "");

    // Bob accepts the link and reads the gallery in its order; he cannot change it.
    const auto metadata = bob->fetchShareMetadata(entry->link);
    ASSERT_TRUE(metadata) << metadata.error().localizedDescription().toStdString();
    SharedGalleryService::Environment received;
    received.container = [this] { return bob.get(); };
    received.log = [](const QString &) {};
    received.downloadFolder = m_dir.filePath(QStringLiteral("bob-downloads"));
    SharedGalleryService bobs(received);
    // Accepting comes first because it yields the zone and the scope that fetchGallery() needs;
    // for an invited person that is the shared database.
    const auto opened = bobs.acceptShare(*metadata);
    ASSERT_TRUE(opened) << opened.error().toStdString();
    EXPECT_EQ(opened->scope, CloudDatabase::Scope::Shared);
    const auto gallery = bobs.fetchGallery(opened->zoneID, opened->scope);
    ASSERT_TRUE(gallery) << gallery.error().toStdString();
    EXPECT_EQ(gallery->title, QStringLiteral("For Bob"));
    ASSERT_EQ(gallery->photos.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(gallery->photos[i].filename, QStringLiteral("photo-%1.jpg").arg(i));
        // The thumbnail is optional, so its presence is tested before its first two bytes, the
        // start of a JPEG.
        EXPECT_TRUE(gallery->photos[i].thumbnailData && gallery->photos[i].thumbnailData->startsWith("\xFF\xD8"));
    }
    const auto saved = bobs.downloadImage(gallery->photos[1], opened->scope);
    ASSERT_TRUE(saved) << saved.error().toStdString();
    // The saved name contains the photo's record name, so photos with equal file names from
    // different galleries do not overwrite each other in the download folder.
    EXPECT_EQ(QFileInfo(*saved).fileName(), QStringLiteral("TWShared-%1-photo-1.jpg").arg(gallery->photos[1].id.recordName));
    EXPECT_GT(QFileInfo(*saved).size(), 0);
    CloudRecord changed(QStringLiteral("Photo"), gallery->photos[0].id);
    changed.setValue(QStringLiteral("filename"), CloudValue::string(QStringLiteral("mine.jpg")));
    const auto written = bob->sharedCloudDatabase().modifyRecords({ changed }, {}, CloudSavePolicy::AllKeys, true);
    // The refusal may come for the whole request or for the single record; either counts, and only
    // a saved change fails.
    EXPECT_TRUE(!written || !written->saveResults[0].result) << "an invited person only views";

    // The owner opening her own link reads her private copy, accepting nothing.
    const auto own = alice->fetchShareMetadata(entry->link);
    ASSERT_TRUE(own);
    // Takes over Bob's log and download folder and replaces only the container, so the different
    // scope below comes from who opens the link.
    SharedGalleryService::Environment mine = received;
    mine.container = [this] { return alice.get(); };
    SharedGalleryService alices(mine);
    const auto ownOpened = alices.acceptShare(*own);
    ASSERT_TRUE(ownOpened);
    EXPECT_EQ(ownOpened->scope, CloudDatabase::Scope::Private);
    const auto ownGallery = alices.fetchGallery(ownOpened->zoneID, ownOpened->scope);
    ASSERT_TRUE(ownGallery) << ownGallery.error().toStdString();
    EXPECT_EQ(ownGallery->photos.size(), 3);

    // Anyone with the link may open it once access is opened up; withdrawing it ends Bob's copy.
    const auto opened_up = test::awaitCompletion<Expected<PublishedGalleryEntry, PublishError>>(
        [&](auto done) { service->setLinkAccess(PublishLinkAccess::anyoneWithLink, *entry, done); });
    ASSERT_TRUE(opened_up && *opened_up);
    EXPECT_EQ((*opened_up)->linkAccess, PublishLinkAccess::anyoneWithLink);
    // Carol is opened only now and was never invited, so reading the share depends on the link
    // being open to anyone. Bob could not show this, as he is a participant already.
    auto carol = open("_carol", "carol@example.org");
    ASSERT_TRUE(carol);
    EXPECT_TRUE(carol->fetchShareMetadata(entry->link));
    ASSERT_TRUE(test::unpublishAndWait(*service, *entry));
    // Uses the zone and scope Bob got when he accepted: what he was given earlier must stop
    // working once Alice withdraws the gallery.
    EXPECT_FALSE(bobs.fetchGallery(opened->zoneID, opened->scope));
}

TEST_P(GalleryWeb, AnOpenedGalleryLinkIsLookedUpAndAcceptedByTheProgram)
{
    const auto entry = test::publishAndWait(*service, QStringLiteral("Link"), photos(2), PublishSizeOption::web, {},
        PublishDestination::iCloudShare, PublishLinkAccess::anyoneWithLink);
    ASSERT_TRUE(entry) << entry.error().localizedDescription().toStdString();
    // The container source is shared by the whole process and not owned by this test, so it is
    // emptied first to get a known starting state.
    CloudShareLinks::setContainer({});
    EXPECT_FALSE(CloudShareLinks::fetchMetadata(entry->link)) << "no cloud library, no answer";
    CloudShareLinks::setContainer([this] { return bob.get(); });
    QUrl unknown = entry->link;
    // Changes only the path and keeps the rest of the link, so the lookup reaches the container
    // and fails because no share has that name.
    unknown.setPath(QStringLiteral("/") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    EXPECT_FALSE(CloudShareLinks::fetchMetadata(unknown));

    const auto metadata = CloudShareLinks::fetchMetadata(entry->link);
    // Cleared before the assertion below, which may leave the test early. Otherwise the lambda
    // would stay behind with a pointer to a fixture that no longer exists.
    CloudShareLinks::setContainer({});
    ASSERT_TRUE(metadata) << metadata.error().toStdString();
    EXPECT_EQ(metadata->zoneID.zoneName, *entry->zoneName);
    EXPECT_NE(metadata->participantRole, CloudShareParticipant::Role::Owner);
    SharedGalleryService bobs({ [this] { return bob.get(); }, [](const QString &) {}, m_dir.filePath(QStringLiteral("bob")) });
    const auto opened = bobs.acceptShare(*metadata);
    ASSERT_TRUE(opened) << opened.error().toStdString();
    const auto gallery = bobs.fetchGallery(opened->zoneID, opened->scope);
    ASSERT_TRUE(gallery) << gallery.error().toStdString();
    EXPECT_EQ(gallery->title, QStringLiteral("Link"));
    EXPECT_EQ(gallery->photos.size(), 2);
}

TEST_P(GalleryWeb, AnOldWebGalleryIsRepublishedAsAShareAndLeavesTheWeb)
{
    auto entry = test::publishAndWait(*service, QStringLiteral("Old one"), photos(3));
    ASSERT_TRUE(entry);
    entry->kind = PublishedGalleryKind::webLink; // as the program's first version published them
    QStringList statuses;
    const auto result = test::awaitCompletion<Expected<RepublishResult, PublishError>>([&](auto done) {
        service->republishAsShare(*entry, [&statuses](const QString &status) { statuses << status; }, done);
    });
    ASSERT_TRUE(result && *result) << (result && !*result ? result->error().localizedDescription().toStdString() : "");
    const RepublishResult &moved = **result;
    // Says that the old public copy is gone; the 404 from the gateway further down checks the same
    // from outside.
    EXPECT_FALSE(moved.legacyStillOnline);
    EXPECT_EQ(moved.entry.kind, PublishedGalleryKind::iCloudShare);
    EXPECT_EQ(moved.entry.photoCount, 3);
    // The entry keeps the date of the first publication, so moving a gallery does not make it look
    // new.
    EXPECT_EQ(moved.entry.createdAt, entry->createdAt);
    EXPECT_EQ(statuses.first(), QStringLiteral("Downloading 3 of 3…"));
    EXPECT_EQ(statuses.last(), QStringLiteral("Removing the old public copy…"));
    EXPECT_EQ(get(QStringLiteral("/api/gallery/") + entry->id).status, 404);
    // A service made for this one call, reading as the owner from her private database. Nothing is
    // downloaded, so the download folder may stay empty.
    const auto gallery = SharedGalleryService({ [this] { return alice.get(); }, [](const QString &) {}, {} })
                             .fetchGallery(CloudRecordZoneID { *moved.entry.zoneName }, CloudDatabase::Scope::Private);
    ASSERT_TRUE(gallery) << gallery.error().toStdString();
    ASSERT_EQ(gallery->photos.size(), 3);
    EXPECT_EQ(gallery->photos[2].filename, QStringLiteral("photo-2.jpg"));
    EXPECT_TRUE(QDir(QDir::tempPath()).entryList({ QStringLiteral("TWRepublish-*") }).isEmpty()) << "the work folder is gone";
}

const GalleryBackend embeddedGalleries { "Embedded", false };
const GalleryBackend serverGalleries { "Postgres", true };

// Runs each test once per backend and ends its name in /Embedded or /Postgres. Google Test accepts
// only letters, digits and underscores here and needs the names to be unique, which a further
// backend must respect.
INSTANTIATE_TEST_SUITE_P(Backends, GalleryWeb, ::testing::Values(embeddedGalleries, serverGalleries),
    [](const ::testing::TestParamInfo<GalleryBackend> &info) { return std::string(info.param.name); });

} // namespace
