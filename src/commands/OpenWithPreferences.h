// Which application opens or edits a file: the user's choice per file family, stored in the
// defaults, with built-in defaults where nothing is stored. Applications are desktop entries; a
// "bundle identifier" is a desktop entry's id and an application's path is its desktop file.
#pragma once

#include "platform/hooks/HookSlots.h"

#include <QtCore/QHash>
#include <QtGui/QIcon>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

class QIcon;

namespace fq {

enum class OpenWithFamily { images, raw, vector, pdf, indesign, layered };

namespace openwith {
const QList<OpenWithFamily> &allFamilies();
OpenWithFamily familyOf(const QString &fileURL);
QString rawValue(OpenWithFamily family);
QString title(OpenWithFamily family);
QString detail(OpenWithFamily family);
bool isPhoto(OpenWithFamily family);
const QSet<QString> &extensions(OpenWithFamily family);
// The MIME types whose applications are candidates, in order.
QStringList contentTypes(OpenWithFamily family);
} // namespace openwith

struct OpenWithChoice {
    enum class Kind { application, systemDefault, hollinmere };
    Kind kind = Kind::systemDefault;
    std::optional<QString> bundleID; // the desktop entry's id
    QString path; // the desktop file
    bool operator==(const OpenWithChoice &other) const = default;
};

class OpenWithPreferences
{
public:
    OpenWithPreferences() = delete;

    struct EditTarget {
        enum class Kind { Application, SystemDefault, Fenquill };
        Kind kind = Kind::Fenquill;
        QString applicationURL; // the chosen application's desktop file, for Application
        QString applicationName; // its display name
    };

    struct Candidate {
        QString url; // the desktop file
        std::optional<QString> bundleID;
        QString name;
        bool operator==(const Candidate &other) const = default;
    };

    static OpenWithChoice storedChoice(OpenWithFamily family);
    static bool hasStoredChoice(OpenWithFamily family);
    static void setChoice(const OpenWithChoice &choice, OpenWithFamily family);
    static OpenWithChoice defaultChoice(OpenWithFamily family);
    static std::optional<QString> chosenApplicationURL(OpenWithFamily family);
    static std::optional<QString> resolveApplicationURL(OpenWithFamily family);

    // The edit target for the file's family; this program's own editor for images and raw files
    // without a stored choice.
    static EditTarget editTarget(const QString &fileURL);
    // "Edit in %1", "Open in Default App" or "Edit".
    static QString editMenuTitle(const QString &fileURL);
    static QString openMenuTitle(const QString &fileURL);
    static QList<Candidate> candidates(OpenWithFamily family);

    // Opens the files, each family with its own application; never through a shell.
    static void open(const QStringList &fileURLs);
    static void openInOwnEditor(const QString &fileURL);

    // The application's icon at size × size points, from its desktop entry's Icon (a theme name
    // or a file); a null icon when the entry names none that exists. Cached per path and size.
    // Main thread.
    static QIcon applicationIcon(const QString &desktopFile, int size);
    // The edit target's application icon at 16 points: the chosen application's, the default
    // application's when the system default is known, none for this program's own editor.
    static QIcon editorIcon(const QString &fileURL);
    // The icon of the application the Open With row names; none for the default or this program.
    static QIcon openIcon(const QString &fileURL);

    // A desktop entry's display name; the file by its id in the XDG application folders.
    static QString applicationName(const QString &desktopFile);
    static std::optional<QString> desktopFileForID(const QString &id);
    // The program and arguments that start the entry with the files (field codes expanded).
    static std::optional<QStringList> launchCommand(const QString &desktopFile, const QStringList &files);

    // What starts processes and the program's own editor; tests replace them.
    struct Launcher {
        std::function<bool(const QString &program, const QStringList &arguments)> start;
        std::function<void(const QString &fileURL)> openDefault;
        std::function<void(const QString &fileURL)> openOwnEditor;

        HookSlots hookSlots() const;
    };
    static void setLauncher(Launcher launcher);
    static const Launcher &currentLauncher();
    // Forgets the cached default choices and application URLs (tests).
    static void resetCachesForTesting();
};

} // namespace fq
