// The About window: the program's name and version, one per process, wide enough that a window
// manager's title bar shows its title whole (a message box sized to a one-word text is not).
#pragma once

class QWidget;

namespace fq {

class AboutWindow
{
public:
    AboutWindow() = delete;

    // Opens the window, or brings back the one already open.
    static QWidget *show(QWidget *parent);
};

} // namespace fq
