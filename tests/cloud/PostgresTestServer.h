// A throwaway PostgreSQL 15 cluster for the tests: a copy of one empty cluster made by initdb (once
// for the machine's server binaries, kept in the temporary folder) and pg_ctl in a private folder,
// listening on a Unix socket there and on no TCP port, run by an unprivileged account when the
// tests run as root, stopped when the test program ends. Each test gets a database of its own
// with the library schema. The benchmarks start one too.
#pragma once

#include <QtCore/QString>

#include <memory>

namespace fq {

class PostgresConnection;

namespace testing_support {

class PostgresTestServer
{
public:
    // The running server, started on first use; nullptr when it cannot start. Under CI (the
    // variable CI set) that is a test failure, never a skip.
    static PostgresTestServer *shared();
    // Stops the shared server (at the end of the test program).
    static void stopShared();
    // A server of the caller's own; `durable` keeps fsync on, as a real server has it (the
    // shared one turns it off for speed). nullptr when it cannot start.
    static std::unique_ptr<PostgresTestServer> start(bool durable);

    // The cluster's private folder (data, socket and log below it).
    QString folder() const { return m_folder; }
    // libpq connection text for the database as the role (a trusted local login).
    QString connectionText(const QString &database, const QString &role) const;
    // A new database with the library schema; empty on failure.
    QString createDatabase();
    // A connection as the cluster's superuser.
    std::unique_ptr<PostgresConnection> admin(const QString &database) const;
    // Creates the library user in the database (role name `name`) with the contact address.
    bool addUser(const QString &database, const QString &name, const QString &email = {}, const QString &phone = {});
    // Stops the server as an operator would (open connections are ended), and starts it again on
    // the same data and socket: a server that restarts under its clients.
    bool stopServer();
    bool startServer();

    ~PostgresTestServer();

private:
    PostgresTestServer() = default;
    bool start();
    // The library schema in the database, as the server's own start-up makes it.
    bool initializeLibrary(const QString &database) const;

    QString m_folder;
    QString m_socket;
    QString m_data;
    QString m_runAs; // the account the server runs as; empty when not root
    QString m_options; // the server's settings, given at every start
    bool m_durable = false;
    int m_databases = 0;
    bool m_hasTemplate = false; // "library_template" holds the schema
};

// Skips the calling test when no server runs, or fails it under CI and scripts/test.
#define FQ_REQUIRE_POSTGRES()                                                                                                 \
    do {                                                                                                                      \
        if (!::fq::testing_support::PostgresTestServer::shared()) {                                                          \
            if (qEnvironmentVariableIsSet("CI") || qEnvironmentVariableIsSet("FQ_REQUIRE_POSTGRES"))                         \
                FAIL() << "the PostgreSQL test server did not start";                                                        \
            GTEST_SKIP() << "no PostgreSQL 15 server could be started here";                                                 \
        }                                                                                                                     \
    } while (false)

} // namespace testing_support
} // namespace fq
