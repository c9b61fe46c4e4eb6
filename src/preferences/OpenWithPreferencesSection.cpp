// The Open With pane; see OpenWithPreferencesSection.h.
#include "preferences/OpenWithPreferencesSection.h"

#include "platform/defaults/Defaults.h"
#include "platform/ui/Symbols.h"
#include "preferences/OpenWithPaneModel.h"
#include "preferences/PreferencesStyle.h"

#include <QtCore/QStandardPaths>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>

namespace fq {

namespace {

// Shows one row per file family, with a menu button for the chosen application and a caption
// listing what was found. The buttons and captions are kept by family, so later updates change
// them in place. A menu is filled only when it opens, and its actions go to the model, which
// stores the choice and signals back to refresh the labels. Captions follow the candidate list
// instead, which arrives after the pane is already visible. The signals are connected before the
// search starts.
constexpr int kIconSide = 16;

// Tries the icon of the installed desktop entry first, and falls back to the window icon when the
// entry is not found or yields no icon.
QIcon ownIcon()
{
    if (const auto entry
        = OpenWithPreferences::desktopFileForID(QStringLiteral("com.qenta.k2vq9p.vorlaine"))) {
        const QIcon icon = OpenWithPreferences::applicationIcon(*entry, kIconSide);
        if (!icon.isNull())
            return icon;
    }
    return QGuiApplication::windowIcon();
}

} // namespace

OpenWithPreferencesSection::OpenWithPreferencesSection(
    OpenWithPaneModel *model, ApplicationChooser chooser, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_chooser(std::move(chooser))
{
    // The pane takes ownership of the model, replacing any parent it had, so both are destroyed
    // together. A caller must not delete the model or share it with another pane.
    m_model->setParent(this);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    auto *families = new PreferencesSection(this, tr("Open With"));
    for (OpenWithFamily family : openwith::allFamilies()) {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->addWidget(makePlainLabel(openwith::title(family), this));
        QLabel *detail
            = makeCaption(openwith::detail(family), secondaryTextColor(), this, /*wrap=*/true);
        texts->addWidget(detail);
        m_details.insert(family, detail);
        row->addLayout(texts, 1);
        row->addSpacing(12);

        auto *button = new QToolButton(this);
        button->setObjectName(QStringLiteral("openWith_") + openwith::rawValue(family));
        button->setAutoRaise(true);
        button->setPopupMode(QToolButton::InstantPopup);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setIconSize({ kIconSide, kIconSide });
        button->setMaximumWidth(220);
        auto *menu = new QMenu(button);
        // Filling on aboutToShow means the menu includes candidates that arrived after the pane
        // was built.
        connect(menu, &QMenu::aboutToShow, this, [this, family, menu] { fillMenu(family, menu); });
        button->setMenu(menu);
        auto *frame = new QHBoxLayout;
        frame->addStretch(1);
        frame->addWidget(button);
        auto *holder = new QWidget(this);
        // The holder is as wide as the button may become, and the stretch before the button pushes
        // it to the right edge. Short and long labels therefore line up across the rows.
        holder->setFixedWidth(220);
        holder->setLayout(frame);
        frame->setContentsMargins(0, 0, 0, 0);
        row->addWidget(holder, 0, Qt::AlignVCenter);
        families->addRow(row);
        m_buttons.insert(family, button);
    }
    layout->addWidget(families);

    auto *footnote = new PreferencesSection(this);
    footnote->addRow(makeHelpText(
        tr("A double-click in the grid and the \u201COpen With\u201D item of the contextual menu "
           "hand the file to the application chosen here. \u201CSystem Default\u201D means "
           "whatever the file manager would use. \u201CFenquill\u201D opens the built-in editor, "
           "which is where RAW files go unless you say otherwise, and which handles TIFF, JPEG "
           "and HEIC too. The choice is remembered as the application's identifier, so it "
           "survives the application being moved or updated."),
        this));
    layout->addWidget(footnote);
    layout->addStretch(1);

    connect(m_model, &OpenWithPaneModel::revisionChanged, this,
        &OpenWithPreferencesSection::refreshLabels);
    // Catches choices written without going through this model. The prefix covers every family's
    // key, and all labels are refreshed whichever one changed.
    connect(&Defaults::shared(), &Defaults::changed, this, [this](const QString &key) {
        if (key.startsWith(QLatin1String("TWOpenWith.")))
            refreshLabels();
    });
    connect(m_model, &OpenWithPaneModel::candidatesChanged, this, &OpenWithPreferencesSection::refreshDetails);
    // Labels need only the stored choices, so they are right at once; the captions gain their
    // second line when the search ends.
    refreshLabels();
    m_model->loadCandidates();
}

// Builds each caption from the family's description every time instead of extending the shown
// text, so repeated signals do not pile up lines.
void OpenWithPreferencesSection::refreshDetails()
{
    for (auto entry = m_details.cbegin(); entry != m_details.cend(); ++entry) {
        QStringList names;
        for (const OpenWithPreferences::Candidate &candidate : m_model->candidates(entry.key()))
            names.append(candidate.name);
        QString text = openwith::detail(entry.key());
        // While the search runs, an empty list does not yet mean that nothing is installed, so the
        // second line is left out. A pick made with "Other…" during that time also signals a
        // change, but shows here only after the search. With A and B found, the line reads "Found
        // here: A, B".
        if (!m_model->isLoading()) {
            text += u'\n'
                + (names.isEmpty() ? tr("No application for these files found on this computer")
                                   : tr("Found here: %1").arg(names.join(QStringLiteral(", "))));
        }
        entry.value()->setText(text);
    }
}

void OpenWithPreferencesSection::fillMenu(OpenWithFamily family, QMenu *menu)
{
    // The menu object is reused each time it opens. Clearing it deletes the actions it owns, along
    // with their handlers, and prevents duplicates.
    menu->clear();
    menu->addAction(Symbols::icon(QStringLiteral("app.dashed"), secondaryTextColor(), kIconSide),
        tr("System Default"), this, [this, family] {
            m_model->choose(family, { OpenWithChoice::Kind::systemDefault, std::nullopt, {} });
        });
    // Only photo families offer the built-in editor.
    if (openwith::isPhoto(family)) {
        menu->addAction(ownIcon(), QStringLiteral("Fenquill"), this, [this, family] {
            m_model->choose(family, { OpenWithChoice::Kind::hollinmere, std::nullopt, {} });
        });
    }
    const QList<OpenWithPreferences::Candidate> candidates = m_model->candidates(family);
    // An empty list, as before the search ends, adds no separator, so two separators never follow
    // each other.
    if (!candidates.isEmpty()) {
        menu->addSeparator();
        for (const OpenWithPreferences::Candidate &candidate : candidates) {
            // The candidate is copied into the handler, because the local list is gone by the time
            // the user clicks.
            QAction *item = menu->addAction(OpenWithPreferences::applicationIcon(candidate.url, kIconSide),
                candidate.name, this,
                [this, family, candidate] { m_model->chooseCandidate(family, candidate); });
            // Overrides a platform setting that hides icons in menus.
            item->setIconVisibleInMenu(true);
        }
    }
    menu->addSeparator();
    menu->addAction(tr("Other…"), this, [this, family] {
        // Calling an empty std::function would throw, so a pane made without a chooser behaves as
        // if the user had cancelled.
        const QString chosen = m_chooser ? m_chooser(this) : QString();
        if (!chosen.isEmpty())
            m_model->chooseOther(family, chosen);
    });
}

// Reads the stored choice of every family again, so it needs no argument and can serve any signal.
void OpenWithPreferencesSection::refreshLabels()
{
    for (auto entry = m_buttons.cbegin(); entry != m_buttons.cend(); ++entry) {
        const OpenWithPaneModel::Label label = OpenWithPaneModel::label(entry.key());
        QToolButton *button = entry.value();
        button->setText(label.text);
        switch (label.kind) {
        case OpenWithPaneModel::Label::Kind::ownEditor:
            button->setIcon(ownIcon());
            break;
        case OpenWithPaneModel::Label::Kind::systemDefault:
            button->setIcon(
                Symbols::icon(QStringLiteral("app.dashed"), secondaryTextColor(), kIconSide));
            break;
        case OpenWithPaneModel::Label::Kind::application:
            button->setIcon(OpenWithPreferences::applicationIcon(label.applicationURL, kIconSide));
            break;
        case OpenWithPaneModel::Label::Kind::notInstalled:
            button->setIcon(Symbols::icon(
                QStringLiteral("exclamationmark.triangle"), settingsAccentColor(), kIconSide));
            break;
        }
        // The colour is set for every kind, not only for a missing application. Otherwise a button
        // that once said "Not installed" would stay muted after a valid choice.
        setTextColour(button,
            label.kind == OpenWithPaneModel::Label::Kind::notInstalled
                ? secondaryTextColor()
                : palette().color(QPalette::ButtonText));
    }
}

QString OpenWithPreferencesSection::chooseApplicationFile(QWidget *parent)
{
    QStringList folders = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    // Qt lists these folders from the user's own to the system-wide ones, so the last is normally
    // where most applications are installed. The fixed path serves when Qt reports none.
    const QString start
        = folders.isEmpty() ? QStringLiteral("/usr/share/applications") : folders.last();
    QFileDialog dialog(parent, tr("Choose an Application"), start, tr("Applications (*.desktop)"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setLabelText(QFileDialog::Accept, tr("Choose"));
    // Cancelling and accepting without a file both return an empty string, which fillMenu() takes
    // as no choice.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

} // namespace fq
