// The host of a grading palette's content: clicks act although the panel is not key and never
// make it key, so the editor window keeps the keyboard; drags inside never move the panel.
#pragma once

#include <QtWidgets/QWidget>

#include <functional>

namespace fq {

class FQPaletteHostingView : public QWidget
{
    Q_OBJECT

public:
    explicit FQPaletteHostingView(QWidget *root, QWidget *parent = nullptr);

    QWidget *rootView() const { return m_root; }

private:
    QWidget *m_root;
};

// The root of a palette's content: shows its view and reports when it leaves the screen (the
// palette closed or was hidden), so that an open gesture ends at once.
class FQPaletteRootView : public QWidget
{
    Q_OBJECT

public:
    FQPaletteRootView(QWidget *view, std::function<void()> onDisappear, QWidget *parent = nullptr);

protected:
    void hideEvent(QHideEvent *event) override;

private:
    std::function<void()> m_onDisappear;
};

struct PaletteHostingView {
    FQPaletteHostingView *view;
    int width;
    int height;
};

// Hosts the root at a fixed width; its height is the root's height at that width, or the
// fallback when the root reports none.
PaletteHostingView makePaletteHostingView(QWidget *root, int width, int fallbackHeight);

} // namespace fq
