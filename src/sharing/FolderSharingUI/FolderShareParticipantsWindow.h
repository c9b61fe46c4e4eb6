// The owner's window on one shared folder: the people it is shared with, their permission and
// whether they accepted, the link to copy, Sharing Options… and Stop Sharing, the repair of a
// folder marked shared without a share, and the subfolders shared on their own. One window per
// folder; main thread.
#pragma once

#include "librarykit/TWFolderShareState.h"

#include <QtCore/QStringList>
#include <QtWidgets/QWidget>

#include <optional>

class QVBoxLayout;

namespace fq {

// "“Day 1” is shared separately and is not part of this share".
QString innerShareNoticeText(const QString &folderName);
// The person's name, else "Invited person".
QString participantNameText(const TWSharePerson &person);
QString participantStatusText(CloudShareParticipant::AcceptanceStatus acceptance);

// What the window knows and is doing; every decision about what it shows is made here.
struct FolderShareParticipantsModel {
    enum class Display { error, loading, guests, noGuests, notShared };

    std::optional<TWFolderShareState> state; // none until the first load succeeds
    std::optional<QString> loadError; // the last failed load; a successful one clears it
    std::optional<QString> repairError; // the last failed repair; a new repair clears it
    bool busy = false; // a repair, a permission change or a removal runs
    QStringList excludedShares;

    Display display() const;
    // The link row, only with a state that has a link and no load error.
    bool showsLink() const;
    // Repair, permission choices, removal and Stop Sharing; Sharing Options… and Copy stay usable.
    bool editingEnabled() const { return !busy; }
    // A choice that equals the person's permission changes nothing and starts nothing.
    static bool permissionChangeNeeded(const TWSharePerson &person, CloudShareParticipant::Permission chosen);
};

class FolderShareParticipantsWindow : public QWidget
{
    Q_OBJECT
public:
    // Opens the folder's window, or brings the open one (any URL of the same path) to the front.
    static FolderShareParticipantsWindow *showForFolder(const QString &folderURL);
    // The open window of the folder, or none.
    static FolderShareParticipantsWindow *openWindow(const QString &folderURL);

    ~FolderShareParticipantsWindow() override;

    const FolderShareParticipantsModel &model() const { return m_model; }
    QString folderURL() const { return m_folderURL; }

    // Reads the inner shares and the share state again; reloaded() follows.
    void reload(std::function<void()> then = {});
    void repair();
    void changePermission(const TWSharePerson &person, CloudShareParticipant::Permission chosen);
    void removePerson(const TWSharePerson &person);
    void copyLink();

Q_SIGNALS:
    void reloaded();

private:
    explicit FolderShareParticipantsWindow(const QString &folderURL);
    void rebuild();
    void addContent();
    QWidget *personRow(const TWSharePerson &person);
    // Runs the service call off the main thread, then reloads and leaves the busy state.
    void runBusy(std::function<std::optional<QString>()> work, bool keepsError);
    // After Stop Sharing: the window closes once the folder is back in the personal library.
    void followStoppedShare();

    QString m_folderURL;
    FolderShareParticipantsModel m_model;
    QVBoxLayout *m_content = nullptr;
    QWidget *m_stop = nullptr;
};

} // namespace fq
