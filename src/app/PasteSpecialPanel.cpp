// The Paste Special sheet; see PasteSpecialPanel.h.
#include "app/PasteSpecialPanel.h"

#include "commands/DevelopTargets.h"
#include "develop/DevelopClipboard.h"
#include "platform/ui/UiServices.h"
#include "utils/BufferedLogger.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace fq {

namespace {

// The one slot that present() fills and active() reads. A QPointer turns null by itself when the
// panel is deleted, so a closed sheet frees the slot without any code here clearing it.
QPointer<PasteSpecialPanel> &activePanel()
{
    static QPointer<PasteSpecialPanel> panel;
    return panel;
}

// Prefers the window that contains `preferred`, then the active window, then the first visible
// top-level one; null when none of these exists, which present() answers with a beep.
QWidget *hostWindow(QWidget *preferred)
{
    if (preferred)
        return preferred->window();
    if (QWidget *active = QApplication::activeWindow())
        return active;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        // windowType() gives the bare type, so dialogs, popups and tool windows don't equal
        // Qt::Window and are passed over as hosts.
        if (window->isVisible() && window->windowType() == Qt::Window)
            return window;
    }
    return nullptr;
}

} // namespace

PasteSpecialPanel *PasteSpecialPanel::active()
{
    return activePanel();
}

void PasteSpecialPanel::present(QWidget *host)
{
    QWidget *window = hostWindow(host);
    const QStringList targets = selectedDevelopTargets();
    // The targets are read before this test, so an empty selection is refused here and the
    // constructor always gets at least one path from present().
    if (activePanel() || !window || targets.isEmpty()) {
        UiServices::shared().beep();
        return;
    }
    auto *panel = new PasteSpecialPanel(
        targets, RawDevelopClipboard::current(), RawDevelopClipboard::copiedSettings(), window);
    // Closing then deletes the panel through deleteLater, which also empties the slot; no caller
    // has to own the pointer.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    activePanel() = panel;
    // open() returns at once while the sheet stays up, so the slot has to be filled for a second
    // present() to notice it.
    panel->open();
}

// An empty clipboard still opens the sheet: it shows the hint, and the boxes, both check buttons
// and Paste are disabled, which leaves Cancel.
PasteSpecialPanel::PasteSpecialPanel(QStringList targets, std::optional<RawDevelopClipboard::Payload> source,
    std::optional<CameraRawSettings> sourceSettings, QWidget *host)
    : QDialog(host, Qt::Sheet | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , m_targets(std::move(targets))
    , m_source(std::move(source))
    , m_sourceSettings(std::move(sourceSettings))
{
    setObjectName(QStringLiteral("PasteSpecialPanel"));
    setWindowTitle(QStringLiteral("Paste Settings"));
    setWindowModality(Qt::WindowModal);
    const bool hasSource = m_source.has_value();
    const QSet<PasteSpecialFamily> remembered = pastespecial::rememberedFamilies();

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 16);
    column->setSpacing(12);
    auto *header = new QLabel(pastespecial::headerText(int(m_targets.size())), this);
    header->setTextFormat(Qt::PlainText);
    QFont semibold = header->font();
    semibold.setWeight(QFont::DemiBold);
    header->setFont(semibold);
    column->addWidget(header);
    if (!hasSource) {
        auto *empty = new QLabel(QStringLiteral("The RAW settings clipboard is empty. Select an image and choose Copy "
                                                "RAW Settings (Ctrl+C) first, then paste onto your selection."),
            this);
        empty->setWordWrap(true);
        empty->setMaximumWidth(340);
        empty->setForegroundRole(QPalette::PlaceholderText);
        column->addWidget(empty);
    }
    auto *boxes = new QVBoxLayout;
    boxes->setSpacing(6);
    for (PasteSpecialFamily family : pastespecial::allFamilies()) {
        auto *box = new QCheckBox(pastespecial::title(family), this);
        // Without a copied record no box is checked, even one remembered from the last paste.
        box->setChecked(hasSource && remembered.contains(family));
        box->setEnabled(hasSource);
        // paste() looks its boxes up here by family, so each family of allFamilies() needs its
        // entry.
        m_checkboxes.insert(family, box);
        boxes->addWidget(box);
    }
    column->addLayout(boxes);

    auto *checks = new QHBoxLayout;
    checks->setSpacing(8);
    auto *all = new QPushButton(QStringLiteral("Check All"), this);
    auto *none = new QPushButton(QStringLiteral("Check None"), this);
    all->setEnabled(hasSource);
    none->setEnabled(hasSource);
    connect(all, &QPushButton::clicked, this, [this] { checkAll(true); });
    connect(none, &QPushButton::clicked, this, [this] { checkAll(false); });
    checks->addWidget(all);
    checks->addWidget(none);
    checks->addStretch(1);
    column->addLayout(checks);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_paste = new QPushButton(QStringLiteral("Paste"), this);
    m_paste->setEnabled(hasSource);
    m_paste->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_paste, &QPushButton::clicked, this, &PasteSpecialPanel::paste);
    buttons->addWidget(cancel);
    buttons->addWidget(m_paste);
    column->addLayout(buttons);
    setMinimumWidth(380);
}

void PasteSpecialPanel::checkAll(bool checked)
{
    // as_const keeps the range loop from detaching the hash.
    for (QCheckBox *box : std::as_const(m_checkboxes))
        box->setChecked(checked);
}

void PasteSpecialPanel::paste()
{
    QSet<PasteSpecialFamily> families;
    for (PasteSpecialFamily family : pastespecial::allFamilies()) {
        // value() would give null for a family with no box; the constructor filled the hash from
        // the same allFamilies() list, so there is one for each.
        if (m_checkboxes.value(family)->isChecked())
            families.insert(family);
    }
    // Stored even when the set is empty: the next sheet then opens with no box checked.
    pastespecial::rememberFamilies(families);
    // The sheet closes before the work is handed over. The members stay readable afterwards,
    // because deletion on close waits for the event loop.
    accept();
    if (!m_source)
        return;
    if (families.isEmpty()) {
        BufferedLogger::shared().log(QStringLiteral("📋 Paste Special: no families checked, nothing to do"));
        return;
    }
    // Uses the record and targets held since the sheet opened, so a later copy or a changed
    // selection doesn't alter this paste.
    pastespecial::pasteInBackground(*m_source, families, m_targets, m_sourceSettings);
}

} // namespace fq
