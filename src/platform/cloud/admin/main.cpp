// fenquill-cloud-admin: creates the library server's schema and its users. The connection text
// comes from -d (libpq's form) or, as with every PostgreSQL tool, from PGSERVICE and the PG*
// variables; the connected role must own the database and be able to create roles.
#include "platform/cloud/PostgresCloudSchema.h"
#include "platform/cloud/PostgresConnection.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QTextStream>

#include <cstdio>

using namespace fq;

namespace {

// Runs one command per process: the command line is checked first, then the password is read if
// asked for, the connection opened and the matching postgrescloud function called. A mistyped
// command or user name therefore ends the run before any connection is made. Errors found in
// main() go through fail(), which prints to standard error and supplies the exit status 1, leaving
// standard output to the status report.
int fail(const QString &message)
{
    std::fprintf(stderr, "fenquill-cloud-admin: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Administers a Fenquill library server (PostgreSQL).\n\n"
                                                    "Commands:\n"
                                                    "  init            create or upgrade the library schema\n"
                                                    "  adduser NAME    make NAME a library user (a login role)\n"
                                                    "  deluser NAME    remove the user and everything they own\n"
                                                    "  status          the schema version and counts"));
    parser.addHelpOption();
    const QCommandLineOption connection({ QStringLiteral("d"), QStringLiteral("dbname") },
        QStringLiteral("Connection text (postgresql://... or key=value); PGSERVICE/PG* otherwise."), QStringLiteral("text"));
    const QCommandLineOption email(QStringLiteral("email"), QStringLiteral("adduser: the address invitations find them by."),
        QStringLiteral("address"));
    const QCommandLineOption phone(QStringLiteral("phone"), QStringLiteral("adduser: the phone number invitations find them by."),
        QStringLiteral("number"));
    const QCommandLineOption passwordStdin(QStringLiteral("password-stdin"),
        QStringLiteral("adduser: read the user's password from the first line of standard input."));
    parser.addOptions({ connection, email, phone, passwordStdin });
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("init, adduser, deluser or status"));
    // Ends the process itself for --help or an unknown option, so the code below sees only options
    // that parsed.
    parser.process(app);

    const QStringList arguments = parser.positionalArguments();
    // With no arguments value(0) is an empty string, which matches no command and leads to the
    // usage message.
    const QString command = arguments.value(0);
    const bool needsName = command == u"adduser" || command == u"deluser";
    // The count includes the command: "adduser anna" has the 2 it needs, while "status anna" has 2
    // where 1 is expected and is refused.
    if ((command != u"init" && command != u"status" && !needsName) || arguments.size() != (needsName ? 2 : 1))
        return fail(QStringLiteral("usage: fenquill-cloud-admin [-d connection] init|adduser NAME|deluser NAME|status"));
    const QString name = arguments.value(1);
    if (needsName && !postgrescloud::isValidRoleName(name))
        return fail(QStringLiteral("a user name is a lower-case letter then up to 62 lower-case letters, digits or _"));

    QByteArray password;
    if (parser.isSet(passwordStdin)) {
        QFile input;
        if (!input.open(stdin, QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read standard input"));
        // Trimming drops the line ending, and also spaces at either end: " abc " followed by a
        // newline becomes "abc".
        password = input.readLine().trimmed();
    }

    auto db = PostgresConnection::open(parser.value(connection));
    if (!db)
        return fail(db.error().localizedDescription());
    // The status branch leaves this untouched, so a default-constructed result has to count as
    // success for that command to exit with 0.
    CloudResult<void> done;
    if (command == u"init") {
        done = postgrescloud::initialize(**db);
    } else if (command == u"adduser") {
        // Options left out arrive here as empty strings, and the password as an empty byte array.
        done = postgrescloud::addUser(**db, name, password, parser.value(email), parser.value(phone));
    } else if (command == u"deluser") {
        done = postgrescloud::deleteUser(**db, name);
    } else {
        const auto state = postgrescloud::status(**db);
        if (!state)
            return fail(state.error().localizedDescription());
        // The two versions are printed side by side but not compared: a difference does not change
        // the exit status. The casts make the counts match %lld.
        std::printf("schema version %d (this program: %d)\nusers %lld\nzones %lld\nrecords %lld\n", state->version,
            postgrescloud::schemaVersion, static_cast<long long>(state->users), static_cast<long long>(state->zones),
            static_cast<long long>(state->records));
    }
    if (!done)
        return fail(done.error().localizedDescription());
    return 0;
}
