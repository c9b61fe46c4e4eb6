// Desktop entries (the ".desktop" files that describe installed applications): finding one by its
// id, reading it, and turning its Exec line and a list of files into argument lists that are
// started directly, never through a shell.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace fq {

struct DesktopEntry
{
    QString id;       // "org.example.Editor.desktop"
    QString filePath; // the file it was read from
    QString name;
    QString exec;     // the Exec value with its string escapes resolved
    QString icon;
    bool noDisplay = false;

    // Reads a desktop entry's [Desktop Entry] group; nothing when it has no Exec, is hidden or is
    // not an application.
    static std::optional<DesktopEntry> parse(const QByteArray &text, const QString &id = {},
        const QString &filePath = {});
    static std::optional<DesktopEntry> load(const QString &filePath, const QString &id = {});

    // The folders searched for entries, most important first: $XDG_DATA_HOME/applications, then
    // each of $XDG_DATA_DIRS.
    static QStringList searchFolders();
    // Finds an entry by id ("org.example.Editor" or "org.example.Editor.desktop"; a dash may
    // stand for a subfolder as the id rules allow). An absolute path to a ".desktop" file is read
    // as it stands.
    static std::optional<DesktopEntry> find(const QString &id,
        const QStringList &folders = searchFolders());

    // The Exec line split into arguments with its quoting rules; nothing when the quoting is
    // broken.
    static std::optional<QStringList> splitExec(const QString &exec);
    // The commands (program first, then its arguments) that open `files` with this entry: the
    // files go in as separate arguments where the Exec line has %F or %U, once per file where it
    // has %f or %u, and after the arguments when it names no file code. Nothing when the Exec
    // line cannot be read.
    std::optional<QList<QStringList>> commandsFor(const QStringList &files) const;
};

} // namespace fq
