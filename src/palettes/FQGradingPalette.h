// A grading palette: one floating panel around a palette's content that serves one owner (a raw
// editor window) at a time, connects the palette's model to the owner's three callbacks, and
// remembers for the life of the process whether the user wants it shown, so that it follows the
// user from one editor window to the next. FQColorWheelsPalette and FQHSLCurvesPalette are the
// two kinds.
#pragma once

#include "palettes/PaletteGeometry.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace fq {

class FQPalettePanel;

// Main thread only. Every path that hands the palette on (another owner's attach, release,
// close, hide) first ends an open gesture through the callbacks still installed, so a gesture's
// commit reaches the owner that started it.
class FQGradingPalette : public QObject
{
    Q_OBJECT

public:
    // The owner's flat value list.
    using ReadValues = std::function<std::vector<float>()>;
    // The owner registers one undo step.
    using BeginGesture = std::function<void()>;
    // The owner applies the values: live during a gesture, final (and saved) at its end.
    using WriteValues = std::function<void(const std::vector<float> &values, bool final)>;

    // Each callback holds the owner weakly and does nothing once it is gone.
    struct OwnerCallbacks {
        ReadValues readValues;
        BeginGesture beginGesture;
        WriteValues writeValues;
    };

    ~FQGradingPalette() override;

    FQPalettePanel *panel() const { return m_panel.get(); }
    QObject *owner() const { return m_owner; }
    bool wantsVisible() const { return m_wantsVisible; }
    bool hasCallbacks() const { return bool(m_callbacks.writeValues); }

    // What the owner does.
    // When the user opens the palette from the editor (`openRequest`) and whenever the editor's
    // window becomes key: the previous owner's gesture is committed, this owner's callbacks
    // installed and the model bound; then, when the user asked for it or wants the palette
    // anyway, it is shown beside `ownerWindow` and loaded with the owner's values.
    void attach(QObject *owner, QWidget *ownerWindow, OwnerCallbacks callbacks, bool openRequest);
    // The owner's window resigned key: an open gesture is committed and the panel hidden; the
    // wish to see it stays.
    void hide(QObject *owner);
    // The owner's window closed: the gesture is committed, the owner forgotten, the model
    // unbound, the wish to see it dropped and the panel hidden.
    void release(QObject *owner);
    // The owner's values changed (undo, another control): loads them unless a gesture is open.
    void reload(QObject *owner);

    // The parts of attach.
    void setOwner(QObject *owner, OwnerCallbacks callbacks);
    void setWantsVisible(bool wants) { m_wantsVisible = wants; }
    void bindViewModel();
    void show(QWidget *ownerWindow);
    void loadFromOwner();

    // The commit of a gesture: the model's values as they are now, written as final.
    void commit();
    // The close button and Esc: the gesture is committed and the panel hidden; the owner stays.
    void closeRequested();

protected:
    struct Layout {
        QString title;
        QString autosaveName;
        FQPaletteAnchor anchor;
        int width;
        int fallbackHeight;
    };

    // The palette's model as the palette uses it.
    struct ModelAdapter {
        std::function<void()> endGesture;
        std::function<void(std::function<void()> begin,
            std::function<void(const std::vector<float> &)> live, std::function<void()> commit)>
            bind;
        std::function<void(const std::vector<float> &)> load;
        std::function<std::vector<float>()> values;
        std::function<QWidget *()> makeRootView;
    };

    FQGradingPalette(Layout layout, ModelAdapter model, QObject *parent = nullptr);

private:
    void makePanel();

    Layout m_layout;
    ModelAdapter m_model;
    std::unique_ptr<FQPalettePanel> m_panel;
    QPointer<QObject> m_owner;
    OwnerCallbacks m_callbacks;
    bool m_wantsVisible = false;
};

} // namespace fq
