// The main window: one per process, dark, holding the browser's content and the menu bar.
#pragma once

#include "window/NewContentView.h"

#include <QtWidgets/QMainWindow>

namespace fq {

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // The program's name as its windows show it.
    static inline const QString title = QStringLiteral("Fenquill");
    // Where the window's frame is kept between runs.
    static inline const QString geometryKey = QStringLiteral("mainWindowGeometry");

    explicit MainWindow(QWidget *parent = nullptr);
    explicit MainWindow(NewContentView::Services services, QWidget *parent = nullptr);

    NewContentView *content() const { return m_content; }
    // Stores the frame (and the full-screen state) for the next run.
    void saveFrame() const;
    // Restores the stored frame; false when none is stored or it cannot be used.
    bool restoreFrame();

Q_SIGNALS:
    // The window was shown for the first time (the start-up benchmark waits for it).
    void firstShown();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    NewContentView *m_content = nullptr;
    bool m_shownOnce = false;
};

} // namespace fq
