// The settings window's content: one tab per pane.
#pragma once

#include <QtWidgets/QTabWidget>

namespace fq {

class PreferencesView : public QTabWidget
{
    Q_OBJECT
public:
    explicit PreferencesView(QWidget *parent = nullptr);
};

} // namespace fq
