// The main window: one per process, dark, holding the browser's content.
#pragma once

#include <QtWidgets/QMainWindow>

namespace fq {

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
};

} // namespace fq
