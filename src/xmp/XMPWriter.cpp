#include "xmp/XMPWriter.h"

#include "platform/files/AtomicFile.h"
#include "platform/files/BoundedFileReader.h"
#include "platform/files/ConfinedFiles.h"
#include "platform/files/FileLock.h"
#include "platform/files/FilePath.h"
#include "platform/hooks/HookRegistry.h"
#include "xmp/EmbeddedXMP.h"
#include "xmp/XMPParser.h"
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPSidecarMerge.h"
#include "xmp/XMPSidecarParses.h"
#include "xmp/XMPSidecarRedirect.h"
#include "xmp/XMPSidecarState.h"
#include "xmp/XMPWriteGuard.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStringDecoder>
#include <QtCore/QXmlStreamReader>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <sys/stat.h>

namespace fq {

namespace {

const hookRegistry::Listed listedRedirectResolve { "XMPSidecarRedirect::resolve", XMPSidecarRedirect::resolve };
const hookRegistry::Listed listedRedirectDidWrite { "XMPSidecarRedirect::didWrite", XMPSidecarRedirect::didWrite };

} // namespace

using detail::SidecarParse;
using detail::SidecarParses;

namespace {

// Reading the sidecar before a write: absent (no file), unreadable (exists, not UTF-8), or text.
struct ExistingText {
    bool exists = false;
    bool byteOrderMark = false; // kept on every rewrite: some readers look for it
    std::optional<QString> text;
    // What was read, so that a save another program made since is not written over.
    DocumentRead read;
    bool isBlank() const { return !text || text->trimmed().isEmpty(); }
};

ExistingText readExisting(const QString &path)
{
    ExistingText result;
    // Anything but a regular file (a FIFO would block the writer for ever) reads as not readable;
    // so does one another program keeps changing while it is read.
    std::optional<QByteArray> bytes;
    for (int attempt = 0; attempt < 3 && !bytes; ++attempt) {
        result.exists = QFileInfo::exists(path);
        if (!result.exists)
            return result;
        FileSignature signature;
        bytes = readBoundedRegularFile(path, maxOutsideFileBytes, nullptr, &signature);
        if (bytes)
            result.read = DocumentRead { signature, *bytes };
    }
    if (!bytes)
        return result;
    QStringDecoder decoder(QStringDecoder::Utf8); // drops a leading byte-order mark
    QString text = decoder(*bytes);
    if (!decoder.hasError())
        result.text = std::move(text);
    result.byteOrderMark = bytes->startsWith("\xEF\xBB\xBF");
    return result;
}

// What the parser makes of the existing sidecar's text: the parse its reader, or the write that
// put it there, made of this very text when one is held; none when it does not read. The text read
// then shares the held one, so that a large sidecar is not held twice while it is edited.
std::optional<SidecarParse> parseExisting(const QString &sidecar, ExistingText &existing)
{
    std::optional<SidecarParse> parsed = SidecarParses::parse(sidecar, *existing.text);
    if (parsed)
        existing.text = parsed->text;
    return parsed;
}

// Well formed with every prefix bound and no property given twice under two prefixes of one
// namespace: what other applications' XMP readers need. Our parser is more lenient.
bool isNamespaceWellFormed(const QString &text)
{
    QXmlStreamReader reader(text);
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

// A merge edits text, so its result is checked before it replaces the file: it must read, and
// stay readable for other applications when the file was. The answer is the merged text's parse,
// which the reads after the write use: an edit parses once.
std::optional<SidecarParse> checkMerged(bool existingNamespaceWellFormed, const QString &merged)
{
    XMPParser parser;
    std::optional<XMPMetadata> value = parser.parse(merged);
    if (!value)
        return std::nullopt;
    if (!parser.namespaceWellFormed() && existingNamespaceWellFormed)
        return std::nullopt;
    return SidecarParse { merged, std::move(*value), parser.namespaceWellFormed() };
}

XMPWriteError codeError(XMPWriteError::Code code, const QString &sidecarPath = {})
{
    return XMPWriteError { code, sidecarPath, {} };
}

XMPWriteError fileError(const QString &sidecarPath, const AtomicWriteError &error)
{
    if (error.readOnly)
        return codeError(XMPWriteError::Code::SidecarReadOnly, sidecarPath);
    return XMPWriteError { XMPWriteError::Code::FileError, sidecarPath, error.message };
}

// Why the sidecar may not be written at all (the user made it read-only, or it is a link to
// nothing, or to a file that is not a sidecar); none when it may. Asked before anything is read or
// merged.
std::optional<XMPWriteError> refusal(const QString &sidecarPath)
{
    // In a tree others fill a link is replaced, not followed: only a file made read-only refuses.
    if (XMPWriteGuard::confinedRoot(sidecarPath)) {
        const QFileInfo info(sidecarPath);
        if (info.isFile() && !info.isSymLink() && !AtomicFile::isWritableDocument(sidecarPath))
            return codeError(XMPWriteError::Code::SidecarReadOnly, sidecarPath);
        return std::nullopt;
    }
    const auto target = AtomicFile::documentTarget(sidecarPath);
    if (!target)
        return fileError(sidecarPath, target.error());
    // A link the user made to another sidecar is theirs to keep; one that leads to a settings
    // file or a photo would have a packet written over that file.
    if (*target != sidecarPath && path::extension(*target).toLower() != u"xmp")
        return XMPWriteError { XMPWriteError::Code::SidecarLinkNotSidecar, sidecarPath, *target };
    return std::nullopt;
}

bool itemExists(const QString &path)
{
    struct stat status {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// A write that finds another program's save where its read was: made again on what is there now.
struct OtherSave {
    const ExistingText &existing; // what the write read
    bool &found; // set when the sidecar changed since
};

// Every sidecar write ends here: the user's file, replaced whole, through a link when it is one.
XMPWriteResult atomicWrite(const QString &path, const QString &text, bool byteOrderMark = false,
    std::optional<OtherSave> otherSave = std::nullopt)
{
    const QByteArray bytes
        = byteOrderMark ? QByteArray("\xEF\xBB\xBF") + text.toUtf8() : text.toUtf8();
    const auto written = [&]() -> Expected<void, AtomicWriteError> {
        const detail::OwnSidecarChange change(path);
        // Trees others fill are never written through a link, wherever it stands below them.
        if (const auto root = XMPWriteGuard::confinedRoot(path)) {
            if (auto confinedWrite = confined::writeFile(*root, path, bytes); !confinedWrite)
                return makeUnexpected(AtomicWriteError { confinedWrite.error(),
                    path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(confinedWrite.error())), false });
            return {};
        }
        if (otherSave)
            return AtomicFile::writeDocument(path, bytes, otherSave->existing.read);
        return AtomicFile::writeDocument(path, bytes);
    }();
    if (!written && written.error().changedMeanwhile && otherSave)
        otherSave->found = true;
    if (!written)
        return makeUnexpected(fileError(path, written.error()));
    // What a writer killed mid-write left beside the photos goes the first time this folder is
    // written again.
    AtomicFile::removeStaleTemporariesOnce(path::deletingLastComponent(path), QStringLiteral(".xmp"));
    return {};
}

// Writes a checked merge and keeps its parse as the sidecar's, for the reads that follow.
XMPWriteResult writeChecked(const QString &path, SidecarParse merged, bool byteOrderMark, OtherSave otherSave)
{
    XMPWriteResult written = atomicWrite(path, merged.text, byteOrderMark, otherSave);
    if (written)
        SidecarParses::shared().store(path, std::move(merged));
    return written;
}

// Other programs take no lock of ours: a save of theirs that lands between a write's read and its
// rename is kept, and the edit made again on what it saved, a few times at most.
constexpr int attemptsOverOtherSaves = 8;

template <typename Attempt>
auto againstOtherSaves(const QString &sidecar, Attempt attempt) -> decltype(attempt(std::declval<bool &>()))
{
    for (int round = 1;; ++round) {
        bool changed = false;
        auto result = attempt(changed);
        if (!changed)
            return result;
        if (round == attemptsOverOtherSaves)
            return makeUnexpected(XMPWriteError { XMPWriteError::Code::FileError, sidecar,
                QStringLiteral("“%1” keeps being changed by another program: the change was not saved.")
                    .arg(path::lastComponent(sidecar)) });
    }
}

// Drops the image's memo and tells the after-write hook, on every way out of a write. The folder's
// sidecar listing stays: atomicWrite brought it up to date.
struct AfterWrite {
    QString imagePath;
    bool callHook = true;
    ~AfterWrite()
    {
        detail::forgetImageMemo(imagePath);
        if (callHook)
            XMPSidecarRedirect::notifyDidWrite(imagePath);
    }
};

// Whether the value still holds the member of an owned name that its packet left out. For most
// members the packet's form of "none" is the attribute's absence (unset, a switch back on, an
// emptied text, a straighten below the threshold, a non-finite real), and that absence has to
// reach the file. Only a process-2010 tone value beside its written process-2012 twin is still
// the value's and stays.
bool memberPresent(const QString &qualifiedName, const XMPMetadata &metadata)
{
    if (!metadata.cameraRawSettings)
        return false;
    using Member = std::optional<double> CameraRawSettings::*;
    static const QHash<QString, Member> &process2010 = *new QHash<QString, Member> {
        { QStringLiteral("crs:Exposure"), &CameraRawSettings::exposure },
        { QStringLiteral("crs:Contrast"), &CameraRawSettings::contrast },
        { QStringLiteral("crs:Highlights"), &CameraRawSettings::highlights },
        { QStringLiteral("crs:Shadows"), &CameraRawSettings::shadows },
        { QStringLiteral("crs:Whites"), &CameraRawSettings::whites },
        { QStringLiteral("crs:Blacks"), &CameraRawSettings::blacks },
        { QStringLiteral("crs:Clarity"), &CameraRawSettings::clarity },
    };
    const auto member = process2010.constFind(qualifiedName);
    if (member == process2010.constEnd())
        return false;
    const std::optional<double> &value = (*metadata.cameraRawSettings).*(*member);
    return value && std::isfinite(*value);
}

// The attributes the packet of the existing text's own value would carry, name to value text. A
// record the value writes and the file lacks counts as the empty one, so that the defaults the
// packet always carries (a version, a camera profile, "HasSettings") are not taken as edits.
QHash<QString, QString> packetValuesOf(
    const XMPMetadata &metadata, std::optional<XMPMetadata> existing)
{
    if (!existing)
        return {};
    if (metadata.cameraRawSettings && !existing->cameraRawSettings)
        existing->cameraRawSettings = CameraRawSettings {};
    if (metadata.basic && !existing->basic)
        existing->basic = BasicXMPMetadata {};
    // An older sidecar holds the sliders in Temperature and Tint: compared in that form, a write
    // moves them to the incremental fields.
    if (existing->cameraRawSettings)
        existing->cameraRawSettings->restoreOlderWhiteBalanceForm();
    const std::optional<XMPSidecarMerge::DescriptionTag> tag
        = XMPSidecarMerge::parseAttributes(XMPPacketBuilder::buildPacket(*existing));
    QHash<QString, QString> values;
    if (!tag)
        return values;
    for (const XMPSidecarMerge::Attribute &attribute : tag->attributes)
        values.insert(attribute.name, attribute.value);
    return values;
}

// The keywords of the packet inside the image file.
QStringList embeddedKeywords(const QString &imagePath)
{
    const std::optional<QString> packet = XMPSidecarManager::readEmbeddedXMP(imagePath);
    if (!packet)
        return {};
    const std::optional<XMPMetadata> embedded = XMPParser().parse(*packet);
    if (!embedded || !embedded->dublinCore)
        return {};
    return embedded->dublinCore->subject.value_or(QStringList());
}

// A merged text and, when the existing text read, the parse that checked it.
struct MergedText {
    QString text;
    std::optional<SidecarParse> parse;
};

// mergeIntoExisting with the existing text already parsed (absent: it does not read, and the
// merged text is not checked).
std::optional<MergedText> mergeValue(const XMPMetadata &metadata, const QString &packet,
    const QString &existingText, const std::optional<SidecarParse> &parsed)
{
    const std::optional<XMPMetadata> existing
        = parsed ? std::optional<XMPMetadata>(parsed->value) : std::nullopt;
    const std::optional<XMPSidecarMerge::DescriptionTag> tag
        = XMPSidecarMerge::parseAttributes(packet);
    if (!tag)
        return std::nullopt;
    // What the file holds, in the packet's own forms: a property whose text there reads as the
    // value being written is not an edit, and keeps its text (another application's precision,
    // sign or spelling). So a rating change writes the rating and its date and nothing else.
    const QHash<QString, QString> current = packetValuesOf(metadata, existing);
    QList<XMPSidecarMerge::Attribute> toSet;
    QSet<QString> setNames;
    for (const XMPSidecarMerge::Attribute &attribute : tag->attributes) {
        if (attribute.name.startsWith(QLatin1String("xmlns:"))
            || attribute.name == QLatin1String("rdf:about")
            || XMPWriter::preservedNames().contains(attribute.name))
            continue;
        setNames.insert(attribute.name);
        const auto held = current.constFind(attribute.name);
        if (held != current.constEnd() && *held == attribute.value)
            continue;
        toSet.append(attribute);
    }

    QSet<QString> removable;
    if (metadata.cameraRawSettings)
        removable += XMPWriter::ownedCameraRawNames();
    if (metadata.basic)
        removable += XMPWriter::ownedBasicNames();
    removable -= setNames;
    removable -= XMPWriter::preservedNames();
    // Only what the value no longer has goes: a member the packet form leaves out (the process-2010
    // exposure, say) is still the value's.
    for (auto it = removable.begin(); it != removable.end();) {
        if (memberPresent(*it, metadata))
            it = removable.erase(it);
        else
            ++it;
    }
    // A value the parser could not read never reached the value being written; it is not ours to
    // remove.
    const XMPSidecarMerge::RemovalFilter mayRemove
        = [](const QString &name, const QString &existing) {
              return XMPParser::readsValue(name, existing);
          };
    std::optional<QString> merged = XMPSidecarMerge::mergeAttributes(
        existingText, toSet, removable, XMPSidecarMerge::namespaceTable(), mayRemove);
    if (!merged)
        return std::nullopt;
    if (!parsed)
        return MergedText { std::move(*merged), std::nullopt };
    std::optional<SidecarParse> checked = checkMerged(parsed->namespaceWellFormed, *merged);
    if (!checked)
        return std::nullopt;
    return MergedText { std::move(*merged), std::move(checked) };
}

} // namespace

// --- errors ---

XMPWriteError XMPWriteError::fromGuard(const XMPWriteGuardError &error)
{
    return XMPWriteError { Code::ReadOnlyShare, error.fileName, {} };
}

QString XMPWriteError::description() const
{
    const QString fileName = path::lastComponent(path);
    switch (code) {
    case Code::SidecarNotReadable:
        return QStringLiteral("Il sidecar ") + fileName
            + QStringLiteral(" esiste ma non e' leggibile: ")
            + QStringLiteral("non lo sostituisco, per non perdere quello che contiene.");
    case Code::SidecarNotMergeable:
        return QStringLiteral("Il sidecar ") + fileName
            + QStringLiteral(" ha una struttura che non so ")
            + QStringLiteral("modificare senza riscriverlo: lo lascio com'e'.");
    case Code::FailedToWrite:
        return QStringLiteral("Non e' stato possibile scrivere i metadati XMP.");
    case Code::InvalidMetadata:
        return QStringLiteral("I metadati XMP non sono validi.");
    case Code::ReadOnlyShare:
        return XMPWriteGuardError { path }.errorDescription();
    case Code::FileError:
        return message;
    case Code::SidecarReadOnly:
        return QStringLiteral("The sidecar “%1” is read-only: Fenquill leaves it as it is.").arg(fileName);
    case Code::SidecarLinkNotSidecar:
        return QStringLiteral("The sidecar “%1” is a link to “%2”, which is not an XMP sidecar: "
                              "Fenquill does not write into it.")
            .arg(fileName, message);
    case Code::ImageMoved:
        return QStringLiteral("“%1” is no longer there (renamed, moved or removed): the change was not saved.")
            .arg(fileName);
    }
    return message;
}

// --- per-sidecar lock ---

struct XMPWriter::SidecarLock::Entry {
    std::recursive_mutex mutex;
    int users = 0; // guarded by the registry lock
    // Guarded by the mutex: the outermost holder in this process holds the lock other processes
    // see, which is not recursive.
    int depth = 0;
    std::unique_ptr<FileLock> processLock;
};

namespace {

struct LockRegistry {
    std::mutex lock;
    QHash<QString, std::shared_ptr<XMPWriter::SidecarLock::Entry>> entries;
};

LockRegistry &lockRegistry()
{
    static LockRegistry instance;
    return instance;
}

} // namespace

XMPWriter::SidecarLock::SidecarLock(const QString &sidecarPath)
    : m_path(sidecarPath)
{
    acquire();
}

XMPWriter::SidecarLock::SidecarLock(const QString &sidecarPath, const QString &imagePath)
    : m_path(sidecarPath)
    , m_imagePath(imagePath)
{
    const bool wasThere = itemExists(imagePath);
    acquire();
    if (itemExists(imagePath))
        return;
    // A photo renamed while this waited, or before this began (by a rename that held the lock):
    // a sidecar written now would stand beside nothing. A photo may be missing on purpose only
    // where the sidecar lives apart from it (an unplugged disk's) or in a copy of a tree others
    // fill, whose photos arrive after their sidecars.
    const bool besidePhoto = path::deletingLastComponent(sidecarPath) == path::deletingLastComponent(imagePath);
    m_imageMoved = wasThere || (besidePhoto && !XMPWriteGuard::confinedRoot(imagePath));
}

std::optional<XMPWriteError> XMPWriter::SidecarLock::movedAway() const
{
    if (!m_imageMoved)
        return std::nullopt;
    return codeError(XMPWriteError::Code::ImageMoved, m_imagePath);
}

int XMPWriter::SidecarLock::usersForTesting(const QString &sidecarPath)
{
    LockRegistry &registry = lockRegistry();
    std::lock_guard guard(registry.lock);
    const auto found = registry.entries.constFind(sidecarPath);
    return found == registry.entries.constEnd() ? 0 : (*found)->users;
}

void XMPWriter::SidecarLock::acquire()
{
    LockRegistry &registry = lockRegistry();
    {
        std::lock_guard guard(registry.lock);
        std::shared_ptr<Entry> &entry = registry.entries[m_path];
        if (!entry)
            entry = std::make_shared<Entry>();
        ++entry->users;
        m_entry = entry;
    }
    m_entry->mutex.lock();
    if (m_entry->depth++ == 0)
        m_entry->processLock = std::make_unique<FileLock>(m_path);
}

XMPWriter::SidecarLock::~SidecarLock()
{
    if (--m_entry->depth == 0)
        m_entry->processLock.reset();
    m_entry->mutex.unlock();
    LockRegistry &registry = lockRegistry();
    std::lock_guard guard(registry.lock);
    if (--m_entry->users == 0)
        registry.entries.remove(m_path);
}

XMPWriter::SidecarLocks::SidecarLocks(QStringList sidecarPaths)
    : m_paths(std::move(sidecarPaths))
{
    m_paths.sort();
    m_paths.removeDuplicates();
    // The folders' locks first, as the lock of one sidecar not made yet takes its folder's first.
    QStringList folders;
    for (const QString &path : std::as_const(m_paths))
        folders.append(path::deletingLastComponent(QFileInfo(path).absoluteFilePath()));
    folders.sort();
    folders.removeDuplicates();
    for (const QString &folder : std::as_const(folders))
        m_folderLocks.push_back(std::make_unique<FolderLock>(folder));
    m_locks.reserve(size_t(m_paths.size()));
    for (const QString &path : std::as_const(m_paths))
        m_locks.push_back(std::make_unique<SidecarLock>(path));
}

XMPWriter::SidecarLocks::~SidecarLocks()
{
    while (!m_locks.empty())
        m_locks.pop_back();
    m_folderLocks.clear();
}

// --- name sets ---

const QSet<QString> &XMPWriter::preservedNames()
{
    static const QSet<QString> &names = *new QSet<QString> { QStringLiteral("tiff:Orientation"),
        QStringLiteral("crs:Orientation") };
    return names;
}

const QSet<QString> &XMPWriter::ownedBasicNames()
{
    static const QSet<QString> &names = *new QSet<QString> { QStringLiteral("xmp:Rating"), QStringLiteral("xmp:Label") };
    return names;
}

const QSet<QString> &XMPWriter::ownedCameraRawNames()
{
    static const QSet<QString> &names = *new QSet<QString>([] {
        // Every develop attribute the packet can hold except the six highlight, white and black
        // tones, whose values in an existing sidecar survive a write that lacks them.
        static const char *const candidates[] = { "Version", "ProcessVersion", "HasSettings",
            "RawFileName", "WhiteBalance", "ConvertToGrayscale", "Exposure", "Exposure2012",
            "Contrast", "Contrast2012", "Shadows", "Shadows2012", "Clarity", "Clarity2012",
            "Brightness", "Texture", "Dehaze", "Temperature", "Tint", "IncrementalTemperature",
            "IncrementalTint", "Saturation", "Vibrance",
            "ShadowTint", "RedHue", "RedSaturation", "GreenHue", "GreenSaturation", "BlueHue",
            "BlueSaturation", "HasCrop", "CropTop", "CropLeft", "CropBottom", "CropRight",
            "CropAngle", "CropConstrainToWarp", "Sharpness", "SharpenRadius", "SharpenDetail",
            "SharpenEdgeMasking", "LuminanceSmoothing", "LuminanceNoiseReductionDetail",
            "LuminanceNoiseReductionContrast", "ColorNoiseReduction", "ColorNoiseReductionDetail",
            "ColorNoiseReductionSmoothness", "ChromaticAberrationR", "ChromaticAberrationB",
            "DefringePurpleAmount", "DefringeGreenAmount", "LensProfileEnable", "LensProfileSetup",
            "LensProfileName", "LensProfileFilename", "LensManualDistortionAmount",
            "PerspectiveUpright", "PerspectiveVertical", "PerspectiveHorizontal",
            "PerspectiveRotate", "PerspectiveAspect", "PerspectiveScale", "PerspectiveX",
            "PerspectiveY", "VignetteAmount", "VignetteMidpoint", "PostCropVignetteAmount",
            "PostCropVignetteMidpoint", "PostCropVignetteFeather", "PostCropVignetteRoundness",
            "PostCropVignetteStyle", "GrainAmount", "GrainSize", "GrainFrequency",
            "SplitToningShadowHue", "SplitToningShadowSaturation", "SplitToningHighlightHue",
            "SplitToningHighlightSaturation", "SplitToningBalance", "ColorGradeMidtoneHue",
            "ColorGradeMidtoneSat", "ColorGradeShadowLum", "ColorGradeHighlightLum",
            "ColorGradeBlending", "ColorGradeGlobalHue", "ColorGradeGlobalSat",
            "ColorGradeGlobalLum", "CameraProfile", "CameraProfileDigest", "LookName", "LookAmount",
            "LookUUID", "AutoTone", "AutoExposure", "AutoContrast", "AutoShadows", "AutoBrightness",
            "AutoToneDigest", "FQPreserveHighlights", "FQPreserveColors", "FQPrintSimulation",
            "FQCMYKSimulation", "FQDenoise", "FQDensity", "FQDensitySmart", "FQSaturationSmart",
            "FQSaturationLab", "FQContrast2", "FQContrast3", "FQContrast4", "FQLUTPath",
            "FQLUTName", "FQLUTDomain", "FQLUTEnabled", "FQOFXPlugin", "FQOFXParams",
            "FQOFXEnabled", "FQCurve", "FQStraighten", "FQColorWheels", "FQColorWheelsEnabled",
            "FQHSLCurves", "FQHSLEnabled" };
        static const char *const colours[]
            = { "Red", "Orange", "Yellow", "Green", "Aqua", "Blue", "Purple", "Magenta" };
        QStringList all;
        for (const char *name : candidates)
            all.append(QStringLiteral("crs:") + QLatin1String(name));
        for (const char *family :
            { "HueAdjustment", "SaturationAdjustment", "LuminanceAdjustment" }) {
            for (const char *colour : colours)
                all.append(QStringLiteral("crs:") + QLatin1String(family) + QLatin1String(colour));
        }
        QSet<QString> owned;
        for (const QString &name : all) {
            if (isParserKnownName(name))
                owned.insert(name);
        }
        return owned;
    }());
    return names;
}

bool XMPWriter::isParserKnownName(const QString &qualifiedName)
{
    const qsizetype colon = qualifiedName.indexOf(u':');
    if (colon <= 0 || colon == qualifiedName.size() - 1)
        return false;
    const QStringView prefix = QStringView(qualifiedName).left(colon);
    const QStringView local = QStringView(qualifiedName).mid(colon + 1);
    if (prefix == u"crs") {
        CameraRawSettings scratch;
        return XMPParser::applyCameraRawProperty(local, QString(), scratch);
    }
    if (prefix == u"xmp") {
        BasicXMPMetadata scratch;
        return XMPParser::applyBasicProperty(local, QString(), scratch);
    }
    return false;
}

// --- merging a whole value ---

std::optional<QString> XMPWriter::mergeIntoExisting(
    const XMPMetadata &metadata, const QString &packet, const QString &existingText)
{
    XMPParser parser;
    std::optional<SidecarParse> existing;
    if (std::optional<XMPMetadata> value = parser.parse(existingText)) {
        existing = SidecarParse { existingText, std::move(*value), parser.namespaceWellFormed() };
    }
    std::optional<MergedText> merged = mergeValue(metadata, packet, existingText, existing);
    if (!merged)
        return std::nullopt;
    return std::move(merged->text);
}

// --- writing ---

XMPWriteResult XMPWriter::writeSidecar(const XMPMetadata &metadata, const QString &imagePath)
{
    if (const auto refused = XMPWriteGuard::ensureWritable(imagePath))
        return makeUnexpected(XMPWriteError::fromGuard(*refused));
    const QString sidecar = sidecarURL(imagePath);
    if (auto refused = refusal(sidecar))
        return makeUnexpected(std::move(*refused));
    AfterWrite after { imagePath };
    const QString packet = buildPacket(metadata);

    const SidecarLock lock(sidecar, imagePath);
    if (auto moved = lock.movedAway())
        return makeUnexpected(std::move(*moved));
    return againstOtherSaves(sidecar, [&](bool &changed) -> XMPWriteResult {
        ExistingText existing = readExisting(sidecar);
        const OtherSave otherSave { existing, changed };
        if (!existing.text && existing.exists)
            return makeUnexpected(codeError(XMPWriteError::Code::SidecarNotReadable, sidecar));
        if (existing.isBlank())
            return atomicWrite(sidecar, packet, existing.byteOrderMark, otherSave);
        const std::optional<SidecarParse> parsed = parseExisting(sidecar, existing);
        std::optional<MergedText> merged = mergeValue(metadata, packet, *existing.text, parsed);
        if (!merged)
            return makeUnexpected(codeError(XMPWriteError::Code::SidecarNotMergeable, sidecar));
        // Callers build the value from what the reader made of this file. When the parser cannot
        // read it, the value holds none of its contents, and the merge would take its owned values
        // (a label, the develop settings) as removed or overwrite them with defaults.
        if (!parsed)
            return makeUnexpected(codeError(XMPWriteError::Code::SidecarNotReadable, sidecar));
        return writeChecked(sidecar, std::move(*merged->parse), existing.byteOrderMark, otherSave);
    });
}

Expected<QStringList, XMPWriteError> XMPWriter::writeSubjectKeywords(
    const QStringList &keywords, const QString &imagePath)
{
    if (const auto refused = XMPWriteGuard::ensureWritable(imagePath))
        return makeUnexpected(XMPWriteError::fromGuard(*refused));
    if (keywords.isEmpty())
        return QStringList();

    const QString sidecar = sidecarURL(imagePath);
    if (auto refused = refusal(sidecar))
        return makeUnexpected(std::move(*refused));

    const SidecarLock lock(sidecar, imagePath);
    if (auto moved = lock.movedAway())
        return makeUnexpected(std::move(*moved));
    return againstOtherSaves(sidecar, [&](bool &changed) -> Expected<QStringList, XMPWriteError> {
        ExistingText existing = readExisting(sidecar);
        const OtherSave otherSave { existing, changed };
        if (!existing.text && existing.exists)
            return makeUnexpected(codeError(XMPWriteError::Code::SidecarNotReadable, sidecar));
        QString base;
        std::optional<SidecarParse> parsed;
        if (existing.isBlank()) {
            base = QString(packetTemplate()).replace(propertiesPlaceholder, QString());
        } else {
            parsed = parseExisting(sidecar, existing);
            if (!parsed) // a damaged sidecar is left for the user to mend, not edited further
                return makeUnexpected(codeError(XMPWriteError::Code::SidecarNotReadable, sidecar));
            base = *existing.text;
        }
        const XMPMetadata *current = parsed ? &parsed->value : nullptr;
        // Keywords in the sidecar hide those of the image's own packet in the joined read, so the
        // first ones written there carry the image's along.
        const bool sidecarHasKeywords
            = current && current->dublinCore && current->dublinCore->subject.value_or(QStringList()).size() > 0;
        const QStringList carried = sidecarHasKeywords ? QStringList() : embeddedKeywords(imagePath);
        const auto merged = XMPSidecarMerge::mergeSubject(carried + keywords, base);
        if (!merged)
            return makeUnexpected(codeError(XMPWriteError::Code::SidecarNotMergeable, sidecar));
        QSet<QString> carriedFolded;
        for (const QString &keyword : carried)
            carriedFolded.insert(keyword.trimmed().toLower());
        QStringList added;
        for (const QString &keyword : merged->second) {
            if (!carriedFolded.contains(keyword.toLower()))
                added.append(keyword);
        }
        if (added.isEmpty())
            return QStringList();
        std::optional<SidecarParse> checked = checkMerged(
            parsed ? parsed->namespaceWellFormed : isNamespaceWellFormed(base), merged->first);
        if (!checked)
            return makeUnexpected(codeError(XMPWriteError::Code::SidecarNotMergeable, sidecar));

        AfterWrite after { imagePath };
        if (auto written = writeChecked(sidecar, std::move(*checked), existing.byteOrderMark, otherSave); !written)
            return makeUnexpected(std::move(written).error());
        return added;
    });
}

XMPWriteResult XMPWriter::writeOrientation(
    std::optional<int> exifOrientation, const QString &imagePath)
{
    if (const auto refused = XMPWriteGuard::ensureWritable(imagePath))
        return makeUnexpected(XMPWriteError::fromGuard(*refused));
    const QString sidecar = sidecarURL(imagePath);
    if (auto refused = refusal(sidecar))
        return makeUnexpected(std::move(*refused));
    AfterWrite after { imagePath };
    const QString name = QStringLiteral("tiff:Orientation");

    const SidecarLock lock(sidecar, imagePath);
    if (auto moved = lock.movedAway())
        return makeUnexpected(std::move(*moved));
    return againstOtherSaves(sidecar, [&](bool &changed) -> XMPWriteResult {
        ExistingText existing = readExisting(sidecar);
        const OtherSave otherSave { existing, changed };
        if (!existing.text && existing.exists) {
            if (!exifOrientation)
                return {};
            return makeUnexpected(codeError(XMPWriteError::Code::SidecarNotReadable, sidecar));
        }
        if (existing.isBlank()) {
            if (!exifOrientation)
                return {};
            const QString line = QString(attributeSeparator) + name + QStringLiteral("=\"")
                + QString::number(*exifOrientation) + u'"';
            return atomicWrite(sidecar, QString(packetTemplate()).replace(propertiesPlaceholder, line), false, otherSave);
        }
        // Nobody reads an orientation out of a damaged sidecar, so there is none to remove; setting one
        // would edit a file the user has to mend first.
        const std::optional<SidecarParse> parsed = parseExisting(sidecar, existing);
        if (!parsed) {
            if (!exifOrientation)
                return {};
            return makeUnexpected(codeError(XMPWriteError::Code::SidecarNotReadable, sidecar));
        }
        QList<XMPSidecarMerge::Attribute> toSet;
        QSet<QString> toRemove;
        if (exifOrientation)
            toSet.append(
                { QString(attributeSeparator), name, u'"', QString::number(*exifOrientation) });
        else
            toRemove.insert(name);
        const std::optional<QString> merged = XMPSidecarMerge::mergeAttributes(
            *existing.text, toSet, toRemove, XMPSidecarMerge::namespaceTable());
        std::optional<SidecarParse> checked
            = merged ? checkMerged(parsed->namespaceWellFormed, *merged) : std::nullopt;
        if (!checked)
            return makeUnexpected(codeError(XMPWriteError::Code::FailedToWrite));
        return writeChecked(sidecar, std::move(*checked), existing.byteOrderMark, otherSave);
    });
}

XMPWriteResult XMPWriter::writeSidecarText(
    const QString &text, const QString &sidecarPath, const QString &imagePath)
{
    if (auto refused = refusal(sidecarPath))
        return makeUnexpected(std::move(*refused));
    AfterWrite after { imagePath };
    const SidecarLock lock(sidecarPath, imagePath);
    if (auto moved = lock.movedAway())
        return makeUnexpected(std::move(*moved));
    return atomicWrite(sidecarPath, text);
}

XMPWriteResult XMPWriter::writePacketText(const QString &text, const QString &imagePath)
{
    return writeSidecarText(text, sidecarURL(imagePath), imagePath);
}

std::optional<XMPWriteError> XMPWriter::writeRefusal(const QString &imagePath)
{
    if (const auto refused = XMPWriteGuard::ensureWritable(imagePath))
        return XMPWriteError::fromGuard(*refused);
    return refusal(sidecarURL(imagePath));
}

XMPWriteResult XMPWriter::embedInImage(const XMPMetadata &metadata, const QString &imagePath)
{
    AfterWrite after { imagePath, /*callHook=*/false };
    const auto embedded = detail::embedPacketInImage(imagePath, buildPacket(metadata));
    if (!embedded)
        return makeUnexpected(codeError(XMPWriteError::Code::FailedToWrite));
    return {};
}

XMPWriteResult XMPWriter::writeSidecarAndEmbed(
    const XMPMetadata &metadata, const QString &imagePath)
{
    if (auto written = writeSidecar(metadata, imagePath); !written)
        return written;
    if (auto embedded = embedInImage(metadata, imagePath); !embedded) {
        std::printf("⚠️ XMP sidecar written but failed to embed: %s\n",
            qPrintable(embedded.error().description()));
        return {};
    }
    std::printf("✅ XMP written to both sidecar and embedded\n");
    return {};
}

} // namespace fq
