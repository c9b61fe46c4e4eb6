// The feedback palette's model; see ZUNOFeedbackChatVM.h.
#include "feedback/ZUNOFeedbackChatVM.h"

#include "feedback/FeedbackReport.h"
#include "feedback/ZUNOFeedbackQueue.h"
#include "platform/defaults/Defaults.h"
#include "platform/files/FilePath.h"
#include "platform/notifications/NotificationNames.h"
#include "utils/Log.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QLocale>
#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtCore/QStandardPaths>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

#include <cmath>
#include <cstdlib>
#include <sys/stat.h>

namespace fq {

namespace {

// Holds the feedback palette's draft, its waiting attachments and the history of sent messages.
// Pasted, dropped and downloaded pictures are prepared on one serial queue and come back to the
// main thread, where they join the pending list. send() moves draft and attachments into a history
// entry and a kept copy under one id, and submit() builds the report on a second serial queue
// before handing it to the outbox on the main thread. The outcome returns as a notification
// carrying the same id, and applyOutcome() updates the entry and drops the kept copy once
// delivered. Background work gets copies and guarded pointers, not the members themselves.
const QString attachmentOnlyText = QStringLiteral("(attachment only)");
const QString svgMime = QStringLiteral("image/svg+xml");

// Reading, decoding, re-encoding and zipping take seconds for a large file: off the main thread,
// in order, so intakes finish as they were started.
DispatchQueue &feedbackIntakeQueue()
{
    static DispatchQueue queue = DispatchQueue::serial(QStringLiteral("fenquill.feedback.intake"), QoS::UserInitiated);
    return queue;
}

// Up to 30 MB of pictures to Base64 and JSON: off the main thread, in order, so reports reach the
// outbox as they were sent.
DispatchQueue &feedbackReportBuildQueue()
{
    static DispatchQueue queue = DispatchQueue::serial(QStringLiteral("fenquill.feedback.report"), QoS::UserInitiated);
    return queue;
}

QString tooManyAttachmentsPrefix()
{
    return QStringLiteral("Only %1 attachments per message — ").arg(feedbackAttachments::maxPending);
}

// One file name of a downloaded picture: its last component, never a folder, a hidden file or a
// name the file system cannot take.
QString safeDownloadName(const QString &name, const std::optional<QString> &mime)
{
    // Both separators are cut, then leading dots: "a/b\.photo.png" becomes "photo.png", and ".."
    // becomes empty and takes the fallback name.
    QString component = name.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
    component.remove(QChar(0));
    while (component.startsWith(QLatin1Char('.')))
        component.remove(0, 1);
    // The cut can take off a long name's extension; if no dot is left, the MIME type supplies one
    // below.
    component = component.left(200);
    if (component.isEmpty())
        component = QStringLiteral("dropped-file");
    if (!component.contains(QLatin1Char('.')))
        if (const auto extension = feedbackAttachments::fileExtensionForMIME(mime))
            component += u'.' + *extension;
    return component;
}

} // namespace

// The outcome fields are written when set, so a missing key means "not known yet" and reads back
// as an empty optional.
QJsonObject ZUNOFeedbackEntry::toJson() const
{
    QJsonObject object { { QStringLiteral("text"), text }, { QStringLiteral("imageCount"), imageCount },
        { QStringLiteral("ts"), ts } };
    if (ok)
        object.insert(QStringLiteral("ok"), *ok);
    if (err)
        object.insert(QStringLiteral("err"), *err);
    if (queued)
        object.insert(QStringLiteral("queued"), *queued);
    return object;
}

// Text, count and time are required, and the count must be whole: 2.0 passes, 2.5 does not. An
// outcome field may be missing or null, but a wrong type rejects the entry, which makes the
// constructor discard the whole stored history.
std::optional<ZUNOFeedbackEntry> ZUNOFeedbackEntry::fromJson(const QJsonObject &object)
{
    const QJsonValue text = object.value(QStringLiteral("text"));
    const QJsonValue count = object.value(QStringLiteral("imageCount"));
    const QJsonValue ts = object.value(QStringLiteral("ts"));
    if (!text.isString() || !count.isDouble() || !ts.isDouble() || count.toDouble() != std::floor(count.toDouble()))
        return std::nullopt;
    ZUNOFeedbackEntry entry;
    entry.text = text.toString();
    entry.imageCount = count.toInt();
    entry.ts = ts.toDouble();
    const QJsonValue ok = object.value(QStringLiteral("ok"));
    const QJsonValue err = object.value(QStringLiteral("err"));
    const QJsonValue queued = object.value(QStringLiteral("queued"));
    if (ok.isBool())
        entry.ok = ok.toBool();
    else if (!ok.isUndefined() && !ok.isNull())
        return std::nullopt;
    if (err.isString())
        entry.err = err.toString();
    else if (!err.isUndefined() && !err.isNull())
        return std::nullopt;
    if (queued.isBool())
        entry.queued = queued.toBool();
    else if (!queued.isUndefined() && !queued.isNull())
        return std::nullopt;
    return entry;
}

QString feedbackEntryStatusLine(const ZUNOFeedbackEntry &entry)
{
    QString line;
    // The entry's id doubles as its time in milliseconds; the cast drops the fraction that send()
    // may add to keep ids apart.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(qint64(entry.ts));
    const QLocale locale;
    line += locale.toString(when.date(), QLocale::ShortFormat) + u' ' + locale.toString(when.time(), QLocale::ShortFormat);
    line += QStringLiteral("  ");
    // An empty optional equals neither true nor false, so an undecided entry falls through to the
    // last branch.
    if (entry.ok == true)
        line += QStringLiteral("✓ sent");
    else if (entry.ok == false)
        line += QStringLiteral("✗ failed");
    else
        line += entry.queued == true ? QStringLiteral("⏳ queued") : QStringLiteral("…");
    return line;
}

ZUNOFeedbackPaletteSettings &ZUNOFeedbackPaletteSettings::shared()
{
    // Created on first use and not deleted, so the returned reference stays valid during shutdown.
    static auto *settings = new ZUNOFeedbackPaletteSettings(Defaults::shared());
    return *settings;
}

ZUNOFeedbackPaletteSettings::ZUNOFeedbackPaletteSettings(Defaults &defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_introHidden(defaults.boolValue(introHiddenKey))
{ }

void ZUNOFeedbackPaletteSettings::setIntroHidden(bool hidden)
{
    // Stored even when the value is unchanged; the signal is sent for a real change alone.
    m_defaults.setValue(introHiddenKey, hidden);
    if (hidden == m_introHidden)
        return;
    m_introHidden = hidden;
    Q_EMIT introHiddenChanged(hidden);
}

ZUNOFeedbackChatVM &ZUNOFeedbackChatVM::shared()
{
    static auto *model = new ZUNOFeedbackChatVM(Defaults::shared(), ZUNOFeedbackQueue::shared());
    return *model;
}

// An empty nowMs means the system clock. The clock must count in milliseconds since the epoch,
// because its value becomes both the id and the displayed time.
ZUNOFeedbackChatVM::ZUNOFeedbackChatVM(
    Defaults &defaults, ZUNOFeedbackQueue &outbox, std::function<double()> nowMs, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_reportOutbox(outbox)
    , m_nowMs(nowMs ? std::move(nowMs) : [] { return double(QDateTime::currentMSecsSinceEpoch()); })
{
    const QByteArray stored = defaults.data(historyKey);
    if (!stored.isEmpty()) {
        const QJsonDocument document = QJsonDocument::fromJson(stored);
        QList<ZUNOFeedbackEntry> entries;
        // Entries are collected aside and adopted when the whole array has been read, so one bad
        // entry leaves the history empty rather than partly filled. Entries loaded here have no
        // kept copy in m_outbox, so retry() and restoreToComposer() do nothing for them.
        bool readable = document.isArray();
        for (const QJsonValue &value : document.array()) {
            const auto entry = value.isObject() ? ZUNOFeedbackEntry::fromJson(value.toObject()) : std::nullopt;
            if (!entry) {
                readable = false;
                break;
            }
            entries.append(*entry);
        }
        if (readable)
            m_history = entries;
        else
            logMessage(QStringLiteral("⚠️ Feedback chat history unreadable; starting empty"));
    }
    // The callback captures this unguarded; the destructor must therefore remove the observer.
    // Delivery on the main queue lets it change the history directly.
    m_token = NotificationCenter::defaultCenter().addObserver(QString(notification::ZUNOFeedbackQueueDidUpdate),
        nullptr, DispatchQueue::main(), [this](const Notification &note) {
            const QVariant id = note.userInfo.value(QStringLiteral("id"));
            const QVariant state = note.userInfo.value(QStringLiteral("state"));
            // The id has to arrive as a double, since entry() finds the message by exact
            // comparison.
            if (id.typeId() != QMetaType::Double || state.typeId() != QMetaType::QString)
                return;
            const QVariant reason = note.userInfo.value(QStringLiteral("reason"));
            applyOutcome(id.toDouble(), state.toString(),
                reason.typeId() == QMetaType::QString ? std::optional<QString>(reason.toString()) : std::nullopt);
        });
}

ZUNOFeedbackChatVM::~ZUNOFeedbackChatVM()
{
    NotificationCenter::defaultCenter().removeObserver(m_token);
    removeDownloadFolder();
}

// A draft of spaces alone counts as empty, but attachments can go without text. While an intake
// runs nothing can be sent.
bool ZUNOFeedbackChatVM::canSend() const
{
    return !isTakingIn() && (!m_draft.trimmed().isEmpty() || !m_pending.isEmpty());
}

// Also the start of send()'s notice, for example "Preparing “a.png”… — save when it is ready."
QString ZUNOFeedbackChatVM::intakeText() const
{
    if (m_intakes.isEmpty())
        return {};
    if (m_intakes.size() == 1)
        return QStringLiteral("Preparing %1…").arg(m_intakes.first());
    return QStringLiteral("Preparing %1 attachments…").arg(m_intakes.size());
}

void ZUNOFeedbackChatVM::beginIntake(const QString &name)
{
    m_intakes.append(name);
    Q_EMIT intakeChanged();
}

// Drops the oldest name, which is the right one because the intake queue is serial and finishes in
// starting order. Each beginIntake() needs one endIntake(), or its name stays in the list.
void ZUNOFeedbackChatVM::endIntake()
{
    if (!m_intakes.isEmpty())
        m_intakes.removeFirst();
    Q_EMIT intakeChanged();
}

void ZUNOFeedbackChatVM::setDraft(const QString &draft)
{
    // Without this test a view that writes back the text it was just told would set off another
    // round of signals.
    if (draft == m_draft)
        return;
    m_draft = draft;
    Q_EMIT draftChanged(m_draft);
}

void ZUNOFeedbackChatVM::setAttachNotice(const std::optional<QString> &notice)
{
    if (notice == m_attachNotice)
        return;
    m_attachNotice = notice;
    Q_EMIT attachNoticeChanged();
}

// Signals without comparing, so callers build a changed copy first and call this once per batch,
// not once per attachment.
void ZUNOFeedbackChatVM::setPending(QList<ZUNOFeedbackAttachment> pending)
{
    m_pending = std::move(pending);
    Q_EMIT pendingChanged();
}

// Exact comparison of doubles works because the id is the very value stored in ts, passed around
// without arithmetic. The pointer refers into m_history and must not be kept past a change to that
// list.
ZUNOFeedbackEntry *ZUNOFeedbackChatVM::entry(double id)
{
    for (ZUNOFeedbackEntry &candidate : m_history)
        if (candidate.ts == id)
            return &candidate;
    return nullptr;
}

void ZUNOFeedbackChatVM::send()
{
    QString text = m_draft.trimmed();
    // A running intake is let through here, so that saving with an empty draft still gets the
    // notice below instead of no reaction.
    if (text.isEmpty() && m_pending.isEmpty() && !isTakingIn())
        return;
    // A message saved now would go without the picture still being prepared, which would then
    // land in the next draft.
    if (isTakingIn()) {
        setAttachNotice(QStringLiteral("%1 — save when it is ready.").arg(intakeText()));
        return;
    }
    if (text.isEmpty())
        text = attachmentOnlyText;
    setAttachNotice(std::nullopt);
    QList<ZUNOFeedbackAttachment> attachments = m_pending;
    double id = m_nowMs();
    // Keeps ids distinct and rising when two messages share a millisecond or the clock steps back:
    // a second send at 1000 becomes 1000.001. Present-day millisecond values leave a double steps
    // of about 0.00024, so the addition is not rounded away. The negated comparison also catches a
    // clock value that is not a number.
    if (!(id > m_lastTs + 0.001))
        id = m_lastTs + 0.001;
    m_lastTs = id;
    m_history.append({ text, int(attachments.size()), std::nullopt, id, std::nullopt, std::nullopt });
    saveHistory();
    Q_EMIT historyChanged();
    // The kept copy must exist before submit(), which looks the message up by id. It also lets a
    // failed message be retried, sent without its attachments or put back into the composer after
    // the draft is cleared.
    m_outbox.insert(id, { text, attachments });
    setDraft(QString());
    setPending({});
    submit(id);
}

// Sends the kept copy, not the composer's contents, so send(), retry() and sendTextOnly() share
// this path.
void ZUNOFeedbackChatVM::submit(double id)
{
    const auto kept = m_outbox.constFind(id);
    if (kept == m_outbox.constEnd())
        return;
    QList<feedbackReport::Image> images;
    for (const ZUNOFeedbackAttachment &attachment : kept->attachments)
        images.append({ attachment.name, attachment.mime, attachment.data });
    // Checked before any background work, so a refusal shows in the history at once. The kept copy
    // stays, which leaves sendTextOnly() and restoreToComposer() possible.
    if (!feedbackReport::acceptsReportImages(images)) {
        if (ZUNOFeedbackEntry *found = entry(id)) {
            found->ok = false;
            found->queued = false;
            found->err = QStringLiteral("attachment rejected: unsupported type or over ")
                + feedbackAttachments::byteCountText(feedbackAttachments::maxBytes);
            Q_EMIT historyChanged();
        }
        saveHistory();
        return;
    }
    if (m_inFlight.contains(id))
        return;
    // Marks the id until a "delivered" or "failed" outcome. A "queued" outcome leaves the mark, so
    // a retry cannot enqueue a second report while the outbox still holds the first.
    m_inFlight.insert(id);
    logMessage(QStringLiteral("📨 Feedback (palette) submitted (id %1, %2 attachment(s))")
                   .arg(qint64(id))
                   .arg(kept->attachments.size()));
    // The history learns the outcome from the outbox's notification.
    QPointer<ZUNOFeedbackQueue> outbox(&m_reportOutbox);
    // The program's context has to be read on the main thread; the Base64 and the log tail can
    // then be done elsewhere from this frame.
    feedbackReport::ReportFrame frame = feedbackReport::reportFrame(QStringLiteral("palette"));
    // Text and images are captured by value, because the kept copy may be changed or removed while
    // the task waits. The outbox pointer is merely carried along and is tested back on the main
    // thread.
    feedbackReportBuildQueue().async([outbox, text = kept->text, images, frame = std::move(frame), id] {
        std::optional<QJsonObject> report = feedbackReport::makeFeedbackReport(text, images, frame);
        DispatchQueue::main().async([outbox, report = std::move(report), id] {
            if (outbox && report)
                outbox->enqueue(*report, {}, id);
        });
    });
}

// Works when a kept copy exists and no report is on its way. Clearing the three outcome fields
// returns the status line to "…" until the next notification.
void ZUNOFeedbackChatVM::retry(double id)
{
    if (!m_outbox.contains(id) || m_inFlight.contains(id))
        return;
    if (ZUNOFeedbackEntry *found = entry(id)) {
        found->ok.reset();
        found->err.reset();
        found->queued.reset();
        Q_EMIT historyChanged();
    }
    saveHistory();
    submit(id);
}

void ZUNOFeedbackChatVM::sendTextOnly(double id)
{
    const auto kept = m_outbox.find(id);
    if (kept == m_outbox.end() || kept->attachments.isEmpty() || m_inFlight.contains(id))
        return;
    // Clears the attachments in the kept copy itself, so later retries and restoreToComposer() go
    // without them too.
    kept->attachments.clear();
    if (ZUNOFeedbackEntry *found = entry(id)) {
        found->ok.reset();
        found->err.reset();
        found->queued.reset();
        found->imageCount = 0;
        Q_EMIT historyChanged();
    }
    saveHistory();
    submit(id);
}

// False as well for delivered messages and for those loaded from an earlier run, which have no
// kept copy.
bool ZUNOFeedbackChatVM::hasKeptAttachments(double id) const
{
    const auto kept = m_outbox.constFind(id);
    return kept != m_outbox.constEnd() && !kept->attachments.isEmpty();
}

void ZUNOFeedbackChatVM::restoreToComposer(double id)
{
    const auto kept = m_outbox.constFind(id);
    if (kept == m_outbox.constEnd())
        return;
    // The placeholder stands for an empty text; putting it into the draft would turn it into
    // something the user seems to have written.
    const QString text = kept->text == attachmentOnlyText ? QString() : kept->text;
    // Adds to what is being written instead of replacing it: draft "b" and kept "a" give "b", a
    // line break, "a".
    setDraft(m_draft.isEmpty() ? text : m_draft + u'\n' + text);
    QList<ZUNOFeedbackAttachment> pending = m_pending;
    // Attachments beyond the limit are left out here but remain in the kept copy, which this
    // method does not change.
    for (const ZUNOFeedbackAttachment &attachment : kept->attachments)
        if (pending.size() < feedbackAttachments::maxPending)
            pending.append(attachment);
    setPending(pending);
}

void ZUNOFeedbackChatVM::applyOutcome(double id, const QString &state, const std::optional<QString> &reason)
{
    const bool delivered = state == QLatin1String("delivered");
    const bool queued = state == QLatin1String("queued");
    const bool failed = state == QLatin1String("failed");
    // Released before the history lookup, so the mark goes even when no entry has this id.
    // "queued" is not final and keeps it.
    if (delivered || failed)
        m_inFlight.remove(id);
    ZUNOFeedbackEntry *found = entry(id);
    if (!found)
        return;
    if (delivered) {
        found->ok = true;
        found->queued = false;
        found->err.reset();
        // Accepted: the kept copy is no longer needed.
        m_outbox.remove(id);
    } else if (queued) {
        // The result is cleared because the status line tests ok first; a leftover value would
        // hide the queued state.
        found->ok.reset();
        found->queued = true;
        found->err = reason;
    } else if (failed) {
        found->ok = false;
        found->queued = false;
        found->err = reason;
    }
    saveHistory();
    Q_EMIT historyChanged();
}

void ZUNOFeedbackChatVM::saveHistory()
{
    QJsonArray array;
    // Stores the newest entries while m_history keeps the rest in memory. With three entries over
    // the limit, first is 3; below the limit the difference is negative and becomes 0.
    const qsizetype first = std::max<qsizetype>(0, m_history.size() - storedHistory);
    for (qsizetype index = first; index < m_history.size(); ++index)
        array.append(m_history.at(index).toJson());
    m_defaults.setValue(historyKey, QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// Shows the result of an intake, replacing the earlier notice; an empty list clears it. It does
// not touch m_intakes, which is endIntake()'s work.
void ZUNOFeedbackChatVM::finishIntake(const QStringList &notices)
{
    setAttachNotice(notices.isEmpty() ? std::nullopt : std::optional<QString>(notices.join(u'\n')));
}

void ZUNOFeedbackChatVM::addImages(const QList<QImage> &images)
{
    if (images.isEmpty()) {
        finishIntake({});
        return;
    }
    beginIntake(images.size() == 1 ? QStringLiteral("a pasted picture") : QStringLiteral("%1 pasted pictures").arg(images.size()));
    // The model may be gone by the time the pictures are encoded, so the main-thread step tests
    // this pointer before using it.
    QPointer<ZUNOFeedbackChatVM> self(this);
    feedbackIntakeQueue().async([self, images] {
        // A failed picture keeps its place as an empty optional. takeImages() pairs both lists by
        // index, so skipping it would give later pictures the wrong preview.
        QList<std::optional<feedbackAttachments::EncodedImage>> encoded;
        for (const QImage &image : images)
            encoded.append(feedbackAttachments::encodeImageForFeedback(image));
        DispatchQueue::main().async([self, images, encoded] {
            if (self)
                self->takeImages(images, encoded);
        });
    });
}

void ZUNOFeedbackChatVM::takeImages(
    const QList<QImage> &images, const QList<std::optional<feedbackAttachments::EncodedImage>> &encoded)
{
    QStringList notices;
    // Starts from the composer as it is now, since attachments may have been added or removed
    // during the encoding.
    QList<ZUNOFeedbackAttachment> pending = m_pending;
    for (qsizetype index = 0; index < images.size(); ++index) {
        if (pending.size() > feedbackAttachments::maxPending - 1) {
            notices.append(tooManyAttachmentsPrefix() + QStringLiteral("extra images were not added."));
            // One notice covers the remaining images, so the loop ends; a picture that failed to
            // encode skips just itself.
            break;
        }
        const std::optional<feedbackAttachments::EncodedImage> &picture = encoded.at(index);
        if (!picture) {
            notices.append(QStringLiteral("A pasted image could not be encoded."));
            continue;
        }
        ZUNOFeedbackAttachment attachment;
        const bool jpeg = picture->mime == QLatin1String("image/jpeg");
        // Numbered by place in the pending list: with two attachments waiting, the next picture is
        // "screenshot-3".
        attachment.name = QStringLiteral("screenshot-%1.%2").arg(pending.size() + 1).arg(jpeg ? "jpg" : "png");
        attachment.mime = picture->mime;
        attachment.data = picture->data;
        attachment.note = picture->note;
        // The preview is the picture as pasted, not the encoded copy that is sent.
        attachment.preview = images.at(index);
        pending.append(attachment);
    }
    // The loop can only append, so comparing sizes is enough to tell whether there is something to
    // signal.
    if (pending.size() != m_pending.size())
        setPending(pending);
    finishIntake(notices);
    endIntake();
}

void ZUNOFeedbackChatVM::addFiles(const QStringList &paths)
{
    if (paths.isEmpty()) {
        finishIntake({});
        return;
    }
    beginIntake(paths.size() == 1 ? QStringLiteral("“%1”").arg(QFileInfo(paths.first()).fileName())
                                  : QStringLiteral("%1 files").arg(paths.size()));
    QPointer<ZUNOFeedbackChatVM> self(this);
    // The limit is counted before anything is read: files past the free slots are named, not
    // prepared. takeFiles checks again against the composer as it is when they arrive.
    const qsizetype freeSlots = feedbackAttachments::maxPending - m_pending.size();
    feedbackIntakeQueue().async([self, paths, freeSlots] {
        QList<PreparedFile> prepared;
        qsizetype slotsLeft = freeSlots;
        for (const QString &path : paths) {
            if (slotsLeft < 1) {
                // Carries no usable result; takeFiles() tests the prepared flag before it looks at
                // made.
                prepared.append({ QFileInfo(path).fileName(), {}, /*prepared=*/false });
                continue;
            }
            PreparedFile file { QFileInfo(path).fileName(), feedbackAttachments::makeFileAttachments(path), true };
            // One file can yield several attachments. Slots are used up when the whole set fits:
            // with 3 left, a file making 4 leaves the count at 3, and a later single picture can
            // still be prepared. The oversized set is passed on so that takeFiles() can name the
            // slots it needs.
            if (const auto *made = std::get_if<QList<ZUNOFeedbackAttachment>>(&file.made); made && made->size() <= slotsLeft)
                slotsLeft -= made->size();
            prepared.append(std::move(file));
        }
        DispatchQueue::main().async([self, prepared] {
            if (self)
                self->takeFiles(prepared);
        });
    });
}

// Applies prepared files to the composer on the main thread. The free slots are counted afresh
// from m_pending, because the number taken when the intake began may be out of date.
void ZUNOFeedbackChatVM::takeFiles(const QList<PreparedFile> &files)
{
    QStringList notices;
    QList<ZUNOFeedbackAttachment> pending = m_pending;
    for (const PreparedFile &file : files) {
        const QString &name = file.name;
        if (pending.size() > feedbackAttachments::maxPending - 1 || !file.prepared) {
            notices.append(tooManyAttachmentsPrefix() + QStringLiteral("“%1” was not added.").arg(name));
            break;
        }
        // The error case must be handled first: std::get below throws when made holds an error.
        if (const auto *error = std::get_if<ZUNOAttachError>(&file.made)) {
            notices.append(QStringLiteral("“%1”: %2.").arg(name, error->description));
            continue;
        }
        const auto &made = std::get<QList<ZUNOFeedbackAttachment>>(file.made);
        const qsizetype free = feedbackAttachments::maxPending - pending.size();
        // A file's attachments go in together or not at all, so a message does not carry part of a
        // file. Smaller files after it still get their turn.
        if (made.size() > free) {
            notices.append(QStringLiteral("“%1” needs %2 attachment slots and only %3 are left — put it in a separate "
                                          "message.")
                               .arg(name)
                               .arg(made.size())
                               .arg(free));
            continue;
        }
        QStringList notes;
        for (const ZUNOFeedbackAttachment &attachment : made) {
            pending.append(attachment);
            if (attachment.note)
                notes.append(*attachment.note);
        }
        if (!notes.isEmpty())
            notices.append(QStringLiteral("“%1”: %2.").arg(name, notes.join(QStringLiteral("; "))));
    }
    if (pending.size() != m_pending.size())
        setPending(pending);
    finishIntake(notices);
    endIntake();
}

void ZUNOFeedbackChatVM::removeAttachment(qsizetype index)
{
    // An index that no longer matches the list, such as one from an outdated view, is ignored.
    if (index < 0 || index >= m_pending.size())
        return;
    QList<ZUNOFeedbackAttachment> pending = m_pending;
    pending.removeAt(index);
    setPending(pending);
}

// Adds the SVG at once, without an intake, since its bytes are attached unchanged. False means
// nothing was added; apart from empty input, a notice then tells why.
bool ZUNOFeedbackChatVM::addArtwork(const QByteArray &svg, const QString &name)
{
    if (svg.isEmpty())
        return false;
    if (m_pending.size() > feedbackAttachments::maxPending - 1) {
        setAttachNotice(tooManyAttachmentsPrefix() + QStringLiteral("the dropped artwork was not added."));
        return false;
    }
    if (svg.size() > feedbackAttachments::maxBytes) {
        setAttachNotice(QStringLiteral("That piece of artwork is too large to attach (over 5 MB)."));
        return false;
    }
    ZUNOFeedbackAttachment attachment;
    attachment.name = name;
    attachment.mime = svgMime;
    attachment.data = svg;
    // Null when Qt cannot render the SVG; the attachment is added all the same, without a picture
    // to show.
    attachment.preview = QImage::fromData(svg, "SVG");
    QList<ZUNOFeedbackAttachment> pending = m_pending;
    pending.append(attachment);
    setPending(pending);
    setAttachNotice(std::nullopt);
    return true;
}

bool ZUNOFeedbackChatVM::pasteFromPasteboard()
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    // The clipboard can have no data object, so the pointer is tested before use.
    return data && pasteFrom(*data);
}

// Prefers SVG, then takes the first raster form that decodes, so a clipboard offering one picture
// in several formats yields one attachment. True for a raster picture means its intake has
// started, not that it is attached yet.
bool ZUNOFeedbackChatVM::pasteFrom(const QMimeData &data)
{
    const qsizetype before = m_pending.size();
    const QByteArray svg = data.data(svgMime);
    if (!svg.isEmpty() && addArtwork(svg, QStringLiteral("selection-%1.svg").arg(before + 1)))
        return true;
    QList<QImage> images;
    if (data.hasImage())
        images.append(qvariant_cast<QImage>(data.imageData()));
    else if (const QImage png = QImage::fromData(data.data(QStringLiteral("image/png")), "PNG"); !png.isNull())
        images.append(png);
    else if (const QImage tiff = QImage::fromData(data.data(QStringLiteral("image/tiff")), "TIFF"); !tiff.isNull())
        images.append(tiff);
    // A clipboard can announce an image that does not convert to a QImage; such a null image must
    // not reach the encoder or count as a paste.
    images.removeIf([](const QImage &image) { return image.isNull(); });
    addImages(images);
    return !images.isEmpty();
}

// Filters by extension without opening the files, and leaves out addresses that are not local.
QStringList ZUNOFeedbackChatVM::readAttachmentFileURLs(const QMimeData &data)
{
    QStringList paths;
    for (const QUrl &url : data.urls())
        if (url.isLocalFile() && feedbackAttachments::isAcceptedExtension(QFileInfo(url.toLocalFile()).suffix()))
            paths.append(url.toLocalFile());
    return paths;
}

// Takes the first kind of content found: SVG, local files, image data, then web addresses. A
// picture dragged with both its pixels and its address is therefore attached without a download.
bool ZUNOFeedbackChatVM::acceptDrop(const QMimeData &data)
{
    const QByteArray svg = data.data(svgMime);
    if (!svg.isEmpty()) {
        addArtwork(svg, QStringLiteral("selection-%1.svg").arg(m_pending.size() + 1));
        // The drop counts as handled even if the artwork was refused; the notice explains that,
        // and the other formats are not tried.
        return true;
    }
    QStringList files;
    QList<QUrl> web;
    for (const QUrl &url : data.urls()) {
        if (url.isLocalFile())
            files.append(url.toLocalFile());
        else if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
            web.append(url);
    }
    if (!files.isEmpty()) {
        // Unlike readAttachmentFileURLs(), this passes files on whatever their extension, and the
        // intake decides about them.
        addFiles(files);
        return true;
    }
    if (data.hasImage()) {
        const QImage image = qvariant_cast<QImage>(data.imageData());
        if (!image.isNull()) {
            addImages({ image });
            return true;
        }
    }
    for (const QUrl &url : web)
        downloadAndAttach(url);
    return !web.isEmpty();
}

void ZUNOFeedbackChatVM::downloadAndAttach(const QUrl &url)
{
    if (m_downloader && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")))
        m_downloader(url);
}

QString ZUNOFeedbackChatVM::downloadFolder()
{
    // The folder is shared by later downloads, but a temp cleaner may have removed it meanwhile;
    // then a new one is made.
    if (!m_downloadFolder.isEmpty() && QFileInfo(m_downloadFolder).isDir())
        return m_downloadFolder;
    // mkdtemp() replaces the six X in this buffer with the name it chose, so the buffer must be
    // writable and is read back afterwards.
    QByteArray pattern = QFile::encodeName(
        path::appending(QStandardPaths::writableLocation(QStandardPaths::TempLocation), QStringLiteral("fenquill-feedback-XXXXXX")));
    // mkdtemp makes the folder 0700 under a name nobody could have prepared.
    if (!::mkdtemp(pattern.data()))
        return {};
    m_downloadFolder = QFile::decodeName(pattern);
    return m_downloadFolder;
}

// Clearing the path makes the next downloadFolder() call create a new folder.
void ZUNOFeedbackChatVM::removeDownloadFolder()
{
    if (m_downloadFolder.isEmpty())
        return;
    QDir(m_downloadFolder).removeRecursively();
    m_downloadFolder.clear();
}

// Writes the downloaded bytes to a file and sends it through addFiles(), so it meets the same
// limits and conversions as a local file. Empty data, data over the limit or a missing folder ends
// it without an attachment.
void ZUNOFeedbackChatVM::attachDownloaded(const QString &name, const std::optional<QString> &mime, const QByteArray &data)
{
    if (data.isEmpty() || data.size() > maxDownloadBytes)
        return;
    const QString folder = downloadFolder();
    if (folder.isEmpty())
        return;
    // One folder per download keeps the picture's own name for the attachment.
    const QString own = path::appending(folder, QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (!QDir().mkdir(own, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return;
    const QString target = path::appending(own, safeDownloadName(name, mime));
    QFile file(target);
    // NewOnly refuses an existing file, and the permissions are narrowed before the first byte is
    // written. A short write counts as a failure, so a truncated picture is not attached.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || file.write(data) != data.size()) {
        logMessage(QStringLiteral("⚠️ Feedback: dropped picture not written: ") + file.errorString());
        file.remove();
        return;
    }
    // Closing flushes the buffered bytes; the intake queue opens the file by path and could
    // otherwise read it incomplete.
    file.close();
    // The file is left in place, because the intake reads it later on another thread;
    // removeDownloadFolder() deletes it with the folder.
    addFiles({ target });
}

} // namespace fq
