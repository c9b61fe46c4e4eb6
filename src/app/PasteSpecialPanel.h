// The "Paste Settings" sheet of "Paste RAW Settings (Special)…": the eight families of develop
// settings as checkboxes (those of the last paste checked), Check All and Check None, and Paste,
// which pastes the checked families of the copied record onto the targets fixed when it opened.
#pragma once

#include "commands/PasteSpecial.h"

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

#include <optional>

class QCheckBox;
class QPushButton;

namespace fq {

// Main thread. At most one is up at a time.
class PasteSpecialPanel : public QDialog
{
    Q_OBJECT
public:
    // Opens the sheet on `host` (else the active window) for the develop targets with a copy of
    // the develop clipboard; beeps when a sheet is up, no window or no target is there.
    static void present(QWidget *host);
    // The sheet that is up, if any (tests).
    static PasteSpecialPanel *active();

    PasteSpecialPanel(QStringList targets, std::optional<RawDevelopClipboard::Payload> source,
        std::optional<CameraRawSettings> sourceSettings, QWidget *host);

    QCheckBox *checkbox(PasteSpecialFamily family) const { return m_checkboxes.value(family); }
    QPushButton *pasteButton() const { return m_paste; }
    const QStringList &targets() const { return m_targets; }

    void checkAll(bool checked);
    // Remembers the checked families, closes the sheet and pastes them in the background.
    void paste();

private:
    QStringList m_targets;
    std::optional<RawDevelopClipboard::Payload> m_source;
    std::optional<CameraRawSettings> m_sourceSettings;
    QHash<PasteSpecialFamily, QCheckBox *> m_checkboxes;
    QPushButton *m_paste = nullptr;
};

} // namespace fq
