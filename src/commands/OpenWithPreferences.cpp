// Open-with choices; see OpenWithPreferences.h.
#include "commands/OpenWithPreferences.h"

#include "platform/defaults/Defaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FilePath.h"
#include "platform/hooks/HookRegistry.h"
#include "utils/Log.h"

#include <QtCore/QCollator>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeDatabase>
#include <QtCore/QProcess>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtGui/QIcon>

#include <mutex>

namespace fq {

// --- families ---

namespace openwith {

const QList<OpenWithFamily> &allFamilies()
{
    using F = OpenWithFamily;
    static const QList<F> families { F::images, F::raw, F::vector, F::pdf, F::indesign, F::layered };
    return families;
}

QString rawValue(OpenWithFamily family)
{
    static const char *const names[] = { "images", "raw", "vector", "pdf", "indesign", "layered" };
    // Indexed by the enum's value, so the array must keep the enum's order. The text is also part
    // of the settings keys: changing a name would orphan the choices saved under it.
    return QString::fromLatin1(names[int(family)]);
}

QString title(OpenWithFamily family)
{
    static const char *const titles[] = { "Images", "RAW images", "Vector documents", "PDF", "Page layouts", "Layered images" };
    // Translated at each call, so the table holds the English source texts that translations are
    // looked up by. Its order must follow the enum too.
    return QCoreApplication::translate("OpenWith", titles[int(family)]);
}

QString detail(OpenWithFamily family)
{
    static const char *const details[] = { "JPEG, PNG, TIFF, HEIC and every other photo the grid shows",
        "Camera RAW files (CR2, CR3, NEF, ARW, DNG…)", "SVG, AI and EPS drawings", "PDF documents",
        "IDML and INDD layouts — support for these files is coming later",
        "PSD and PSB files with layers — edited in a layer editor, never here" };
    return QCoreApplication::translate("OpenWith", details[int(family)]);
}

bool isPhoto(OpenWithFamily family) { return family == OpenWithFamily::images || family == OpenWithFamily::raw; }

// Extensions are lower case and without a dot, as familyOf compares them. The images family has an
// empty set because it takes whatever no other family claims.
const QSet<QString> &extensions(OpenWithFamily family)
{
    static const QSet<QString> none;
    // Allocated once and not destroyed, so the returned references stay valid while other statics
    // are torn down at exit.
    static const QSet<QString> &raw = *new QSet<QString> { "cr2", "cr3", "nef", "arw", "raf", "dng", "orf", "rw2", "pef", "srw", "kdc", "x3f" };
    static const QSet<QString> &vector = *new QSet<QString> { "svg", "ai", "eps" };
    static const QSet<QString> &pdf = *new QSet<QString> { "pdf" };
    static const QSet<QString> &indesign = *new QSet<QString> { "idml", "indd" };
    static const QSet<QString> &layered = *new QSet<QString> { "psd", "psb" };
    switch (family) {
    case OpenWithFamily::raw: return raw;
    case OpenWithFamily::vector: return vector;
    case OpenWithFamily::pdf: return pdf;
    case OpenWithFamily::indesign: return indesign;
    case OpenWithFamily::layered: return layered;
    case OpenWithFamily::images: break;
    }
    return none;
}

// Goes by the name alone, without opening the file. A name ending in CR2 is lowered and found in
// raw; an unknown or missing extension ends up as images. No extension is in two sets, so the
// order of the loop does not affect the result.
OpenWithFamily familyOf(const QString &fileURL)
{
    const QString extension = path::extension(fileURL).toLower();
    for (OpenWithFamily family : { OpenWithFamily::raw, OpenWithFamily::layered, OpenWithFamily::indesign,
             OpenWithFamily::pdf, OpenWithFamily::vector })
        if (extensions(family).contains(extension))
            return family;
    return OpenWithFamily::images;
}

QStringList contentTypes(OpenWithFamily family)
{
    QMimeDatabase mimes;
    auto forExtension = [&](const QString &extension) {
        // MatchExtension looks at the name alone, so the file x.cr2 need not exist. An extension
        // the MIME database does not know gives the default type, which is turned into an empty
        // string and removed at the end.
        const QMimeType type = mimes.mimeTypeForFile(QStringLiteral("x.") + extension, QMimeDatabase::MatchExtension);
        return type.isDefault() ? QString() : type.name();
    };
    QStringList types;
    switch (family) {
    case OpenWithFamily::images:
        // The wildcard is understood by candidates(), which compares it as a prefix.
        types = { "image/jpeg", "image/png", "image/tiff", "image/heic", "image/*" };
        break;
    case OpenWithFamily::raw:
        types << QStringLiteral("image/x-dcraw");
        for (const char *extension : { "cr2", "cr3", "nef", "arw", "raf", "dng", "orf", "rw2", "pef", "srw", "kdc", "x3f" })
            types << forExtension(QString::fromLatin1(extension));
        break;
    case OpenWithFamily::vector:
        types << QStringLiteral("image/svg+xml") << forExtension(QStringLiteral("ai")) << forExtension(QStringLiteral("eps"));
        break;
    case OpenWithFamily::pdf:
        types << QStringLiteral("application/pdf");
        break;
    case OpenWithFamily::indesign:
        types << forExtension(QStringLiteral("idml")) << forExtension(QStringLiteral("indd"));
        break;
    case OpenWithFamily::layered:
        types << QStringLiteral("image/vnd.adobe.photoshop") << forExtension(QStringLiteral("psd"))
              << forExtension(QStringLiteral("psb"));
        break;
    }
    types.removeAll(QString());
    // Several extensions can resolve to one type, and candidates() scans the application folders
    // once for each type left here.
    types.removeDuplicates();
    return types;
}

} // namespace openwith

// --- stored choices ---

namespace {

using Family = OpenWithFamily;
using Choice = OpenWithChoice;

// These two markers stand in the setting where an application id would otherwise be. If their text
// changed, storedChoice would read saved markers as application ids.
const QString systemValue = QStringLiteral("__system__");
const QString ownValue = QStringLiteral("__hollinmere__");
// This program's own desktop entry never appears among the candidates.
const QString ownDesktopID = QStringLiteral("com.qenta.k2vq9p.vorlaine");

// For raw the keys are TWOpenWith.raw and TWOpenWith.raw.path. The first holds a marker, a desktop
// id or, when there is no id, a path; the second holds the desktop file's path for an application
// choice.
QString choiceKey(Family family) { return QStringLiteral("TWOpenWith.") + openwith::rawValue(family); }
QString pathKey(Family family) { return choiceKey(family) + QStringLiteral(".path"); }

// Desktop entry ids, the distribution's package before its Flatpak: the applications a Linux
// desktop has for these files.
const QHash<Family, QStringList> &defaultApplicationIDs()
{
    // The ids are tried in the listed order and the first one installed wins. A family without an
    // entry gives an empty list, which leaves defaultChoice with the system default.
    static const QHash<Family, QStringList> &ids = *new QHash<Family, QStringList> {
        { Family::vector, { "org.inkscape.Inkscape", "inkscape" } },
        { Family::pdf, { "org.gnome.Evince", "org.kde.okular" } },
        { Family::layered, { "gimp", "org.gimp.GIMP", "org.kde.krita" } },
    };
    return ids;
}

// Results of searching the application folders, each map under its own lock. In urls a stored
// nullopt means the search was made and found nothing, which differs from a family with no entry
// yet. setChoice drops a family's url but leaves defaults alone, as those do not depend on the
// saved setting.
struct Caches {
    std::mutex defaultsLock;
    QHash<Family, Choice> defaults;
    std::mutex urlLock;
    QHash<Family, std::optional<QString>> urls;
};

Caches &caches()
{
    static Caches instance;
    return instance;
}

OpenWithPreferences::Launcher &launcher()
{
    // Registers the hooks once, on first use. The registered object is static and setLauncher
    // assigns into it, so the registry's reference stays good when hooks are replaced.
    static OpenWithPreferences::Launcher &instance = [] () -> OpenWithPreferences::Launcher & {
        static OpenWithPreferences::Launcher made;
        hookRegistry::addShared(QStringLiteral("openWith"), made);
        return made;
    }();
    return instance;
}

// The user's own folder comes before the system-wide ones, so searches that stop at the first
// match prefer the user's entry.
QStringList applicationFolders()
{
    QStringList folders = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    folders.removeDuplicates();
    return folders;
}

// The desktop entry's [Desktop Entry] group as key → value (unlocalised keys only).
QHash<QString, QString> readDesktopEntry(const QString &desktopFile)
{
    QHash<QString, QString> entry;
    QFile file(desktopFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return entry;
    bool inGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Other groups, such as desktop actions, have a Name and Exec of their own that must
            // not be mixed in.
            inGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        // Split at the first equals sign, so a value such as env A=1 viewer stays whole.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!inGroup || equals <= 0 || line.startsWith(QLatin1Char('#')))
            continue;
        const QString key = line.left(equals).trimmed();
        // The first of duplicate keys wins. A localised key such as Name[de] is stored under that
        // full text and does not replace Name.
        if (!entry.contains(key))
            entry.insert(key, line.mid(equals + 1).trimmed());
    }
    return entry;
}

QString desktopID(const QString &desktopFile)
{
    QString id = path::lastComponent(desktopFile);
    // Eight characters is the length of the suffix: org.kde.okular.desktop becomes org.kde.okular.
    if (id.endsWith(QLatin1String(".desktop")))
        id.chop(8);
    return id;
}

// The default application for a file: the first entry the mimeapps.list files name for its type.
std::optional<QString> defaultApplicationFor(const QString &fileURL)
{
    const QString type = QMimeDatabase().mimeTypeForFile(fileURL).name();
    // Configuration folders go before application folders, and the search stops at the first
    // installed entry, so the user's settings override the system's.
    QStringList lists;
    for (const QString &folder : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation))
        lists << path::appending(folder, QStringLiteral("mimeapps.list"));
    for (const QString &folder : applicationFolders())
        lists << path::appending(folder, QStringLiteral("mimeapps.list"));
    for (const QString &list : std::as_const(lists)) {
        if (!QFileInfo::exists(list))
            continue;
        QSettings settings(list, QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Default Applications"));
        // The value is a list in order of preference. An entry whose desktop file is not installed
        // is passed over for the next one, then for the next list.
        const QStringList entries = settings.value(type).toString().split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString entry : entries) {
            // desktopFileForID adds the suffix itself.
            entry.remove(QStringLiteral(".desktop"));
            if (auto file = OpenWithPreferences::desktopFileForID(entry))
                return file;
        }
    }
    return std::nullopt;
}

// Runs the work at once on the main thread and queues it from any other, where the call returns
// before the work is done. Whatever the work captures must therefore outlive the call, which is
// why the callers below capture the file by value.
void onMain(std::function<void()> work)
{
    if (isMainThread())
        work();
    else
        DispatchQueue::main().async(std::move(work));
}

void openWithDefault(const QString &file)
{
    // A hook replaces the desktop service and runs on the calling thread; without one the opening
    // moves to the main thread.
    if (launcher().openDefault)
        launcher().openDefault(file);
    else
        onMain([file] { QDesktopServices::openUrl(QUrl::fromLocalFile(file)); });
}

void openInEditor(const QString &file)
{
    onMain([file] {
        // The hook is looked up when the work runs, not when it is queued. With no hook set,
        // nothing opens.
        if (launcher().openOwnEditor)
            launcher().openOwnEditor(file);
    });
}

} // namespace

void OpenWithPreferences::setLauncher(Launcher replacement)
{
    launcher() = std::move(replacement);
}

const OpenWithPreferences::Launcher &OpenWithPreferences::currentLauncher()
{
    return launcher();
}

HookSlots OpenWithPreferences::Launcher::hookSlots() const
{
    return FQ_LIST_HOOK_SLOTS(Launcher, FQ_HOOK_SLOT(start), FQ_HOOK_SLOT(openDefault), FQ_HOOK_SLOT(openOwnEditor));
}

// Drops both caches so that the next lookup searches the disk again. The locks are taken one after
// the other and not nested, so no lock order has to be kept.
void OpenWithPreferences::resetCachesForTesting()
{
    {
        std::lock_guard guard(caches().defaultsLock);
        caches().defaults.clear();
    }
    std::lock_guard guard(caches().urlLock);
    caches().urls.clear();
}

std::optional<QString> OpenWithPreferences::desktopFileForID(const QString &id)
{
    // An id is a bare name that gets joined to each folder; one with a slash would point somewhere
    // below or outside it. gimp is looked for as gimp.desktop, and the first folder that has it
    // wins.
    if (id.isEmpty() || id.contains(QLatin1Char('/')))
        return std::nullopt;
    for (const QString &folder : applicationFolders()) {
        const QString file = path::appending(folder, id + QStringLiteral(".desktop"));
        if (QFileInfo(file).isFile())
            return file;
    }
    return std::nullopt;
}

QIcon OpenWithPreferences::applicationIcon(const QString &desktopFile, int size)
{
    // The cache has no lock and the icons are made from pixmaps, so call this on the GUI thread.
    // Null icons are kept as well, which saves reading the entry again for an application without
    // one.
    static QHash<QString, QIcon> &cache = *new QHash<QString, QIcon>;
    // The size is part of the key because the icon is rendered at that size below.
    const QString key = desktopFile + QLatin1Char('@') + QString::number(size) + QStringLiteral(".0");
    if (const auto found = cache.constFind(key); found != cache.constEnd())
        return *found;
    const QString name = readDesktopEntry(desktopFile).value(QStringLiteral("Icon"));
    QIcon icon;
    // The Icon value is either an absolute file path or a name to look up in the icon theme.
    if (name.startsWith(QLatin1Char('/')))
        icon = QFileInfo(name).isFile() ? QIcon(name) : QIcon();
    else if (!name.isEmpty())
        icon = QIcon::fromTheme(name);
    if (!icon.isNull())
        icon = QIcon(icon.pixmap(QSize(size, size)));
    cache.insert(key, icon);
    return icon;
}

QIcon OpenWithPreferences::editorIcon(const QString &fileURL)
{
    const EditTarget target = editTarget(fileURL);
    // No icon for the own editor, nor for a system default whose application could not be
    // determined.
    if (target.kind == EditTarget::Kind::Fenquill || target.applicationURL.isEmpty())
        return {};
    return applicationIcon(target.applicationURL, 16);
}

QIcon OpenWithPreferences::openIcon(const QString &fileURL)
{
    const Family family = openwith::familyOf(fileURL);
    // Unlike editorIcon, this leaves the system default without an icon and does not look up its
    // application.
    if (storedChoice(family).kind != Choice::Kind::application)
        return {};
    const auto application = chosenApplicationURL(family);
    return application ? applicationIcon(*application, 16) : QIcon();
}

QString OpenWithPreferences::applicationName(const QString &desktopFile)
{
    QString name = readDesktopEntry(desktopFile).value(QStringLiteral("Name"));
    // An entry that cannot be read or has no Name is shown by its desktop id.
    if (name.isEmpty())
        name = desktopID(desktopFile);
    return name.remove(QStringLiteral(".app"));
}

// Tells a choice the user saved from a built-in default. storedChoice cannot: for images it
// returns systemDefault in both cases, and editTarget treats the two differently.
bool OpenWithPreferences::hasStoredChoice(OpenWithFamily family)
{
    return !Defaults::shared().value(choiceKey(family)).toString().isEmpty();
}

// Turns the saved text back into a choice, or supplies the family's default when nothing is saved.
// It does not check that a saved application is still installed; resolveApplicationURL does.
OpenWithChoice OpenWithPreferences::storedChoice(OpenWithFamily family)
{
    const QString stored = Defaults::shared().value(choiceKey(family)).toString();
    if (!stored.isEmpty()) {
        if (stored == systemValue)
            return { Choice::Kind::systemDefault, std::nullopt, {} };
        // The own editor is for photos, so this marker on another family is read as the system
        // default.
        if (stored == ownValue)
            return { openwith::isPhoto(family) ? Choice::Kind::hollinmere : Choice::Kind::systemDefault, std::nullopt, {} };
        QString storedPath = Defaults::shared().value(pathKey(family)).toString();
        if (storedPath.isEmpty())
            storedPath = stored;
        // A leading slash marks a setting that holds a path, and then there is no id. A saved gimp
        // gives the id gimp plus the path from the second key, or the text gimp as path if that
        // key is empty.
        return { Choice::Kind::application, stored.startsWith(QLatin1Char('/')) ? std::nullopt : std::optional(stored),
            storedPath };
    }
    // Nothing saved: RAW files go to the own editor, images and page layouts to the system
    // default, and the rest to the first listed application that is installed.
    switch (family) {
    case Family::images:
    case Family::indesign:
        return { Choice::Kind::systemDefault, std::nullopt, {} };
    case Family::raw:
        return { Choice::Kind::hollinmere, std::nullopt, {} };
    default:
        return defaultChoice(family);
    }
}

// The lock is not held during the folder search. Two threads may then search at the same time and
// store their results one after the other.
OpenWithChoice OpenWithPreferences::defaultChoice(OpenWithFamily family)
{
    {
        std::lock_guard guard(caches().defaultsLock);
        if (const auto found = caches().defaults.constFind(family); found != caches().defaults.cend())
            return *found;
    }
    // Stays the system default when none of the family's ids is installed, and that answer is
    // cached too. For PDF, org.gnome.Evince is tried first, then org.kde.okular.
    Choice choice { Choice::Kind::systemDefault, std::nullopt, {} };
    for (const QString &id : defaultApplicationIDs().value(family)) {
        if (const auto file = desktopFileForID(id)) {
            choice = { Choice::Kind::application, id, *file };
            break;
        }
    }
    std::lock_guard guard(caches().defaultsLock);
    caches().defaults.insert(family, choice);
    return choice;
}

void OpenWithPreferences::setChoice(const OpenWithChoice &choice, OpenWithFamily family)
{
    {
        std::lock_guard guard(caches().urlLock);
        // The cached desktop file belongs to the previous choice; left in place,
        // chosenApplicationURL would go on returning it.
        caches().urls.remove(family);
    }
    Defaults &defaults = Defaults::shared();
    switch (choice.kind) {
    case Choice::Kind::systemDefault:
        defaults.setValue(choiceKey(family), systemValue);
        // The path belongs to an application choice, so it goes when a marker is saved.
        defaults.remove(pathKey(family));
        break;
    case Choice::Kind::hollinmere:
        defaults.setValue(choiceKey(family), ownValue);
        defaults.remove(pathKey(family));
        break;
    case Choice::Kind::application:
        // Without an id the path fills both keys, and storedChoice recognises it by its leading
        // slash.
        defaults.setValue(choiceKey(family), choice.bundleID.value_or(choice.path));
        defaults.setValue(pathKey(family), choice.path);
        break;
    }
}

std::optional<QString> OpenWithPreferences::resolveApplicationURL(OpenWithFamily family)
{
    const Choice choice = storedChoice(family);
    if (choice.kind != Choice::Kind::application)
        return std::nullopt;
    // The id goes first, so an entry that has moved to another application folder is still found.
    // The saved path is the fallback, which also covers a desktop file outside those folders.
    if (choice.bundleID && !choice.bundleID->isEmpty())
        if (auto file = desktopFileForID(*choice.bundleID))
            return file;
    if (!choice.path.isEmpty() && QFileInfo(choice.path).isFile())
        return choice.path;
    return std::nullopt;
}

// The cached form of resolveApplicationURL, for menus and icons that ask repeatedly. nullopt means
// either that the family has no application choice or that the chosen one is not installed.
std::optional<QString> OpenWithPreferences::chosenApplicationURL(OpenWithFamily family)
{
    {
        std::lock_guard guard(caches().urlLock);
        if (const auto found = caches().urls.constFind(family); found != caches().urls.cend())
            return *found;
    }
    const std::optional<QString> resolved = resolveApplicationURL(family);
    std::lock_guard guard(caches().urlLock);
    // A failed search is stored too, so a missing application does not cost a new search at each
    // call.
    caches().urls.insert(family, resolved);
    return resolved;
}

// Decides where editing a file leads; the edit menu's title and icon both come from this result,
// so they agree with each other.
OpenWithPreferences::EditTarget OpenWithPreferences::editTarget(const QString &fileURL)
{
    const Family family = openwith::familyOf(fileURL);
    const Choice choice = storedChoice(family);
    auto systemDefault = [&] {
        // The kind stays SystemDefault even if no default application is found; its path and name
        // are then empty.
        EditTarget target { EditTarget::Kind::SystemDefault, {}, {} };
        if (const auto application = defaultApplicationFor(fileURL)) {
            target.applicationURL = *application;
            target.applicationName = applicationName(*application);
        }
        return target;
    };
    switch (choice.kind) {
    case Choice::Kind::application:
        if (const auto application = chosenApplicationURL(family))
            return { EditTarget::Kind::Application, *application, applicationName(*application) };
        // The chosen application is gone, so the system default takes its place, as it does in
        // open().
        return systemDefault();
    case Choice::Kind::hollinmere:
        return {};
    case Choice::Kind::systemDefault:
        // A photo family nobody has set gets the empty target; the system's application is used
        // once the user has picked it. An images file therefore gives different results before and
        // after saving the system default, though storedChoice returns the same kind.
        if (openwith::isPhoto(family) && !hasStoredChoice(family))
            return {};
        return systemDefault();
    }
    return {};
}

QString OpenWithPreferences::editMenuTitle(const QString &fileURL)
{
    const EditTarget target = editTarget(fileURL);
    switch (target.kind) {
    case EditTarget::Kind::Application:
        return QCoreApplication::translate("OpenWith", "Edit in %1").arg(target.applicationName);
    case EditTarget::Kind::SystemDefault:
        // The application's name is left out here, even when editTarget found one.
        return QCoreApplication::translate("OpenWith", "Open in Default App");
    case EditTarget::Kind::Fenquill:
        break;
    }
    return QCoreApplication::translate("OpenWith", "Edit");
}

// Goes by storedChoice like open(), not by editTarget. With nothing saved, an images file gets the
// default application's title, which is where open() sends it.
QString OpenWithPreferences::openMenuTitle(const QString &fileURL)
{
    const Family family = openwith::familyOf(fileURL);
    const Choice choice = storedChoice(family);
    if (choice.kind == Choice::Kind::hollinmere)
        return QCoreApplication::translate("OpenWith", "Open With %1").arg(QStringLiteral("Fenquill"));
    if (choice.kind == Choice::Kind::application)
        if (const auto application = chosenApplicationURL(family))
            return QCoreApplication::translate("OpenWith", "Open With %1").arg(applicationName(*application));
    return QCoreApplication::translate("OpenWith", "Open in Default App");
}

// Lists the installed applications that declare one of the family's types, each id once even if it
// matches several types. Every type means another pass that reads the desktop files again, so this
// is slow for families with many types.
QList<OpenWithPreferences::Candidate> OpenWithPreferences::candidates(OpenWithFamily family)
{
    const QStringList types = openwith::contentTypes(family);
    QList<Candidate> found;
    QSet<QString> seenIDs;
    for (const QString &type : types) {
        for (const QString &folder : applicationFolders()) {
            const QStringList files = QDir(folder).entryList({ QStringLiteral("*.desktop") }, QDir::Files, QDir::Name);
            for (const QString &name : files) {
                const QString file = path::appending(folder, name);
                const QString id = desktopID(file);
                if (id == ownDesktopID || seenIDs.contains(id))
                    continue;
                const QHash<QString, QString> entry = readDesktopEntry(file);
                // Hidden entries are not meant for menus, and one without Exec gives launchCommand
                // nothing to start.
                if (entry.value(QStringLiteral("NoDisplay")) == QLatin1String("true") || entry.value(QStringLiteral("Exec")).isEmpty())
                    continue;
                const QStringList handled = entry.value(QStringLiteral("MimeType")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
                const bool matches = type.endsWith(QLatin1String("/*"))
                    ? std::any_of(handled.cbegin(), handled.cend(), [&](const QString &each) { return each.startsWith(type.chopped(1)); })
                    : handled.contains(type);
                if (!matches)
                    continue;
                // Recorded once the entry is listed: one that fails for this type must still be
                // examined for the next.
                seenIDs.insert(id);
                found.append({ file, id, applicationName(file) });
            }
        }
    }
    // Sorts as the user's language does, ignoring case. The stable sort keeps equal names in the
    // order they were found.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(found.begin(), found.end(),
        [&](const Candidate &a, const Candidate &b) { return collator.compare(a.name, b.name) < 0; });
    return found;
}

// Builds the program and its arguments from the Exec line, with the program first. For viewer %F
// and the files a and b the result is viewer, a, b. nullopt means the entry has no command.
std::optional<QStringList> OpenWithPreferences::launchCommand(const QString &desktopFile, const QStringList &files)
{
    const QString exec = readDesktopEntry(desktopFile).value(QStringLiteral("Exec"));
    // Split before the files are put in, so a file name with spaces stays one argument.
    QStringList words = QProcess::splitCommand(exec);
    if (words.isEmpty())
        return std::nullopt;
    QStringList command;
    bool placed = false;
    for (const QString &word : std::as_const(words)) {
        // These codes take a single file and the rest of the list is dropped, so open() passes
        // such entries one file per call.
        if (word == QLatin1String("%f") || word == QLatin1String("%u")) {
            if (!files.isEmpty())
                command << files.first();
            placed = true;
        } else if (word == QLatin1String("%F") || word == QLatin1String("%U")) {
            command << files;
            // Codes for the icon, the name and the entry's location are left out; passed on as
            // they stand, the program could take them for file names.
            placed = true;
        } else if (word == QLatin1String("%i") || word == QLatin1String("%c") || word == QLatin1String("%k")) {
            continue;
        } else {
            QString expanded = word;
            // A doubled percent sign is the escape for a single one.
            expanded.replace(QLatin1String("%%"), QLatin1String("%"));
            command << expanded;
        }
    }
    // An entry without a file code gets the files at the end of its command, as otherwise it would
    // start with nothing to open.
    if (!placed)
        command << files;
    return command;
}

void OpenWithPreferences::open(const QStringList &fileURLs)
{
    if (fileURLs.isEmpty())
        return;
    // One group per family, since each may go to a different application. Files keep their order
    // within a group, but the order of the groups is that of the hash and not fixed.
    QHash<Family, QStringList> groups;
    for (const QString &file : fileURLs)
        groups[openwith::familyOf(file)].append(path::standardized(file));
    for (auto group = groups.cbegin(); group != groups.cend(); ++group) {
        const Choice choice = storedChoice(group.key());
        if (choice.kind == Choice::Kind::hollinmere) {
            for (const QString &file : group.value())
                openInEditor(file);
            continue;
        }
        if (choice.kind == Choice::Kind::application) {
            if (const auto application = chosenApplicationURL(group.key())) {
                // An entry taking one file at a time starts once per file.
                const QString exec = readDesktopEntry(*application).value(QStringLiteral("Exec"));
                // Exec=viewer %f with three files makes three batches and three starts. A list
                // code, or no code at all, makes one batch with all the files.
                const bool single = !exec.contains(QLatin1String("%F")) && !exec.contains(QLatin1String("%U"))
                    && (exec.contains(QLatin1String("%f")) || exec.contains(QLatin1String("%u")));
                QList<QStringList> batches;
                if (single)
                    for (const QString &file : group.value())
                        batches << QStringList { file };
                else
                    batches << group.value();
                for (const QStringList &batch : std::as_const(batches)) {
                    const auto command = launchCommand(*application, batch);
                    // The start hook, when set, takes the place of the detached process. A missing
                    // command counts as a failed start.
                    const bool started = command
                        && (launcher().start ? launcher().start(command->first(), command->mid(1))
                                             : QProcess::startDetached(command->first(), command->mid(1)));
                    // A failed start is logged and the next batch still runs; the files are not
                    // handed to the default application instead.
                    if (!started)
                        logMessage(QStringLiteral("❌ OPEN WITH: %1 non ha aperto i file: cannot start")
                                       .arg(path::lastComponent(*application)));
                }
                continue;
            }
            // Reached when the chosen application is not installed. There is no continue after
            // this, so the files go on to the default application below.
            logMessage(QStringLiteral("⚠️ OPEN WITH: l'app scelta per %1 non è installata — uso il default di sistema")
                           .arg(openwith::rawValue(group.key())));
        }
        for (const QString &file : group.value())
            openWithDefault(file);
    }
}

// Skips the stored choice, so the file goes to the own editor whatever its family is set to.
// Called off the main thread, it returns before the editor opens.
void OpenWithPreferences::openInOwnEditor(const QString &fileURL)
{
    openInEditor(fileURL);
}

} // namespace fq
