// The main window's content: the browser that joins sidebar, grid, path bar and inspector.
#pragma once

#include "platform/notifications/NotificationCenter.h"

#include <QtCore/QList>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>
#include <QtWidgets/QWidget>

#include <memory>

class QLabel;
class QLineEdit;

namespace fq {

struct ContentCoordinators;

// Main thread. Observes the menu commands addressed to the main window (on the main queue) for
// as long as it lives, and performs them on the current selection.
class NewContentView : public QWidget
{
    Q_OBJECT
public:
    static const QStringList &observedNotifications();

    explicit NewContentView(QWidget *parent = nullptr);
    ~NewContentView() override;

    QLineEdit *searchField() const { return m_searchField; }

Q_SIGNALS:
    // Every observed command as it arrives.
    void commandReceived(const QString &name);
    // The grid's and the full-screen viewer's commands as their coordinators hand them over.
    void gridCommandReceived(const QString &name, const QVariantMap &userInfo);
    void viewerRotationRequested(int quarterTurns);

private:
    void handle(const QString &name);
    void refreshFolder();

    QLineEdit *m_searchField = nullptr;
    QLabel *m_folderLabel = nullptr;
    QLabel *m_countLabel = nullptr;
    QList<NotificationCenter::ObserverToken> m_tokens;
    std::unique_ptr<ContentCoordinators> m_coordinators;
};

} // namespace fq
