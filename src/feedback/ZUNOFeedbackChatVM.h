// The model of the feedback palette: the history of messages sent from it with their delivery
// state, and the composer (draft, attachments, notice). Messages become reports in the outbox,
// which delivers them to the feedback address when one is set.
#pragma once

#include "feedback/FeedbackAttachments.h"
#include "platform/notifications/NotificationCenter.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QUrl>

#include <functional>
#include <optional>

class QMimeData;

namespace fq {

class Defaults;
class ZUNOFeedbackQueue;

struct ZUNOFeedbackEntry {
    QString text;
    int imageCount = 0;
    std::optional<bool> ok;
    double ts = 0;
    std::optional<QString> err;
    std::optional<bool> queued;

    QJsonObject toJson() const;
    static std::optional<ZUNOFeedbackEntry> fromJson(const QJsonObject &object);
    bool operator==(const ZUNOFeedbackEntry &) const = default;
};

// The caption under a message: "<date time>  ✓ sent" (or "✗ failed", "⏳ queued", "…"); the palette
// draws the attachments' paperclip symbol and count before it, as no font here has that glyph.
QString feedbackEntryStatusLine(const ZUNOFeedbackEntry &entry);

// Whether the palette's introduction is hidden, kept under "ZUNOFeedbackIntroHidden".
class ZUNOFeedbackPaletteSettings : public QObject
{
    Q_OBJECT
public:
    static inline const QString introHiddenKey = QStringLiteral("ZUNOFeedbackIntroHidden");
    static ZUNOFeedbackPaletteSettings &shared();
    explicit ZUNOFeedbackPaletteSettings(Defaults &defaults, QObject *parent = nullptr);
    bool introHidden() const { return m_introHidden; }
    void setIntroHidden(bool hidden);

Q_SIGNALS:
    void introHiddenChanged(bool hidden);

private:
    Defaults &m_defaults;
    bool m_introHidden = false;
};

// Main thread.
class ZUNOFeedbackChatVM : public QObject
{
    Q_OBJECT
public:
    static inline const QString historyKey = QStringLiteral("ZUNOFeedbackChatHistory");
    static constexpr int storedHistory = 50;
    // A web image larger than this is not taken.
    static constexpr qint64 maxDownloadBytes = 64 * 1024 * 1024;

    static ZUNOFeedbackChatVM &shared();
    // A model over `defaults` that saves to `outbox`; `nowMs` gives milliseconds since 1970.
    ZUNOFeedbackChatVM(Defaults &defaults, ZUNOFeedbackQueue &outbox, std::function<double()> nowMs = {},
        QObject *parent = nullptr);
    ~ZUNOFeedbackChatVM() override;

    const QList<ZUNOFeedbackEntry> &history() const { return m_history; }
    const QList<ZUNOFeedbackAttachment> &pending() const { return m_pending; }
    const QString &draft() const { return m_draft; }
    const std::optional<QString> &attachNotice() const { return m_attachNotice; }
    ZUNOFeedbackQueue &reportOutbox() const { return m_reportOutbox; }
    bool isKept(double id) const { return m_outbox.contains(id); }
    bool isInFlight(double id) const { return m_inFlight.contains(id); }
    // The draft trimmed, or attachments, and no attachment still being prepared: what Save would save.
    bool canSend() const;

    void setDraft(const QString &draft);
    void setAttachNotice(const std::optional<QString> &notice);

    void send();
    void submit(double id);
    void retry(double id);
    void sendTextOnly(double id);
    bool hasKeptAttachments(double id) const;
    void restoreToComposer(double id);
    // "delivered", "queued" and "failed" from the outbox; any other state only saves the history again.
    void applyOutcome(double id, const QString &state, const std::optional<QString> &reason);
    void saveHistory();

    // The intake of attachments: pictures and files are prepared on a worker, in order, and join
    // the composer on the main thread.
    void addImages(const QList<QImage> &images);
    void addFiles(const QStringList &paths);
    bool isTakingIn() const { return !m_intakes.isEmpty(); }
    // What is being prepared, for the composer: "Preparing “IMG_0001.jpg”…", empty when nothing is.
    QString intakeText() const;
    void removeAttachment(qsizetype index);
    bool addArtwork(const QByteArray &svg, const QString &name);
    // The clipboard's SVG, else its picture; whether something was taken.
    bool pasteFromPasteboard();
    bool pasteFrom(const QMimeData &data);
    // SVG, files, pictures and web links (downloaded); whether any item was taken.
    bool acceptDrop(const QMimeData &data);
    // The files of a paste or drop whose extension the palette takes, in order.
    static QStringList readAttachmentFileURLs(const QMimeData &data);

    // Fetches an http(s) picture and hands it to attachDownloaded; the program installs it.
    using WebImageDownloader = std::function<void(const QUrl &url)>;
    void setWebImageDownloader(WebImageDownloader downloader) { m_downloader = std::move(downloader); }
    void downloadAndAttach(const QUrl &url);
    // Writes the bytes under one safe file name in the private download folder and adds the file.
    void attachDownloaded(const QString &name, const std::optional<QString> &mime, const QByteArray &data);
    // The folder of downloaded pictures (mode 0700), made on first use; removed at quit.
    QString downloadFolder();
    void removeDownloadFolder();

Q_SIGNALS:
    void historyChanged();
    void pendingChanged();
    void draftChanged(const QString &draft);
    void attachNoticeChanged();
    void intakeChanged();

private:
    struct PreparedFile {
        QString name;
        std::variant<QList<ZUNOFeedbackAttachment>, ZUNOAttachError> made;
        bool prepared = true; // false: past the free slots, never read
    };
    void takeImages(const QList<QImage> &images, const QList<std::optional<feedbackAttachments::EncodedImage>> &encoded);
    void takeFiles(const QList<PreparedFile> &files);
    ZUNOFeedbackEntry *entry(double id);
    void finishIntake(const QStringList &notices);
    void beginIntake(const QString &name);
    void endIntake();
    void setPending(QList<ZUNOFeedbackAttachment> pending);

    struct KeptMessage {
        QString text;
        QList<ZUNOFeedbackAttachment> attachments;
    };

    Defaults &m_defaults;
    ZUNOFeedbackQueue &m_reportOutbox;
    std::function<double()> m_nowMs;
    QList<ZUNOFeedbackEntry> m_history;
    QList<ZUNOFeedbackAttachment> m_pending;
    QString m_draft;
    std::optional<QString> m_attachNotice;
    QSet<double> m_inFlight;
    double m_lastTs = 0;
    QHash<double, KeptMessage> m_outbox;
    NotificationCenter::ObserverToken m_token;
    WebImageDownloader m_downloader;
    QString m_downloadFolder;
    // One name per intake under way, in order ("a pasted picture" for pictures).
    QStringList m_intakes;
};

} // namespace fq
