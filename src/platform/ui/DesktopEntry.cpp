// Desktop entries; see DesktopEntry.h.
#include "platform/ui/DesktopEntry.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QUrl>

namespace fq {

namespace {

// The string escapes of a desktop entry value (\s \n \t \r \\).
QString unescapeValue(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // A backslash at the very end has nothing to escape and is kept.
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out.append(c);
            continue;
        }
        const QChar next = value[++i];
        switch (next.unicode()) {
        case 's': out.append(QLatin1Char(' ')); break;
        case 'n': out.append(QLatin1Char('\n')); break;
        case 't': out.append(QLatin1Char('\t')); break;
        case 'r': out.append(QLatin1Char('\r')); break;
        case '\\': out.append(QLatin1Char('\\')); break;
        default:
            // An unknown escape keeps both characters, so \" and \$ in an Exec value reach
            // splitExec() intact, which resolves them inside quotes.
            out.append(QLatin1Char('\\'));
            out.append(next);
        }
    }
    return out;
}

bool isTrue(const QString &value)
{
    // Only the exact lower-case word counts; "True" and "1" are false.
    return value.trimmed() == QLatin1String("true");
}

} // namespace

// Walks the lines once, keeping the known keys of the main group. When a key repeats, the last
// value wins, and a localized key such as "Name[de]" matches none of the names and is skipped.
std::optional<DesktopEntry> DesktopEntry::parse(const QByteArray &text, const QString &id,
    const QString &filePath)
{
    DesktopEntry entry;
    entry.id = id;
    entry.filePath = filePath;
    bool inMainGroup = false;
    QString type;
    bool hidden = false;
    for (const QByteArray &rawLine : text.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Each header switches the state, so keys of later groups, such as an action's own
            // Exec, do not overwrite the main ones.
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Drops lines without "=" and lines with an empty key.
        if (equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        // This is the first of two unescaping passes over Exec. Four backslashes inside quotes
        // become two here and one in splitExec().
        const QString value = unescapeValue(line.mid(equals + 1).trimmed());
        if (key == QLatin1String("Name"))
            entry.name = value;
        else if (key == QLatin1String("Exec"))
            entry.exec = value;
        else if (key == QLatin1String("Icon"))
            entry.icon = value;
        else if (key == QLatin1String("Type"))
            type = value;
        else if (key == QLatin1String("NoDisplay"))
            entry.noDisplay = isTrue(value);
        else if (key == QLatin1String("Hidden"))
            hidden = isTrue(value);
    }
    // A missing Type is accepted, but any other type than Application is refused. NoDisplay does
    // not refuse the entry; it is only recorded for the caller.
    if (entry.exec.isEmpty() || hidden || (!type.isEmpty() && type != QLatin1String("Application")))
        return std::nullopt;
    return entry;
}

std::optional<DesktopEntry> DesktopEntry::load(const QString &filePath, const QString &id)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Entries are a few kilobytes; a bound keeps a stray huge file from being read whole.
    constexpr qint64 maximumSize = 1 << 20;
    return parse(file.read(maximumSize), id.isEmpty() ? QFileInfo(filePath).fileName() : id,
        filePath);
}

QStringList DesktopEntry::searchFolders()
{
    // The order is the precedence find() follows: the user's own folder comes before the system
    // ones.
    QStringList folders;
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty())
        dataHome = QDir::homePath() + QLatin1String("/.local/share");
    folders.append(dataHome + QLatin1String("/applications"));
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    // Skipping empty parts matters: one in "/a::/b" would otherwise add "/applications" at the
    // file system's root.
    for (const QString &dir : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders.append(dir + QLatin1String("/applications"));
    return folders;
}

std::optional<DesktopEntry> DesktopEntry::find(const QString &id, const QStringList &folders)
{
    // An absolute path bypasses the search folders and the checks below, but must still end in
    // ".desktop".
    if (QDir::isAbsolutePath(id))
        return id.endsWith(QLatin1String(".desktop")) ? load(id) : std::nullopt;
    QString fileName = id;
    if (!fileName.endsWith(QLatin1String(".desktop")))
        fileName += QLatin1String(".desktop");
    // An id never names a path; refusing separators keeps it inside the search folders.
    if (fileName.contains(QLatin1Char('/')) || fileName.startsWith(QLatin1Char('.')))
        return std::nullopt;
    // The flat name is tried first, then one variant per dash: "a-b-c.desktop" adds
    // "a/b-c.desktop" and "a-b/c.desktop". A dash at position 0 adds none.
    QStringList candidates{fileName};
    // "vendor-app.desktop" may live at "vendor/app.desktop".
    for (qsizetype dash = fileName.indexOf(QLatin1Char('-')); dash > 0;
         dash = fileName.indexOf(QLatin1Char('-'), dash + 1)) {
        QString nested = fileName;
        nested[dash] = QLatin1Char('/');
        candidates.append(nested);
    }
    // Folders form the outer loop, so any spelling in an earlier folder beats the flat name in a
    // later one. The entry found keeps the flat name as its id.
    for (const QString &folder : folders) {
        for (const QString &candidate : candidates) {
            const QString path = folder + QLatin1Char('/') + candidate;
            if (!QFileInfo::exists(path))
                continue;
            // The first file found decides, even when it hides the entry.
            return load(path, fileName);
        }
    }
    return std::nullopt;
}

// Splits at blanks outside double quotes. Quotes join what touches them, so a"b c"d is the single
// argument "ab cd". A returned list is never empty.
std::optional<QStringList> DesktopEntry::splitExec(const QString &exec)
{
    QStringList arguments;
    QString current;
    // Kept apart from `current` being empty, so that "" in quotes still yields an empty argument.
    bool inArgument = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                quoted = false;
            } else if (c == QLatin1Char('\\') && i + 1 < exec.size()
                && QStringLiteral("\"`$\\").contains(exec[i + 1])) {
                current.append(exec[++i]);
            } else {
                current.append(c);
            }
            continue;
        }
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (inArgument)
                arguments.append(current);
            current.clear();
            inArgument = false;
            continue;
        }
        inArgument = true;
        if (c == QLatin1Char('"'))
            quoted = true;
        else
            current.append(c);
    }
    // An unclosed quote makes the whole line invalid rather than running to its end.
    if (quoted)
        return std::nullopt;
    if (inArgument)
        arguments.append(current);
    if (arguments.isEmpty())
        return std::nullopt;
    return arguments;
}

// Splits Exec before filling in the codes, so blanks, quotes or percent signs in a file name are
// never interpreted. The result is one argument list per process to start.
std::optional<QList<QStringList>> DesktopEntry::commandsFor(const QStringList &files) const
{
    const std::optional<QStringList> split = splitExec(exec);
    if (!split)
        return std::nullopt;
    const auto asUrl = [](const QString &file) {
        return QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
    };

    // %f and %u count anywhere in an argument, as in "--open=%f", while %F and %U count only as a
    // whole argument because they can expand to several.
    bool takesOneFile = false;
    bool takesFiles = false;
    for (const QString &argument : *split) {
        if (argument.contains(QLatin1String("%f")) || argument.contains(QLatin1String("%u")))
            takesOneFile = true;
        if (argument == QLatin1String("%F") || argument == QLatin1String("%U"))
            takesFiles = true;
    }

    // Expands the arguments for one invocation; `single` is the file of a %f/%u run.
    const auto expand = [&](const QString *single) {
        QStringList out;
        for (const QString &argument : *split) {
            if (argument == QLatin1String("%F")) {
                out.append(files);
                continue;
            }
            if (argument == QLatin1String("%U")) {
                for (const QString &file : files)
                    out.append(asUrl(file));
                continue;
            }
            if (argument == QLatin1String("%i")) {
                // Yields two arguments, or none when the entry has no icon.
                if (!icon.isEmpty())
                    out << QStringLiteral("--icon") << icon;
                continue;
            }
            QString expanded;
            bool dropped = false;
            for (qsizetype i = 0; i < argument.size(); ++i) {
                // A lone percent sign at the end of an argument is kept as it is.
                if (argument[i] != QLatin1Char('%') || i + 1 == argument.size()) {
                    expanded.append(argument[i]);
                    continue;
                }
                const QChar code = argument[++i];
                switch (code.unicode()) {
                case '%': expanded.append(QLatin1Char('%')); break;
                case 'f':
                    if (single)
                        expanded.append(*single);
                    else
                        dropped = true;
                    break;
                case 'u':
                    if (single)
                        expanded.append(asUrl(*single));
                    else
                        dropped = true;
                    break;
                case 'c': expanded.append(name); break;
                case 'k': expanded.append(filePath); break;
                default: break; // deprecated and unknown codes expand to nothing
                }
            }
            // An argument that was only a file code with no file to put in goes away.
            if (!(dropped && expanded.isEmpty()))
                out.append(expanded);
        }
        return out;
    };

    QList<QStringList> commands;
    // With files a and b, "view %f" gives two commands, "view a" and "view b", while "view %F"
    // gives the one command "view a b". If both kinds occur, the list form wins and %f gets no
    // file. Without files there is still one command.
    if (takesOneFile && !takesFiles && !files.isEmpty()) {
        for (const QString &file : files)
            commands.append(expand(&file));
    } else {
        QStringList command = expand(nullptr);
        // An Exec line without any file code gets the files at its end, as plain paths.
        if (!takesOneFile && !takesFiles)
            command.append(files);
        commands.append(command);
    }
    // The first argument is the program. It can turn out empty or vanish in expansion, for example
    // when the line is only "%i" and there is no icon; then no command is returned.
    for (const QStringList &command : commands) {
        if (command.isEmpty() || command.first().isEmpty())
            return std::nullopt;
    }
    return commands;
}

} // namespace fq
